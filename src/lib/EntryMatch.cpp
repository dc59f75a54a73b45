#include "lib/EntryMatch.h"

#include "lib/lvStrUtils.h"

std::string SrcFolder(const std::string& src)
{
  const size_t slash = src.rfind('\\');
  return slash == std::string::npos ? "" : src.substr(0, slash + 1);
}

std::string SrcName(const std::string& src) { return src.substr(SrcFolder(src).size()); }

namespace {

std::string WithExtension(const std::string& name)
{
  return name.find('.') == std::string::npos ? name + "." : name;
}

}  // namespace

bool SetupNameMatches(const std::string& name, const std::string& mask)
{
  return MatchMask(WithExtension(name), mask, true);
}

bool WildcardSrcTakes(const std::string& src, const std::string& rest)
{
  const std::string folder = SrcFolder(src);
  // The folder ends in "\", so a rest that begins with it lies in it or below it.
  return SetupNameMatches(SrcName(rest), SrcName(src)) && SameTextAscii(rest.substr(0, folder.size()), folder);
}

bool SrcTakes(const std::string& src, const std::string& rest)
{
  if (HasWildcards(SrcName(src))) return WildcardSrcTakes(src, rest);
  return SameTextAscii(SrcFolder(src), SrcFolder(rest)) &&
         SameTextAscii(WithExtension(SrcName(src)), WithExtension(SrcName(rest)));
}

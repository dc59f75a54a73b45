#include "lib/EntryMatch.h"

#include <algorithm>
#include <iterator>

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

// The file that a src without wildcards in its file name names, in one spelling: letter
// case ignored, a name without an extension ending in ".".
std::string FileKey(const std::string& src)
{
  std::string key = SrcFolder(src) + WithExtension(SrcName(src));
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return key;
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
  return FileKey(src) == FileKey(rest);
}

void TSrcIndex::Add(int item, const std::string& src)
{
  if (HasWildcards(SrcName(src)))
    Patterns_.push_back(item);
  else
    ByFile_[FileKey(src)].push_back(item);
}

std::vector<int> TSrcIndex::Candidates(const std::string& rest) const
{
  const auto found = ByFile_.find(FileKey(rest));
  if (found == ByFile_.end()) return Patterns_;
  std::vector<int> items;
  items.reserve(found->second.size() + Patterns_.size());
  std::merge(found->second.begin(), found->second.end(), Patterns_.begin(), Patterns_.end(),
             std::back_inserter(items));
  return items;
}

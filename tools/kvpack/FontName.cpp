#include "FontName.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>

#include "lib/lvStrUtils.h"

namespace {

struct TLibraryDone {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct TFaceDone {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

}  // namespace

bool IsFontFileName(const std::string& name)
{
  const std::string lower = LowerCaseFast(name);
  for (const char* extension : {".ttf", ".otf", ".ttc", ".fon", ".fnt"}) {
    const std::string ext = extension;
    if (lower.size() > ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) return true;
  }
  return false;
}

std::string FontNameOf(const std::string& path)
{
  FT_Library rawLibrary = nullptr;
  if (FT_Init_FreeType(&rawLibrary) != 0) return "";
  std::unique_ptr<FT_LibraryRec_, TLibraryDone> library(rawLibrary);
  FT_Face rawFace = nullptr;
  if (FT_New_Face(library.get(), path.c_str(), 0, &rawFace) != 0) return "";
  std::unique_ptr<FT_FaceRec_, TFaceDone> face(rawFace);
  if (face->family_name == nullptr) return "";
  std::string name = face->family_name;
  const std::string style = face->style_name != nullptr ? face->style_name : "";
  if (!style.empty() && !SameTextAscii(style, "Regular")) name += " " + style;
  return name;
}

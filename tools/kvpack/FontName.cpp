/*
 * Finds a font file's name as Windows would show it, using FreeType. FontNameOf opens the file's
 * first face and prefers the full name from its name table, falling back to family and style.
 * IsFontFileName recognises font files by their extension alone.
 */
#include "FontName.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <memory>

#include "lib/lvStrUtils.h"

namespace {

struct TLibraryDone {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct TFaceDone {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// The full name from a TrueType or OpenType name table, as Windows shows it: the Microsoft
// platform's UTF-16 text (single-byte characters kept, others as "?"), else the Macintosh one.
std::string FullName(FT_Face face)
{
  std::string macName;
  for (FT_UInt i = 0; i < FT_Get_Sfnt_Name_Count(face); ++i) {
    FT_SfntName name{};
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != TT_NAME_ID_FULL_NAME) continue;
    // A US English Microsoft record returns at once, even if a Macintosh record was seen earlier;
    // only the first Macintosh record is kept.
    if (name.platform_id == TT_PLATFORM_MICROSOFT && name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES) {
      std::string text;
      // The UTF-16 text is big-endian, high byte first: 0x00 0x41 gives "A", and 0x00 0xE9 gives
      // "?".
      for (FT_UInt j = 0; j + 1 < name.string_len; j += 2) {
        const unsigned code = unsigned(name.string[j]) << 8 | name.string[j + 1];
        text.push_back(code < 0x80 ? static_cast<char>(code) : '?');
      }
      return text;
    }
    if (name.platform_id == TT_PLATFORM_MACINTOSH && macName.empty())
      macName.assign(reinterpret_cast<const char*>(name.string), name.string_len);
  }
  return macName;
}

}  // namespace

bool IsFontFileName(const std::string& name)
{
  const std::string lower = LowerCaseFast(name);
  for (const char* extension : {".ttf", ".otf", ".ttc", ".fon", ".fnt"}) {
    const std::string ext = extension;
    // The name must be longer than the extension, so ".ttf" on its own does not count.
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
  // Uses face index 0, so only the first font in a collection is read.
  if (FT_New_Face(library.get(), path.c_str(), 0, &rawFace) != 0) return "";
  // Declared after the library, so the face is released before the library is.
  std::unique_ptr<FT_FaceRec_, TFaceDone> face(rawFace);
  if (std::string full = FullName(face.get()); !full.empty()) return full;
  if (face->family_name == nullptr) return "";
  std::string name = face->family_name;
  const std::string style = face->style_name != nullptr ? face->style_name : "";
  // "Arial" with style "Bold" gives "Arial Bold", while a Regular style adds nothing.
  if (!style.empty() && !SameTextAscii(style, "Regular")) name += " " + style;
  return name;
}

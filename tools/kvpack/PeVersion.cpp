#include "PeVersion.h"

#include <cstdint>
#include <optional>

namespace {

constexpr uint32_t ResourceDirectoryIndex = 2;
constexpr uint32_t VersionResourceType = 16;
constexpr uint32_t FixedInfoSignature = 0xFEEF04BD;
// Resource directory entries whose offset has this bit point to a subdirectory.
constexpr uint32_t SubdirectoryBit = 0x80000000u;

// Bounds-checked little-endian reads; nothing is read past the image.
class TImage {
public:
  explicit TImage(std::string_view bytes) : bytes_(bytes) {}
  std::optional<uint32_t> U32(uint64_t offset) const { return Read(offset, 4); }
  std::optional<uint32_t> U16(uint64_t offset) const { return Read(offset, 2); }
  uint64_t Size() const { return bytes_.size(); }

private:
  std::optional<uint32_t> Read(uint64_t offset, unsigned count) const
  {
    if (offset > bytes_.size() || bytes_.size() - offset < count) return std::nullopt;
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i)
      value |= uint32_t(static_cast<unsigned char>(bytes_[offset + i])) << (8 * i);
    return value;
  }
  std::string_view bytes_;
};

struct TSection {
  uint32_t VirtualAddress, VirtualSize, RawOffset, RawSize;
};

// File offset of a relative virtual address, through the section table.
std::optional<uint64_t> RvaToOffset(const TImage& image, uint64_t sectionTable, uint32_t sectionCount,
                                    uint32_t rva)
{
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = sectionTable + 40ull * i;
    auto va = image.U32(at + 12), vsize = image.U32(at + 8), raw = image.U32(at + 20), rawSize = image.U32(at + 16);
    if (!va || !vsize || !raw || !rawSize) return std::nullopt;
    const uint32_t span = *vsize != 0 ? *vsize : *rawSize;
    if (rva >= *va && rva - *va < span && rva - *va < *rawSize) return uint64_t(*raw) + (rva - *va);
  }
  return std::nullopt;
}

// The offset (relative to the resource section) of the first entry of a directory,
// or of the entry with the given numeric ID.
std::optional<uint32_t> DirectoryEntry(const TImage& image, uint64_t resourceBase, uint32_t directory,
                                       std::optional<uint32_t> id)
{
  const uint64_t at = resourceBase + directory;
  auto named = image.U16(at + 12), numbered = image.U16(at + 14);
  if (!named || !numbered) return std::nullopt;
  const uint32_t count = *named + *numbered;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = at + 16 + 8ull * i;
    auto name = image.U32(entry), offset = image.U32(entry + 4);
    if (!name || !offset) return std::nullopt;
    if (!id || (i >= *named && *name == *id)) return *offset;
  }
  return std::nullopt;
}

}  // namespace

std::string PeFileVersion(std::string_view bytes)
{
  const TImage image(bytes);
  if (image.U16(0) != 0x5A4D) return "";  // "MZ"
  auto peOffset = image.U32(0x3C);
  if (!peOffset || image.U32(*peOffset) != 0x00004550) return "";  // "PE\0\0"
  const uint64_t fileHeader = uint64_t(*peOffset) + 4;
  auto sectionCount = image.U16(fileHeader + 2), optionalSize = image.U16(fileHeader + 16);
  const uint64_t optional = fileHeader + 20;
  auto magic = image.U16(optional);
  if (!sectionCount || !optionalSize || !magic) return "";
  // The data directories follow 96 bytes of PE32 fields or 112 of PE32+ fields.
  const uint64_t directories = optional + (*magic == 0x20B ? 112 : 96);
  if (*magic != 0x10B && *magic != 0x20B) return "";
  auto resourceRva = image.U32(directories + 8 * ResourceDirectoryIndex);
  if (!resourceRva || *resourceRva == 0) return "";
  const uint64_t sectionTable = optional + *optionalSize;
  auto resourceBase = RvaToOffset(image, sectionTable, *sectionCount, *resourceRva);
  if (!resourceBase) return "";

  // Type, then name, then language: the first version resource of any name and language.
  auto typeEntry = DirectoryEntry(image, *resourceBase, 0, VersionResourceType);
  if (!typeEntry || !(*typeEntry & SubdirectoryBit)) return "";
  auto nameEntry = DirectoryEntry(image, *resourceBase, *typeEntry & ~SubdirectoryBit, std::nullopt);
  if (!nameEntry || !(*nameEntry & SubdirectoryBit)) return "";
  auto languageEntry = DirectoryEntry(image, *resourceBase, *nameEntry & ~SubdirectoryBit, std::nullopt);
  if (!languageEntry || (*languageEntry & SubdirectoryBit)) return "";
  auto dataRva = image.U32(*resourceBase + *languageEntry), dataSize = image.U32(*resourceBase + *languageEntry + 4);
  if (!dataRva || !dataSize) return "";
  auto data = RvaToOffset(image, sectionTable, *sectionCount, *dataRva);
  if (!data) return "";

  // VS_VERSIONINFO: lengths and type, the key "VS_VERSION_INFO" in UTF-16 with its
  // terminator (32 bytes), padding to 4 bytes, then the fixed file information.
  auto valueLength = image.U16(*data + 2);
  const uint64_t fixed = *data + 40;
  if (!valueLength || *valueLength < 52 || *dataSize < 40 + 52) return "";
  const char key[] = "VS_VERSION_INFO";
  for (size_t i = 0; i < sizeof key; ++i)
    if (image.U16(*data + 6 + 2 * i) != uint32_t(static_cast<unsigned char>(key[i]))) return "";
  if (image.U32(fixed) != FixedInfoSignature) return "";
  auto ms = image.U32(fixed + 8), ls = image.U32(fixed + 12);
  if (!ms || !ls) return "";
  return std::to_string(*ms >> 16) + "." + std::to_string(*ms & 0xFFFF) + "." + std::to_string(*ls >> 16) + "." +
         std::to_string(*ls & 0xFFFF);
}

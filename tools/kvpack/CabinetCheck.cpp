/*
 * Checks cabinet bytes against the layout the setup program relies on. FirstCabinetStart scans a
 * package file for the first offset where a cabinet header starts. CabinetCountErrors walks a
 * cabinet's header, folder entries, file table and data blocks through a bounds-checked TReader,
 * then compares what it finds with the header's counts. Any read past the end makes the TReader's
 * state fail, and that ends the walk with a single cut-short message.
 */
#include "CabinetCheck.h"

#include <algorithm>
#include <cstdint>

#include "unpack/CabinetHeader.h"
#include "unpack/UnpackInterface.h"

namespace {

// Little-endian reads that never pass the end; `ok` turns false instead.
class TReader {
public:
  explicit TReader(std::string_view bytes) : bytes_(bytes) {}
  // Bytes are combined from the last one down, so 0x34 0x12 at width 2 give 0x1234. A failed read
  // returns 0, and ok stays false for every later read.
  uint32_t At(size_t at, int width)
  {
    if (at + size_t(width) > bytes_.size()) {
      ok_ = false;
      return 0;
    }
    uint32_t value = 0;
    for (int i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes_[at + size_t(i)]);
    return value;
  }
  // The position after the zero-terminated string at `at`.
  size_t AfterString(size_t at)
  {
    const size_t end = bytes_.find('\0', at);
    if (end == std::string_view::npos) {
      ok_ = false;
      return bytes_.size();
    }
    return end + 1;
  }
  bool Ok() const { return ok_; }

private:
  std::string_view bytes_;
  bool ok_ = true;
};

constexpr uint32_t HasPrevious = 1, HasNext = 2, HasReserve = 4;

}  // namespace

std::optional<size_t> FirstCabinetStart(std::string_view file)
{
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  const size_t end = std::min<size_t>(file.size(), UnpackSignatureWindow);
  // A start counts only if its first four bytes lie within the search window, but IsCabinetStart
  // is given all the bytes from there to the file's end.
  for (size_t p = 0; p + 4 <= end; ++p)
    if (IsCabinetStart(bytes + p, file.size() - p)) return p;
  return std::nullopt;
}

std::vector<std::string> CabinetCountErrors(std::string_view cabinet)
{
  TReader read(cabinet);
  const uint32_t filesOffset = read.At(16, 4);
  const uint32_t folderCount = read.At(26, 2), fileCount = read.At(28, 2), flags = read.At(30, 2);
  size_t pos = CabinetHeaderSize;
  uint32_t folderReserve = 0, dataReserve = 0;
  if (flags & HasReserve) {
    folderReserve = read.At(pos + 2, 1);
    dataReserve = read.At(pos + 3, 1);
    // The reserve fields are two bytes of header reserve size, then one byte each for the folder
    // and data reserves; the header reserve itself is skipped.
    pos += 4 + read.At(pos, 2);
  }
  for (uint32_t flag : {HasPrevious, HasNext})
    if (flags & flag) pos = read.AfterString(read.AfterString(pos));  // cabinet and disk names

  struct TFolder {
    size_t Start;
    uint32_t Blocks;
  };
  std::vector<TFolder> folders;
  // Each folder entry is 8 bytes plus the folder reserve: the offset of its first data block, then
  // its block count.
  for (uint32_t i = 0; i < folderCount && read.Ok(); ++i, pos += 8 + folderReserve)
    folders.push_back({read.At(pos, 4), read.At(pos + 4, 2)});
  size_t dataStart = cabinet.size();
  for (const TFolder& folder : folders) dataStart = std::min(dataStart, folder.Start);

  // The file table runs from its offset to the first data block.
  uint32_t entries = 0;
  // Each file entry is 16 fixed bytes and a zero-terminated name. The entries must end exactly
  // where the first data block starts, or the table counts as cut short.
  for (pos = filesOffset; pos < dataStart && read.Ok(); ++entries) pos = read.AfterString(pos + 16);
  if (!read.Ok() || pos != dataStart) return {"the header or the file table is cut short"};
  std::vector<std::string> errors;
  if (entries != fileCount)
    errors.push_back("the header counts " + std::to_string(fileCount) + " entries; the cabinet holds " +
                     std::to_string(entries));

  // A folder's data blocks run up to the next folder's or to the cabinet's end.
  for (size_t f = 0; f < folders.size(); ++f) {
    size_t end = cabinet.size();
    for (const TFolder& other : folders)
      if (other.Start > folders[f].Start) end = std::min(end, other.Start);
    uint32_t blocks = 0;
    // Each data block is 8 bytes plus the data reserve plus its 2-byte payload size, read at
    // offset 4.
    for (pos = folders[f].Start; pos < end && read.Ok(); ++blocks) pos += 8 + dataReserve + read.At(pos + 4, 2);
    if (!read.Ok() || pos != end) return {"folder " + std::to_string(f) + ": the data blocks are cut short"};
    if (blocks != folders[f].Blocks)
      errors.push_back("folder " + std::to_string(f) + ": the header counts " + std::to_string(folders[f].Blocks) +
                       " data blocks; the cabinet holds " + std::to_string(blocks));
  }
  return errors;
}

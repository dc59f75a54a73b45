/*
 * Reads a byte range of a file into memory and hands it to the system as region data, returning
 * the new region or null.
 */
#include "engine/RgnCompiler.h"

#include <vector>

#include "lib/lvHandles.h"

HRGN LoadRegionFile(const std::string& path, DWORD offset, DWORD size)
{
  TFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  // A block shorter than the region header cannot be region data, so it is refused before any
  // read.
  if (!file || size < sizeof(RGNDATAHEADER)) return nullptr;
  if (SetFilePointer(file.Get(), static_cast<LONG>(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
    return nullptr;
  std::vector<BYTE> data(size);
  DWORD read = 0;
  if (!ReadFile(file.Get(), data.data(), size, &read, nullptr) || read != size) return nullptr;
  return ExtCreateRegion(nullptr, size, reinterpret_cast<const RGNDATA*>(data.data()));
}

#include "lib/lvDocumentFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>

#include "lib/lvHandles.h"

namespace {

// A C stream that takes the handle over; nullptr when it cannot, the handle closed then.
std::FILE* StreamOver(TFileHandle file, int flags, const char* mode)
{
  if (!file) return nullptr;
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), flags);
  if (descriptor == -1) return nullptr;
  file.Detach();
  std::FILE* stream = _fdopen(descriptor, mode);
  if (stream == nullptr) _close(descriptor);
  return stream;
}

}  // namespace

std::FILE* OpenWindowsDocumentFile(const std::string& fileName, bool create)
{
  const char* name = fileName.c_str();
  if (!create)
    return StreamOver(TFileHandle(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr)),
                      _O_RDONLY | _O_BINARY, "rb");
  // A hidden or system file cannot be replaced by a plain one, nor a read-only one at all.
  SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(name);
  return StreamOver(TFileHandle(CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr)),
                    _O_WRONLY | _O_BINARY, "wb");
}

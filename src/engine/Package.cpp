/*
 * Finds package files, asking the plug-ins for a folder when one is missing, and checks each one
 * by its trailer. The last marker in the final 64 KB locates a 26-byte trailer, and the trailer's
 * package size plus the bytes after the marker must equal the file length. A valid package gets
 * its sizes, flags and temp folder. The main package also yields Resume.exe, which is the setup
 * program's leading stub bytes. After unpacking, LoadPackageDatabase merges in the package's
 * db.pdb.
 */
#include "engine/Package.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "database/Gost.h"
#include "engine/Main.h"
#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "plugins/KVPlugins.h"
#include "plugins/PlugImpl.h"

namespace {

bool ReadAt(HANDLE file, uint32_t offset, void* buffer, uint32_t count)
{
  // With the high half given, the low half counts as unsigned: packages may pass 2 GB.
  LONG high = 0;
  // INVALID_SET_FILE_POINTER is also the real low half of offset 4 GB minus one, so only a changed
  // last error counts as failure.
  SetLastError(NO_ERROR);
  if (SetFilePointer(file, static_cast<LONG>(offset), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR)
    return false;
  DWORD read = 0;
  return ReadFile(file, buffer, count, &read, nullptr) && read == count;
}

// The trailer of the open package file and the number of bytes after it; false when
// there is none, or none that fits in the file.
bool ReadTrailer(HANDLE file, uint32_t length, TPackageTrailer& trailer, uint32_t& extra)
{
  uint32_t tailSize = length < PackageTailSize ? length : PackageTailSize;
  std::string tail(tailSize, '\0');
  // At most the last 64 KB are read; a 1000-byte file, for example, is read whole from offset 0.
  if (!ReadAt(file, length - tailSize, tail.data(), tailSize)) return false;
  std::optional<uint32_t> after = FindTrailerMarker(tail);
  if (!after) return false;
  extra = *after;
  // Example: length 100000 with 4 bytes after the marker puts the trailer's end at 99996, so it is
  // read from 99970; its last six bytes are the marker itself.
  uint32_t trailerEnd = length - extra;
  // A marker within the first bytes of the file has no trailer in front of it.
  if (trailerEnd < TrailerSize) return false;
  std::string bytes(TrailerSize, '\0');
  if (!ReadAt(file, trailerEnd - TrailerSize, bytes.data(), TrailerSize)) return false;
  trailer = DecodeTrailer(bytes);
  return true;
}

// The first `count` bytes of `source` as the whole of `target`; a shortfall leaves no
// target behind.
bool CopyLeadingBytes(const std::string& source, const std::string& target, uint32_t count)
{
  TFileHandle in(CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in) return false;
  bool copied = false;
  {
    TFileHandle out(CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return false;
    std::vector<char> block(64 * 1024);
    copied = true;
    // Each pass moves up to 64 KB; a short read or write ends the loop with copied false.
    while (count > 0 && copied) {
      DWORD want = count < block.size() ? count : static_cast<DWORD>(block.size());
      DWORD read = 0;
      DWORD written = 0;
      copied = ReadFile(in.Get(), block.data(), want, &read, nullptr) && read == want &&
               WriteFile(out.Get(), block.data(), read, &written, nullptr) && written == read;
      count -= want;
    }
  }
  // The inner scope has already closed the output handle, so the partial file can be deleted.
  if (!copied) DeleteFileA(target.c_str());
  return copied;
}

void ShowInvalidPackage(const std::string& path)
{
  ShowUIError("Invalid package",
              "Invalid package size!\r\rPackage \"" + path + "\" has been corrupted, installation impossible.");
}

}  // namespace

bool FindPackageFile(const std::string& name, std::string& folder)
{
  folder = IncludeTrailingBackslash(folder);
  while (!FileOrFolderExists(folder + name)) {
    char buffer[MAX_PATH] = {};
    // Only MAX_PATH - 1 bytes go in, so the zeroed buffer stays terminated; the plug-in may write
    // a folder over it.
    std::memcpy(buffer, folder.c_str(), folder.size() < MAX_PATH - 1 ? folder.size() : MAX_PATH - 1);
    if (SendEvent(0, EV_GETPACKAGE, reinterpret_cast<intptr_t>(name.c_str()), reinterpret_cast<intptr_t>(buffer),
                  false) == 0) {
      AbortInstallation();
      return false;
    }
    // Terminated again in case the plug-in filled every byte.
    buffer[MAX_PATH - 1] = '\0';
    folder = IncludeTrailingBackslash(buffer);
  }
  return true;
}

bool LocatePackage(TkvPackage& package)
{
  size_t slash = package.FullFileName.find_last_of('\\');
  std::string name = slash == std::string::npos ? package.FullFileName : package.FullFileName.substr(slash + 1);
  std::string folder = slash == std::string::npos ? std::string() : package.FullFileName.substr(0, slash);
  if (!FindPackageFile(name, folder)) {
    ShowUIError("File not found", "File \"" + name +
                                      "\" was not found on your computer. Setup is unable to proceed.\r"
                                      "If this problem persists contact the software vendor.");
    return false;
  }
  package.FullFileName = folder + name;
  // FileName drops the last extension: "Extra.kvp" gives "Extra".
  size_t dot = name.find_last_of('.');
  package.FileName = dot == std::string::npos ? name : name.substr(0, dot);

  TPackageTrailer trailer;
  bool valid = false;
  {
    // A file that cannot be read is as unusable as a corrupted one.
    TFileHandle file(CreateFileA(package.FullFileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD lengthHigh = 0;
    // A file of 4 GB or more has a non-zero high half and is rejected below.
    DWORD length = file ? GetFileSize(file.Get(), &lengthHigh) : INVALID_FILE_SIZE;
    uint32_t extra = 0;
    if (file && length != INVALID_FILE_SIZE && lengthHigh == 0 && ReadTrailer(file.Get(), length, trailer, extra)) {
      package.PresetupSize = static_cast<int32_t>(trailer.PresetupSize);
      package.DataSize = static_cast<int32_t>(trailer.DataSize);
      package.Flags = static_cast<int32_t>(trailer.Flags);
      // Widened to 64 bits so that PackageSize plus extra cannot wrap around and match a 32-bit
      // length.
      valid = uint64_t{trailer.PackageSize} + extra == length;
    }
  }
  if (!valid) {
    ShowInvalidPackage(package.FullFileName);
    return false;
  }

  // Only the main package carries a stub: the first StubSize bytes of the running setup program
  // become Resume.exe in the run's folder.
  if (package.Main && !CopyLeadingBytes(Setup.ExeName, Setup.TempFolder + "Resume.exe", trailer.StubSize)) {
    ShowUIError("Error", "Cannot prepare for resuming.");
    return false;
  }
  package.TempPath = Setup.TempFolder + package.FileName + "\\";
  return true;
}

std::string ReadPackageDatabaseFile(const std::string& path) { return LoadDatabaseText(path); }

bool LoadPackageDatabase(TkvPackage& package)
{
  package.MergeFromDocument(ReadPackageDatabaseFile(package.TempPath + "db.pdb"));
  package.Variables->SetParam("Presetup", package.TempPath + "presetup");
  // Always true; an unreadable file gives empty text to merge.
  return true;
}

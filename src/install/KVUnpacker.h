// Reads a package's cabinet through the cabinet component (unpack.dll) and turns its
// notifications into callbacks that decide, file by file, whether and where a file goes.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "UnpackInterface.h"
#include "lib/lvHandles.h"

class TkvUnpacker {
public:
  // Answers as the component's: 1 extract (to `destination`), 0 skip, -1 stop (success).
  using TOnBeforeFile = std::function<int(const std::string& name, DWORD size, DWORD attributes,
                                          const FILETIME& time, std::string& destination)>;
  // -1 stops the walk (success); anything else goes on.
  using TOnAfterFile = std::function<int(const std::string& name, DWORD size, DWORD attributes,
                                         const FILETIME& time, const std::string& destination)>;
  // May change `folder` to where the next cabinet lies; false gives up.
  using TOnNeedCabinet = std::function<bool(const std::string& name, std::string& folder)>;
  using TOnProgress = std::function<int(const std::string& name, const std::string& destination,
                                        DWORD fileSize, DWORD blockBytes, DWORD bytesSoFar)>;

  // Loads the component (the setup writes it as TempFolder + "unpack.dll") and opens the
  // package; a missing or broken component makes every Enumerate fail.
  TkvUnpacker(const std::string& componentPath, const std::string& packageFile, bool scrambled);
  ~TkvUnpacker();
  TkvUnpacker(const TkvUnpacker&) = delete;
  TkvUnpacker& operator=(const TkvUnpacker&) = delete;

  // One walk at a time in the process. A cabinet entry whose name would leave the folder
  // it is unpacked into fails the walk before anything of it is written.
  bool Enumerate(const TOnBeforeFile& onBeforeFile, const TOnAfterFile& onAfterFile = nullptr,
                 const TOnNeedCabinet& onNeedCabinet = nullptr, const TOnProgress& onProgress = nullptr);

  // Why the last walk failed, when the unpacker knows (empty otherwise).
  const std::string& FailureText() const { return failure_; }

private:
  TModule module_;
  TUnpackEnumerate enumerate_ = nullptr;
  TUnpackClose close_ = nullptr;
  std::string failure_;
};

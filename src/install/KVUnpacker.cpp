/*
 * Loads the cabinet component, binds its open, enumerate and close exports, and opens the package
 * in the constructor; the destructor closes it. The component calls plain function pointers, so
 * Enumerate keeps the caller's callbacks in a stack TWalk reached through the global currentWalk.
 * NotifyAdapter passes each notification to Notify, which turns the record into a callback call
 * and writes the answer back into the record. Failures found here set the walk's failure and
 * answer uaStop, so Enumerate returns false even when the component reports success.
 */
#include "install/KVUnpacker.h"

#include <cstring>
#include <exception>

#include "lib/PackageEntryName.h"
#include "lib/lvFileUtils.h"

namespace {

// The walk's callbacks: the component calls plain functions, so they live here while
// one Enumerate runs.
struct TWalk {
  // These point at Enumerate's own arguments, so they are valid only while that call runs.
  const TkvUnpacker::TOnBeforeFile* OnBeforeFile = nullptr;
  const TkvUnpacker::TOnAfterFile* OnAfterFile = nullptr;
  const TkvUnpacker::TOnNeedCabinet* OnNeedCabinet = nullptr;
  const TkvUnpacker::TOnProgress* OnProgress = nullptr;
  // Set only by Fail; it makes Enumerate return false whatever the component answers.
  bool Failed = false;
  std::string Failure;
};
TWalk* currentWalk = nullptr;

template <typename TExport>
TExport Export(HMODULE module, const char* name)
{
  // The cast through void* turns FARPROC into the typed pointer; a missing export gives null,
  // which the constructor checks.
  return reinterpret_cast<TExport>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Package cabinets carry UTC.
FILETIME FileTimeOf(uint32_t dosDateTime)
{
  FILETIME utc = {};
  // The high word is the date and the low word the time: 0x5A2B6000 gives date 0x5A2B and time
  // 0x6000. No local-time conversion follows.
  DosDateTimeToFileTime(static_cast<WORD>(dosDateTime >> 16), static_cast<WORD>(dosDateTime), &utc);
  return utc;
}

int32_t Fail(TWalk& walk, const std::string& text)
{
  walk.Failed = true;
  walk.Failure = text;
  return uaStop;
}

int32_t Notify(TWalk& walk, int32_t kind, void* record)
{
  switch (kind) {
    case nkBeforeFile: {
      auto& file = *static_cast<TUnpackFileRecord*>(record);
      // Cleared first so that a skip or a stop leaves no destination from the previous entry.
      file.Destination[0] = '\0';
      std::string name = file.Name ? file.Name : "";
      // The name is refused before the callback sees it, so nothing of the entry is written.
      if (std::string refusal = EntryNameRefusal(name); !refusal.empty()) return Fail(walk, refusal);
      std::string destination;
      int answer = (*walk.OnBeforeFile)(name, file.Size, file.Attributes, FileTimeOf(file.DateTime), destination);
      if (answer == uaExtract && !destination.empty()) {
        // The terminating null needs room too, so a destination of exactly UnpackPathSize
        // characters fails.
        if (destination.size() >= UnpackPathSize)
          return Fail(walk, "The destination path is too long: \"" + destination + "\"");
        std::memcpy(file.Destination, destination.c_str(), destination.size() + 1);
      }
      return answer;
    }
    case nkAfterFile: {
      // An empty std::function means the caller gave no callback, so the walk goes on.
      if (!*walk.OnAfterFile) return uaContinue;
      auto& file = *static_cast<TUnpackFileRecord*>(record);
      return (*walk.OnAfterFile)(file.Name ? file.Name : "", file.Size, file.Attributes, FileTimeOf(file.DateTime),
                                 file.Destination);
    }
    case nkProgress: {
      if (!*walk.OnProgress) return uaContinue;
      auto& progress = *static_cast<TUnpackProgressRecord*>(record);
      return (*walk.OnProgress)(progress.Name ? progress.Name : "", progress.Destination ? progress.Destination : "",
                                progress.FileSize, progress.BlockBytes, progress.BytesWritten);
    }
    case nkNextCabinet: {
      auto& cabinet = *static_cast<TUnpackCabinetRecord*>(record);
      // Forcing the terminator keeps the read of Folder within its buffer.
      cabinet.Folder[UnpackPathSize - 1] = '\0';
      std::string name = cabinet.Name ? cabinet.Name : "";
      std::string folder = IncludeTrailingBackslash(cabinet.Folder);
      // The folder the component names is tried first; only then may the callback supply or change
      // it.
      bool found = FileOrFolderExists(folder + name) || (*walk.OnNeedCabinet && (*walk.OnNeedCabinet)(name, folder));
      // Applied again because the callback may hand back a folder without its backslash.
      folder = IncludeTrailingBackslash(folder);
      // A folder too long for the record stops the walk just as a cabinet not found does.
      if (!found || folder.size() >= UnpackPathSize) return uaStop;
      std::memcpy(cabinet.Folder, folder.c_str(), folder.size() + 1);
      return uaFound;
    }
    default:
      // Notification kinds not handled here answer 0.
      return 0;
  }
}

int32_t TARVEX_UNPACK_CALL NotifyAdapter(int32_t kind, void* record)
{
  TWalk& walk = *currentWalk;
  // Nothing may unwind into the component: a callback's exception ends the walk.
  try {
    return Notify(walk, kind, record);
  } catch (const std::exception& error) {
    return Fail(walk, error.what());
  } catch (...) {
    return Fail(walk, "Unpacking failed.");
  }
}

void TARVEX_UNPACK_CALL PassThrough(void*, uint32_t) {}

}  // namespace

TkvUnpacker::TkvUnpacker(const std::string& componentPath, const std::string& packageFile, bool scrambled)
    : module_(LoadLibraryA(componentPath.c_str()))
{
  // When the load fails, the function pointers stay null, so Enumerate returns false and the
  // destructor calls nothing.
  if (!module_) return;
  auto open = Export<TUnpackOpen>(module_.Get(), UnpackOpenExport);
  enumerate_ = Export<TUnpackEnumerate>(module_.Get(), UnpackEnumerateExport);
  close_ = Export<TUnpackClose>(module_.Get(), UnpackCloseExport);
  if (!open || !enumerate_ || !close_) {
    enumerate_ = nullptr;
    close_ = nullptr;
    // With only some exports present, the module is unloaded and the pointers are cleared, so
    // later calls behave as if the component were missing.
    module_.Reset();
    return;
  }
  open(packageFile.c_str(), scrambled ? UnpackScrambled : UnpackNotScrambled);
}

TkvUnpacker::~TkvUnpacker()
{
  if (close_) close_();
}

bool TkvUnpacker::Enumerate(const TOnBeforeFile& onBeforeFile, const TOnAfterFile& onAfterFile,
                            const TOnNeedCabinet& onNeedCabinet, const TOnProgress& onProgress)
{
  failure_.clear();
  // Without a before-file callback nothing is walked, and FailureText stays empty.
  if (!enumerate_ || !onBeforeFile) return false;
  TWalk walk;
  walk.OnBeforeFile = &onBeforeFile;
  walk.OnAfterFile = &onAfterFile;
  walk.OnNeedCabinet = &onNeedCabinet;
  walk.OnProgress = &onProgress;
  currentWalk = &walk;
  // The global stays set only for the enumerate call itself.
  bool result = enumerate_(NotifyAdapter, PassThrough) != 0;
  currentWalk = nullptr;
  // The text is copied out before the stack walk goes out of scope.
  failure_ = walk.Failure;
  return result && !walk.Failed;
}

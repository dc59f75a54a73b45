// Owners of Windows handles, released in reverse order of acquisition by scope.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <utility>

// A move-only owner of one handle. Release runs on it at destruction or Reset, and Invalid() gives
// the value that means no handle and is never released. File handles use INVALID_HANDLE_VALUE,
// which CreateFile returns on failure, while the other kinds use null.
template <typename THandle, auto Release, auto Invalid>
class TOwned {
public:
  TOwned() = default;
  explicit TOwned(THandle handle) : handle_(handle) {}
  TOwned(const TOwned&) = delete;
  TOwned& operator=(const TOwned&) = delete;
  TOwned(TOwned&& other) noexcept : handle_(std::exchange(other.handle_, Invalid())) {}
  TOwned& operator=(TOwned&& other) noexcept
  {
    // The source is left empty, and this owner's previous handle is released before the moved one
    // is stored.
    if (this != &other) Reset(std::exchange(other.handle_, Invalid()));
    return *this;
  }
  ~TOwned() { Reset(); }

  // With an argument, the old handle is released and the new one owned. Without one, the owner
  // ends empty.
  void Reset(THandle handle = Invalid())
  {
    if (handle_ != Invalid()) Release(handle_);
    handle_ = handle;
  }
  THandle Get() const { return handle_; }
  // Gives up ownership: for a handle that something else takes over.
  THandle Detach() { return std::exchange(handle_, Invalid()); }
  explicit operator bool() const { return handle_ != Invalid(); }

private:
  THandle handle_ = Invalid();
};

namespace handle_traits {
inline HANDLE NullHandle() { return nullptr; }
inline HANDLE InvalidFile() { return INVALID_HANDLE_VALUE; }
inline HMODULE NullModule() { return nullptr; }
inline HWND NullWindow() { return nullptr; }
inline HICON NullIcon() { return nullptr; }
inline HKEY NullKey() { return nullptr; }
inline void ReleaseKernelHandle(HANDLE h) { CloseHandle(h); }
inline void ReleaseModule(HMODULE m) { FreeLibrary(m); }
inline void ReleaseWindow(HWND w) { DestroyWindow(w); }
inline void ReleaseIcon(HICON i) { DestroyIcon(i); }
inline void ReleaseKey(HKEY k) { RegCloseKey(k); }
}  // namespace handle_traits

using TKernelHandle = TOwned<HANDLE, handle_traits::ReleaseKernelHandle, handle_traits::NullHandle>;
using TFileHandle = TOwned<HANDLE, handle_traits::ReleaseKernelHandle, handle_traits::InvalidFile>;
using TModule = TOwned<HMODULE, handle_traits::ReleaseModule, handle_traits::NullModule>;
using TWindow = TOwned<HWND, handle_traits::ReleaseWindow, handle_traits::NullWindow>;
using TIcon = TOwned<HICON, handle_traits::ReleaseIcon, handle_traits::NullIcon>;
using TRegKey = TOwned<HKEY, handle_traits::ReleaseKey, handle_traits::NullKey>;

// COM for the current thread while in scope.
class TComInit {
public:
  // SUCCEEDED also accepts S_FALSE, which CoInitialize returns when COM is already running on this
  // thread. Each such success still needs its own CoUninitialize.
  TComInit() : ok_(SUCCEEDED(CoInitialize(nullptr))) {}
  TComInit(const TComInit&) = delete;
  TComInit& operator=(const TComInit&) = delete;
  ~TComInit()
  {
    if (ok_) CoUninitialize();
  }

private:
  bool ok_;
};

// Is the current user an administrator? The security functions are bound at run
// time from advapi32.dll, and only on the NT platform: Windows 95, 98 and Me lack
// them, and the program must start there all the same.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "lib/lvHandles.h"

class ESecurityError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A well-known SID with at most two sub-authorities in 32 bits: bits 0-7 are the
// last byte of the identifier authority (the other five are 0), bits 8-15 the first
// sub-authority, bits 16-31 the second (0: there is only one).
constexpr uint32_t PackedSid(uint8_t authority, uint8_t subAuthority1, uint16_t subAuthority2 = 0)
{
  return authority | (uint32_t{subAuthority1} << 8) | (uint32_t{subAuthority2} << 16);
}
constexpr uint32_t AdministratorsSid = PackedSid(5, 32, 544);  // S-1-5-32-544
static_assert(AdministratorsSid == 35659781);

// A SID from AllocateAndInitializeSid, freed through the FreeSid that was bound with
// it; it must not outlive the binding that made it.
struct TSidRelease {
  PVOID(WINAPI* FreeSid)(PSID) = nullptr;
  void operator()(PSID sid) const
  {
    if (FreeSid) FreeSid(sid);
  }
};
using TSid = std::unique_ptr<void, TSidRelease>;

// One binding of the security functions. The program uses the unit's own
// (SecurityFunctions()); a separate one binds another library, or the 9x answer.
class TlvSecurityFunctions {
public:
  // On the NT platform loads `libraryName` and takes the entry points; a library
  // that lacks any of them counts as not loaded. On 9x binds nothing.
  explicit TlvSecurityFunctions(bool ntPlatform, const char* libraryName = "advapi32.dll");

  bool Loaded() const { return static_cast<bool>(library_); }
  // Raises ESecurityError when the library is not loaded or the SID cannot be made.
  TSid CreateWellKnownSid(uint32_t packed) const;
  // True on 9x. On NT: the process token holds the Administrators group enabled; a
  // group kept only to deny access (a restricted token) does not count. False when
  // the library is missing or the token cannot be read.
  bool IsUserAdmin() const;

private:
  bool ntPlatform_;
  TModule library_;
  BOOL(WINAPI* allocateAndInitializeSid_)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD, DWORD,
                                          DWORD, DWORD, DWORD, PSID*) = nullptr;
  BOOL(WINAPI* equalSid_)(PSID, PSID) = nullptr;
  BOOL(WINAPI* openProcessToken_)(HANDLE, DWORD, PHANDLE) = nullptr;
  BOOL(WINAPI* getTokenInformation_)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD) = nullptr;
  PVOID(WINAPI* freeSid_)(PSID) = nullptr;
};

// The unit's binding: advapi32.dll on the NT platform, made on first use and
// released when the program ends.
const TlvSecurityFunctions& SecurityFunctions();

TSid CreateWellKnownSid(uint32_t packed);
bool IsUserAdmin();

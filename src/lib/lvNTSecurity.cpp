#include "lib/lvNTSecurity.h"

#include <vector>

#include "lib/lvUtils2.h"

namespace {

template <typename TFunction>
bool Bind(HMODULE library, const char* name, TFunction& function)
{
  function = reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return function != nullptr;
}

}  // namespace

TlvSecurityFunctions::TlvSecurityFunctions(bool ntPlatform, const char* libraryName) : ntPlatform_(ntPlatform)
{
  if (!ntPlatform) return;
  TModule library(LoadLibraryA(libraryName));
  if (!library) return;
  HMODULE module = library.Get();
  bool complete = Bind(module, "AllocateAndInitializeSid", allocateAndInitializeSid_) &&
                  Bind(module, "EqualSid", equalSid_) && Bind(module, "OpenProcessToken", openProcessToken_) &&
                  Bind(module, "GetTokenInformation", getTokenInformation_) && Bind(module, "FreeSid", freeSid_);
  if (!complete) {
    // Half a binding would call through a null entry; the library goes with it.
    allocateAndInitializeSid_ = nullptr;
    equalSid_ = nullptr;
    openProcessToken_ = nullptr;
    getTokenInformation_ = nullptr;
    freeSid_ = nullptr;
    return;
  }
  library_ = std::move(library);
}

TSid TlvSecurityFunctions::CreateWellKnownSid(uint32_t packed) const
{
  if (!library_) throw ESecurityError("AdvApi32.dll not loaded");
  SID_IDENTIFIER_AUTHORITY authority = {{0, 0, 0, 0, 0, static_cast<BYTE>(packed & 0xFF)}};
  DWORD subAuthority1 = (packed >> 8) & 0xFF;
  DWORD subAuthority2 = packed >> 16;
  BYTE count = subAuthority2 != 0 ? 2 : 1;
  PSID sid = nullptr;
  if (!allocateAndInitializeSid_(&authority, count, subAuthority1, subAuthority2, 0, 0, 0, 0, 0, 0, &sid))
    throw ESecurityError("Can't initialize a SID");
  return TSid(sid, TSidRelease{freeSid_});
}

bool TlvSecurityFunctions::IsUserAdmin() const
{
  // Windows 95, 98 and Me have no accounts to tell apart: everybody may do anything.
  if (!ntPlatform_) return true;
  if (!library_) return false;
  HANDLE opened = nullptr;
  if (!openProcessToken_(GetCurrentProcess(), TOKEN_READ, &opened)) return false;
  TKernelHandle token(opened);
  DWORD size = 0;
  getTokenInformation_(token.Get(), TokenGroups, nullptr, 0, &size);
  if (size < sizeof(TOKEN_GROUPS)) return false;
  std::vector<unsigned char> buffer(size);  // operator new aligns it for the record
  TSid administrators = CreateWellKnownSid(AdministratorsSid);
  if (!getTokenInformation_(token.Get(), TokenGroups, buffer.data(), size, &size)) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  const SID_AND_ATTRIBUTES* group = groups->Groups;
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    // A restricted token keeps the group only to deny access: its rights are gone.
    bool usable = (group[i].Attributes & SE_GROUP_ENABLED) && !(group[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY);
    if (usable && equalSid_(group[i].Sid, administrators.get())) return true;
  }
  return false;
}

const TlvSecurityFunctions& SecurityFunctions()
{
  // Made on first use, so that no other unit's start-up can find it unmade.
  static const TlvSecurityFunctions functions(!OSInfo().IsWin9xFamily());
  return functions;
}

TSid CreateWellKnownSid(uint32_t packed)
{
  return SecurityFunctions().CreateWellKnownSid(packed);
}

bool IsUserAdmin()
{
  return SecurityFunctions().IsUserAdmin();
}

// Registry access by one text path: a root name ("HKLM", "HKCU", "HKCR", "HKU" or the
// long "HKEY_" forms), a backslash and the subkey. Every call opens and closes its own
// key; failures fall back to defaults or give false, never an exception.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// An unrecognised or missing root names a subkey of the current user.
void SplitRegPath(const std::string& path, HKEY& root, std::string& subKey);

bool RegHasKey(const std::string& path);
// An empty value name is the key's default value.
bool RegHasValue(const std::string& path, const std::string& name);
// 0 when the key or value is missing.
int RegValueType(const std::string& path, const std::string& name);
DWORD RegValueSize(const std::string& path, const std::string& name);

// Raw data into `buffer` of `size` bytes; `size` gets the data's size. Without a buffer
// only the size is asked for. False when the buffer is too small or the value missing.
bool RegQueryData(const std::string& path, const std::string& name, void* buffer, DWORD& size);

// Up to four bytes of any type, little-endian; `defaultValue` when longer or unreadable.
int RegReadInteger(const std::string& path, const std::string& name, int defaultValue);
// False, with `data` empty and `size` 0, when the value cannot be read.
bool RegReadBinary(const std::string& path, const std::string& name, std::vector<BYTE>& data,
                   DWORD& size);
// Two upper-case hex digits per byte.
void RegReadBinaryHex(const std::string& path, const std::string& name,
                      const std::string& defaultValue, std::string& result);
// Types 1, 2 (expanded), 3 (hex), 4 (unsigned decimal) and 7 (lines joined by CR LF);
// `defaultValue` for a missing value or any other type.
void RegReadText(const std::string& path, const std::string& name, const std::string& defaultValue,
                 std::string& result);
// Clears the list; a key that does not open leaves it empty.
void RegEnumKeys(const std::string& path, std::vector<std::string>& strings);

// Every write creates the key and its missing parents first.
bool RegWriteData(const std::string& path, const std::string& name, DWORD type, DWORD size,
                  const void* data);
bool RegWriteString(const std::string& path, const std::string& name, const std::string& text);
bool RegWriteExpandString(const std::string& path, const std::string& name, const std::string& text);
bool RegWriteInteger(const std::string& path, const std::string& name, int value);
bool RegWriteBinary(const std::string& path, const std::string& name, const void* data, DWORD size);
// Spaces are ignored; a lone last digit is dropped; an invalid pair stores 0.
bool RegWriteBinaryHex(const std::string& path, const std::string& name, const std::string& hexText);
// A line break inside a line also separates strings.
bool RegWriteMultiString(const std::string& path, const std::string& name,
                         const std::vector<std::string>& strings);
// Lines separated by CR LF, CR or LF; a final line break adds no empty line.
bool RegWriteMultiText(const std::string& path, const std::string& name, const std::string& text);
// `text` in the form RegReadText gives for `type`; an expandable string is stored as a
// plain one since its text is already expanded. Other types write nothing: false.
bool RegWriteText(const std::string& path, const std::string& name, int type, const std::string& text);

bool RegRemoveValue(const std::string& path, const std::string& name);
// Refuses a root key. With `recursive`, subkeys go first, depth first.
bool RegRemoveKey(const std::string& path, bool recursive);
// Whether the key exists and holds neither subkeys nor values.
bool RegKeyIsEmpty(const std::string& path);

// `prefix` and a random number from 0 to 2147483646 that names no value of the key.
void RegUniqueValueName(const std::string& path, const std::string& prefix, std::string& name);

// Replaces %NAME% references; false and no change when the system cannot expand.
bool ExpandEnvVars(std::string& text);

// Where the system lists the installed programs (below HKLM or HKCU, one key per
// application ID), and where it counts the users of shared files (a value per file).
constexpr const char* UninstallKeyPath = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char* SharedDllsKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

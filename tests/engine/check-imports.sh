#!/usr/bin/env bash
# check-imports.sh PROGRAM: a 32-bit Windows GUI program that imports only Windows'
# known DLLs (always loaded from the system folder, never from beside the program) and
# none of the functions that appeared after Windows XP.
set -euo pipefail
program=${1:?usage: check-imports.sh PROGRAM}
dump=$(i686-w64-mingw32-objdump -p "$program")
fail=0

grep -q 'file format pei-i386' <<<"$dump" || { echo "not a 32-bit Windows program"; fail=1; }
grep -Eq 'Subsystem[[:space:]]+0*2[[:space:]]' <<<"$dump" || { echo "not a GUI program"; fail=1; }

# comctl32 and version are no known DLLs on every system: bind them at run time instead.
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|msvcrt|comdlg32)\.dll$'
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
for dll in $dlls; do
  lower=$(tr 'A-Z' 'a-z' <<<"$dll")
  if ! grep -Eq "$allowed" <<<"$lower"; then echo "imports $dll, which Windows may load from the program's own folder"; fail=1; fi
done

# Functions that Windows XP lacks but toolchains and runtimes like to pull in.
newer='^(GetTickCount64|InitializeSRWLock|AcquireSRWLock(Shared|Exclusive)|ReleaseSRWLock(Shared|Exclusive)|TryAcquireSRWLock.*|InitializeConditionVariable|SleepConditionVariable(CS|SRW)|WakeConditionVariable|WakeAllConditionVariable|InitOnce.*|Fls(Alloc|Free|GetValue|SetValue)|GetFinalPathNameByHandle[AW]|CreateSymbolicLink[AW]|SetDefaultDllDirectories|AddDllDirectory|RemoveDllDirectory|InitializeCriticalSectionEx|GetCurrentProcessorNumber|LCIDToLocaleName|LocaleNameToLCID|CompareStringEx|GetLocaleInfoEx|GetUserDefaultLocaleName|GetErrorMode|Create(Event|Mutex|Semaphore)Ex[AW]|WaitOnAddress|WakeByAddress.*|QueryFullProcessImageName[AW]|GetFileInformationByHandleEx|SetFileInformationByHandle|CancelIoEx|RegGetValue[AW]|RegDeleteKeyEx[AW]|RegSetKeyValue[AW]|GetSystemTimePreciseAsFileTime|K32.*|GetTickCount64|GetProductInfo|Wow64(Disable|Revert)Wow64FsRedirection|.*_s)$'
functions=$(awk '/^[[:space:]]*DLL Name:/ {inside=1; next} inside && NF>=3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print $3} /^$/ {inside=0}' <<<"$dump")
[ -n "$functions" ] || { echo "no imported functions found (objdump output changed?)"; fail=1; }
for fn in $functions; do
  if grep -Eq "$newer" <<<"$fn"; then echo "imports $fn, which Windows XP lacks"; fail=1; fi
done

if [ $fail -eq 0 ]; then
  echo "$(basename "$program"): $(wc -w <<<"$dlls") DLLs, $(wc -w <<<"$functions") functions, all present on Windows XP"
fi
exit $fail

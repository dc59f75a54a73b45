// File search with include and exclude attribute masks.
#pragma once
#include <windows.h>

#include <string>

struct TSearchRec {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  std::string Folder;  // of the pattern, with trailing backslash (empty for a bare pattern)
  DWORD Include = 0;   // 0: every entry
  DWORD Exclude = 0;
  WIN32_FIND_DATAA FindData = {};
  // The current entry.
  DWORD Time = 0;  // last write, local time, DOS date (high word) and time (low word)
  DWORD Size = 0;  // low 32 bits
  DWORD Attributes = 0;
  std::string Name;
  std::string FullPath;
};

// 0 with the first matching entry, or the system's error code (the search is then closed).
DWORD FindFirstEntry(const std::string& pattern, DWORD include, DWORD exclude, TSearchRec& rec);
DWORD FindNextEntry(TSearchRec& rec);
void FindCloseEntry(TSearchRec& rec);

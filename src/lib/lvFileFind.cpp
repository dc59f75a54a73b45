/*
 * Walks folder entries with FindFirstFileA and FindNextFileA, skipping "." and ".." and any entry
 * whose attributes fail the include or exclude mask. FindFirstEntry first closes whatever search
 * the record still holds, then opens a new one and closes it again when no entry matches.
 * FindNextEntry advances the same record, and FindCloseEntry releases its handle.
 */
#include "lib/lvFileFind.h"

namespace {

bool Matches(const TSearchRec& rec)
{
  const WIN32_FIND_DATAA& data = rec.FindData;
  std::string name = data.cFileName;
  if (name == "." || name == "..") return false;
  // With a nonzero Include, an entry needs at least one of its bits: FILE_ATTRIBUTE_DIRECTORY
  // alone lists only folders. Any single Exclude bit rejects the entry.
  if (rec.Include != 0 && !(data.dwFileAttributes & rec.Include)) return false;
  return !(data.dwFileAttributes & rec.Exclude);
}

void TakeEntry(TSearchRec& rec)
{
  const WIN32_FIND_DATAA& data = rec.FindData;
  FILETIME local;
  WORD date = 0;
  WORD time = 0;
  if (FileTimeToLocalFileTime(&data.ftLastWriteTime, &local)) FileTimeToDosDateTime(&local, &date, &time);
  // Time stays 0 when the conversion to local time fails.
  rec.Time = static_cast<DWORD>(date) << 16 | time;
  rec.Size = data.nFileSizeLow;
  rec.Attributes = data.dwFileAttributes;
  rec.Name = data.cFileName;
  rec.FullPath = rec.Folder + rec.Name;
}

// Moves on to the first matching entry, the current one included.
DWORD SkipToMatch(TSearchRec& rec)
{
  while (!Matches(rec)) {
    if (!FindNextFileA(rec.Handle, &rec.FindData)) return GetLastError();
  }
  TakeEntry(rec);
  return 0;
}

}  // namespace

DWORD FindFirstEntry(const std::string& pattern, DWORD include, DWORD exclude, TSearchRec& rec)
{
  FindCloseEntry(rec);
  // A drive colon also ends the folder part, so "C:*.txt" gives "C:".
  size_t slash = pattern.find_last_of("\\:");
  rec.Folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
  rec.Include = include;
  rec.Exclude = exclude;
  rec.Handle = FindFirstFileA(pattern.c_str(), &rec.FindData);
  if (rec.Handle == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD result = SkipToMatch(rec);
  if (result != 0) FindCloseEntry(rec);
  return result;
}

DWORD FindNextEntry(TSearchRec& rec)
{
  // After a failed FindFirstEntry or a FindCloseEntry, the handle is invalid and this reports the
  // end of the search.
  if (rec.Handle == INVALID_HANDLE_VALUE) return ERROR_NO_MORE_FILES;
  if (!FindNextFileA(rec.Handle, &rec.FindData)) return GetLastError();
  return SkipToMatch(rec);
}

void FindCloseEntry(TSearchRec& rec)
{
  if (rec.Handle != INVALID_HANDLE_VALUE) FindClose(rec.Handle);
  rec.Handle = INVALID_HANDLE_VALUE;
}

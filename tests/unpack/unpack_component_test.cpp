// The cabinet component driven through its exports, as the engine drives it:
// loaded by path, walked over cabinets that make_fixtures.py made for this run.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "UnpackInterface.h"

namespace {

// ---- environment and files -------------------------------------------------

std::string Env(const char* name)
{
    char value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // GetEnvironmentVariableA returns 0 when the variable is missing, and the size it needs
    // (terminator included) when the value does not fit. So only a length strictly between 0 and
    // MAX_PATH means the whole value was copied.
    REQUIRE_MESSAGE((length > 0 && length < sizeof value), name << " is not set");
    return std::string(value, length);
}

std::string Fixture(const std::string& name)
{
    // Every fixture path hangs off TARVEX_UNPACK_FIXTURES. Fixture("") gives that folder with a
    // trailing backslash, which the spanning test compares with the folders the component reports.
    return Env("TARVEX_UNPACK_FIXTURES") + "\\" + name;
}

std::string Source(const std::string& name)
{
    return Fixture("src\\" + name);
}

bool Exists(const std::string& path)
{
    // Any attributes at all, of a file or a folder, count as existing. A failed lookup for any
    // reason counts as absent.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadAll(const std::string& path)
{
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE_MESSAGE(file != INVALID_HANDLE_VALUE, "cannot read " << path);
    std::string data(GetFileSize(file, nullptr), '\0');
    DWORD got = 0;
    // An empty file skips ReadFile altogether; ok is then true and got stays 0, which matches the
    // empty string.
    const BOOL ok = data.empty() || ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
    CloseHandle(file);
    REQUIRE((ok && got == data.size()));
    return data;
}

void WriteAll(const std::string& path, const std::string& data)
{
    // CREATE_ALWAYS truncates an existing file. Share mode 0 means the open fails while anything
    // else holds the file.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
    CloseHandle(file);
    // The byte count is checked rather than WriteFile's result, so a failed write of a nonempty
    // string shows as put staying 0.
    REQUIRE(put == data.size());
}

void RemoveTree(const std::string& folder)
{
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "\\" + name;
            // Attributes are reset before deleting, because a read-only file cannot be deleted;
            // the attributes test leaves read-only, hidden and system files in its folder.
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    // Removing the folder fails quietly when it does not exist, so clearing a folder that was
    // never made is no error.
    RemoveDirectoryA(folder.c_str());
}

void CreateFolders(const std::string& path)
{
    for (std::size_t slash = path.find('\\', 3); slash != std::string::npos; slash = path.find('\\', slash + 1))
        CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
    CreateDirectoryA(path.c_str(), nullptr);
}

// A fresh, empty folder of the test's own; ends with a backslash.
std::string Scratch(const std::string& name)
{
    const std::string folder = Env("TARVEX_UNPACK_WORK") + "\\" + name;
    // Removing first means no file left by an earlier case or run can pass an existence or content
    // check.
    RemoveTree(folder);
    CreateFolders(folder);
    // CreateFolders ignores every error, so this is the only proof the folder was made.
    REQUIRE(Exists(folder));
    return folder + "\\";
}

uint64_t LastWriteTime(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    REQUIRE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
    // The two FILETIME halves are joined into one 64-bit count of 100-nanosecond intervals, so two
    // times compare as plain integers.
    return uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
}

// The file's last-write time (UTC) as DOS date and time.
uint32_t FileDosDateTime(const std::string& path)
{
    const uint64_t time = LastWriteTime(path);
    // The UTC FILETIME goes to FileTimeToDosDateTime with no conversion to local time, so the
    // result is the UTC time a cabinet entry should carry.
    const FILETIME utc = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    WORD dosDate = 0, dosTime = 0;
    REQUIRE(FileTimeToDosDateTime(&utc, &dosDate, &dosTime));
    // Date in the high word and time in the low word, the same packing Dos() produces, so the two
    // compare directly.
    return uint32_t(dosDate) << 16 | dosTime;
}

// Wine reports the archive bit on every file, so only the other bits can be seen
// to come and go there.
constexpr DWORD WineAlwaysSets = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;

DWORD Attributes(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    REQUIRE(attributes != INVALID_FILE_ATTRIBUTES);
    // Both bits that Wine always sets are masked off. A plain extracted file therefore reads as 0,
    // and a read-only one as FILE_ATTRIBUTE_READONLY alone.
    return attributes & ~WineAlwaysSets;
}

constexpr uint32_t Dos(int year, int month, int day, int hour, int minute, int second)
{
    // The date word holds years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in
    // bits 0 to 4. The time word holds the hour from bit 11, the minute in bits 5 to 10 and the
    // seconds halved in bits 0 to 4, so odd seconds round down. For 2019-06-15 10:20:30 the date
    // word is 39<<9|6<<5|15 = 20175 and the time word is 10<<11|20<<5|15 = 21135.
    return uint32_t((year - 1980) << 9 | month << 5 | day) << 16 | uint32_t(hour << 11 | minute << 5 | second / 2);
}

// ---- an independent reading of plain cabinets -------------------------------

uint16_t Get16(const std::string& data, std::size_t at)
{
    // Little-endian, as the cabinet format stores its integers. The bounds REQUIRE turns an offset
    // past the end into a test failure instead of a read out of range.
    REQUIRE(at + 2 <= data.size());
    return static_cast<uint16_t>(uint8_t(data[at]) | uint8_t(data[at + 1]) << 8);
}

uint32_t Get32(const std::string& data, std::size_t at)
{
    // Built from two Get16 calls, so both halves are bounds-checked.
    return Get16(data, at) | uint32_t(Get16(data, at + 2)) << 16;
}

// Payloads of the data blocks, folder by folder, as they are stored.
std::vector<std::string> Payloads(const std::string& cab)
{
    // In the cabinet header the folder count is at offset 26, the flags word at 30, and the fixed
    // part ends at 36.
    const uint16_t flags = Get16(cab, 30);
    REQUIRE((flags & 4) == 0);  // the fixtures reserve nothing
    std::size_t at = 36;
    // Flag 1 and flag 2 each add two zero-terminated strings (a cabinet name and a disk name)
    // after the fixed header; they are skipped to reach the folder entries.
    for (int field = 0; field < ((flags & 1) ? 2 : 0) + ((flags & 2) ? 2 : 0); ++field)
        at = cab.find('\0', at) + 1;
    std::vector<std::string> payloads;
    // Each folder entry is 8 bytes: a 32-bit offset of its first data block and a 16-bit block
    // count, followed by the compression type, which is not needed here.
    for (uint16_t folder = 0; folder < Get16(cab, 26); ++folder, at += 8) {
        std::size_t block = Get32(cab, at);
        for (uint16_t i = 0; i < Get16(cab, at + 4); ++i) {
            // A data block has an 8-byte header when nothing is reserved, with the stored size at
            // +4. Only the stored bytes are taken, so for a compressed folder these are the packed
            // bytes the read filter sees. A block cut by a cabinet's end appears as one record in
            // each cabinet.
            const uint16_t size = Get16(cab, block + 4);
            payloads.push_back(cab.substr(block + 8, size));
            block += 8 + size;
        }
    }
    return payloads;
}

// ---- the component ------------------------------------------------------------

template <typename T>
T Export(HMODULE module, const char* name)
{
    const FARPROC entry = GetProcAddress(module, name);
    // A missing export fails the test with its name. The FARPROC reaches the typed pointer by way
    // of a plain function pointer type.
    REQUIRE_MESSAGE((entry != nullptr), name << " is not exported");
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(entry));
}

struct TComponent {
    HMODULE Module = nullptr;
    TUnpackOpen Open = nullptr;
    TUnpackEnumerate Enumerate = nullptr;
    TUnpackClose Close = nullptr;

    TComponent()
    {
        // The DLL path comes from TARVEX_UNPACK_DLL. Each test case builds one instance and reuses
        // it for all its cases, opening a new package before every walk.
        Module = LoadLibraryA(Env("TARVEX_UNPACK_DLL").c_str());
        REQUIRE_MESSAGE((Module != nullptr), "unpack.dll did not load");
        Open = Export<TUnpackOpen>(Module, UnpackOpenExport);
        Enumerate = Export<TUnpackEnumerate>(Module, UnpackEnumerateExport);
        Close = Export<TUnpackClose>(Module, UnpackCloseExport);
    }
    ~TComponent()
    {
        // Close runs before FreeLibrary, while the component's code is still loaded.
        if (Close)
            Close();
        FreeLibrary(Module);
    }
};

// ---- one walk: what the component reported, and how the test answers ------------

struct TEvent {
    // The nk value the component passed to Notify.
    int32_t Kind = 0;
    std::string Name;
    std::string Destination;  // kinds 2, 3; the folder on entry for kind 4
    // The file's size from the file record, or FileSize from a progress record.
    uint32_t Size = 0;
    uint32_t DateTime = 0;
    uint32_t Attributes = 0;
    // These three are filled only for progress: this block's byte count, the running total after
    // it, and a copy of the block's bytes.
    uint32_t BlockBytes = 0;
    uint32_t BytesWritten = 0;
    std::string Block;
};

// One walk's recording, together with the test's answers. Notify and Filter reach it through
// Current, because their signatures carry no context.
struct TWalk {
    std::string Out;  // default destination folder, with trailing backslash
    std::vector<TEvent> Events;
    // Recorded before Transform runs, so these are the bytes as the component handed them over.
    std::vector<std::string> Blocks;  // as the read filter saw them

    // Answers; by default every file goes to Out + its name, no next cabinet is found.
    std::function<int32_t(const TUnpackFileRecord&, std::string& destination)> Before;
    // An empty function gives the default answer: uaContinue for After and Progress, uaStop for
    // NextCabinet. Before and NextCabinet may also rewrite the string passed to them.
    std::function<int32_t(const TUnpackFileRecord&)> After;
    std::function<int32_t(const TUnpackProgressRecord&)> Progress;
    std::function<int32_t(std::string& folder)> NextCabinet;
    // Runs on the component's own buffer, so whatever it changes is what gets decompressed.
    std::function<void(char* block, uint32_t count)> Transform;

    std::vector<TEvent> OfKind(int32_t kind) const
    {
        // Copies the matching events, in the order they were reported.
        std::vector<TEvent> result;
        for (const TEvent& event : Events)
            if (event.Kind == kind)
                result.push_back(event);
        return result;
    }
    // "a|b|c": readable when a check fails.
    std::string Names(int32_t kind) const
    {
        std::string result;
        for (const TEvent& event : OfKind(kind))
            result.append(result.empty() ? "" : "|").append(event.Name);
        return result;
    }
    // All but progress, as "before a|next b.cab|after a".
    std::string Order() const
    {
        std::string result;
        for (const TEvent& event : Events) {
            if (event.Kind == nkProgress)
                continue;
            // Any kind other than before or after is labelled "next", which covers nkNextCabinet.
            const char* kind = event.Kind == nkBeforeFile ? "before " : event.Kind == nkAfterFile ? "after " : "next ";
            result.append(result.empty() ? "" : "|").append(kind).append(event.Name);
        }
        return result;
    }
};

// Set only while Run calls Enumerate, or by a test that calls the exports itself.
TWalk* Current = nullptr;

int32_t TARVEX_UNPACK_CALL Notify(int32_t kind, void* record)
{
    TWalk& walk = *Current;
    TEvent event;
    event.Kind = kind;
    switch (kind) {
    case nkBeforeFile:
    case nkAfterFile: {
        auto& file = *static_cast<TUnpackFileRecord*>(record);
        event.Name = file.Name;
        event.Size = file.Size;
        event.DateTime = file.DateTime;
        event.Attributes = file.Attributes;
        // strnlen caps the read at UnpackPathSize, so a buffer with no terminator is read only to
        // its end.
        event.Destination.assign(file.Destination, strnlen(file.Destination, UnpackPathSize));
        if (kind == nkAfterFile) {
            // The after event is recorded before the caller is asked, so a uaStop here leaves it
            // as the last event, which the answers test checks.
            walk.Events.push_back(event);
            return walk.After ? walk.After(file) : uaContinue;
        }
        // On entry the destination buffer must be empty: the component offers no path of its own.
        CHECK(event.Destination.empty());
        walk.Events.push_back(event);
        // The default destination is Out plus the stored name, so sub\deep.txt goes to Out +
        // "sub\deep.txt".
        std::string destination = walk.Out + file.Name;
        const int32_t answer = walk.Before ? walk.Before(file, destination) : uaExtract;
        // Only a string shorter than UnpackPathSize is copied, which leaves room for the
        // terminator. An emptied string is copied as an empty buffer. A longer string leaves the
        // record as Before left it, which the truncation test relies on.
        if (answer == uaExtract && destination.size() < UnpackPathSize) {
            // Parent folders are made only for destinations under Out. For Out + "sub\deep.txt"
            // this creates Out + "sub".
            if (walk.Out.size() && destination.compare(0, walk.Out.size(), walk.Out) == 0)
                CreateFolders(destination.substr(0, destination.rfind('\\')));
            std::strcpy(file.Destination, destination.c_str());
        }
        return answer;
    }
    case nkProgress: {
        const auto& progress = *static_cast<const TUnpackProgressRecord*>(record);
        event.Name = progress.Name;
        event.Destination = progress.Destination;
        event.Size = progress.FileSize;
        event.BlockBytes = progress.BlockBytes;
        event.BytesWritten = progress.BytesWritten;
        // The block is copied by BlockBytes, not by any terminator, so binary data survives
        // intact.
        event.Block.assign(static_cast<const char*>(progress.Block), progress.BlockBytes);
        walk.Events.push_back(event);
        return walk.Progress ? walk.Progress(progress) : uaContinue;
    }
    case nkNextCabinet: {
        auto& cabinet = *static_cast<TUnpackCabinetRecord*>(record);
        event.Name = cabinet.Name;
        event.Destination.assign(cabinet.Folder, strnlen(cabinet.Folder, UnpackPathSize));
        walk.Events.push_back(event);
        std::string folder = event.Destination;
        // Without an answer the walk is told uaStop. The folder is copied back whether or not it
        // changed, under the same length limit as destinations.
        const int32_t answer = walk.NextCabinet ? walk.NextCabinet(folder) : uaStop;
        if (folder.size() < UnpackPathSize)
            std::strcpy(cabinet.Folder, folder.c_str());
        return answer;
    }
    default:
        CHECK_MESSAGE(false, "unknown notification kind " << kind);  // no throwing through the component
        return 0;
    }
}

void TARVEX_UNPACK_CALL Filter(void* block, uint32_t count)
{
    // The block is recorded first, so Blocks keep the bytes as read even when Transform rewrites
    // them.
    Current->Blocks.emplace_back(static_cast<const char*>(block), count);
    if (Current->Transform)
        Current->Transform(static_cast<char*>(block), count);
}

int32_t Run(TComponent& component, TWalk& walk, const std::string& package, int32_t scrambled = UnpackNotScrambled)
{
    Current = &walk;
    // Nothing from Open is looked at; a package that cannot be walked shows up only in Enumerate's
    // result.
    component.Open(package.c_str(), scrambled);
    // Nonzero means the walk succeeded, including one the caller ended with uaStop. 0 means it
    // failed.
    const int32_t result = component.Enumerate(&Notify, &Filter);
    Current = nullptr;
    return result;
}

// ---- the fixture cabinets' contents ------------------------------------------------

struct TSourceFile {
    const char* Entry;   // name inside the cabinet
    const char* Source;  // under the fixtures' src folder
};

// These are listed in the order the source cabinets hold and report them; the completeness, damage
// and answers tests all index into this order.
const std::vector<TSourceFile> SourceFiles = {
    {"hello.txt", "hello.txt"},   {"empty.txt", "empty.txt"}, {"big.bin", "big.bin"},
    {"sub\\deep.txt", "sub\\deep.txt"}, {"last.txt", "last.txt"},
};

// make_fixtures.py stamps its sources 2019-06-15 10:20:30 UTC and makes the cabinets in UTC.
constexpr uint32_t SourceDateTime = Dos(2019, 6, 15, 10, 20, 30);

// Everything a complete walk over the source cabinet must have reported and written.
void CheckCompleteWalk(const TWalk& walk)
{
    // Walks Events in one pass. For each file, in SourceFiles order, there must be a before event,
    // any number of progress events and an after event. Nothing may be left over at the end.
    std::size_t at = 0;
    for (const TSourceFile& file : SourceFiles) {
        CAPTURE(std::string(file.Entry));
        const std::string content = ReadAll(Source(file.Source));
        const std::string destination = walk.Out + file.Entry;

        REQUIRE(at < walk.Events.size());
        const TEvent& before = walk.Events[at++];
        CHECK(before.Kind == nkBeforeFile);
        CHECK(before.Name == file.Entry);
        CHECK(before.Size == content.size());
        CHECK(before.DateTime == SourceDateTime);
        // 0x20 is the archive bit as stored in the cabinet. On disk Attributes() hides archive, so
        // the file must show no other bits.
        CHECK(before.Attributes == 0x20);

        std::string blocks;
        uint32_t written = 0;
        // empty.txt gets no progress events, so its joined blocks stay empty and still equal its
        // empty content.
        while (at < walk.Events.size() && walk.Events[at].Kind == nkProgress) {
            const TEvent& progress = walk.Events[at++];
            CHECK(progress.Name == file.Entry);
            CHECK(progress.Destination == destination);
            CHECK(progress.Size == content.size());
            CHECK(progress.BlockBytes > 0);
            // 32768 is the largest uncompressed data block the cabinet format allows.
            CHECK(progress.BlockBytes <= 32768);
            written += progress.BlockBytes;
            // BytesWritten is a running total: a 40000-byte file written as 32768 and then 7232
            // bytes must report 32768 and then 40000.
            CHECK(progress.BytesWritten == written);
            blocks += progress.Block;
        }
        CHECK(blocks == content);

        REQUIRE(at < walk.Events.size());
        const TEvent& after = walk.Events[at++];
        CHECK(after.Kind == nkAfterFile);
        CHECK(after.Name == file.Entry);
        CHECK(after.Destination == destination);

        // The file on disk must match its source byte for byte, not only the bytes reported.
        CHECK(ReadAll(destination) == content);
        // The sources' times are whole even seconds, which a cabinet holds exactly.
        CHECK(LastWriteTime(destination) == LastWriteTime(Source(file.Source)));
        CHECK(FileDosDateTime(destination) == SourceDateTime);
        CHECK(Attributes(destination) == 0);
    }
    CHECK(at == walk.Events.size());
}

}  // namespace

TEST_CASE("a cabinet is found, descrambled and extracted wherever it lies in its file")
{
    struct TCase {
        const char* Package;
        int32_t Scrambled;
        const char* PlainCabinet;  // the cabinet as gcab wrote it
    };
    const TCase cases[] = {
        {"stored.cab", UnpackNotScrambled, "stored.cab"},
        {"mszip.cab", UnpackNotScrambled, "mszip.cab"},
        // behind bytes that hold false signatures, with bytes after it
        {"prefixed.bin", UnpackNotScrambled, "mszip.cab"},
        // the whole file scrambled, or the cabinet alone behind a plain program
        {"scrambled-all.bin", UnpackScrambled, "mszip.cab"},
        {"scrambled-cab.bin", UnpackScrambled, "mszip.cab"},
        // the signature's last byte is the last byte searched
        {"window-edge.bin", UnpackNotScrambled, "stored.cab"},
        // the signature straddles two of the chunks the search reads
        {"chunk-edge.bin", UnpackNotScrambled, "stored.cab"},
    };
    // One component serves every package in turn, so state from one walk must not spill into the
    // next.
    TComponent component;
    for (const TCase& c : cases) {
        CAPTURE(std::string(c.Package));
        TWalk walk;
        // Scratch empties the folder for each case, so output from the previous package cannot
        // pass this case's checks.
        walk.Out = Scratch("formats");
        CHECK(Run(component, walk, Fixture(c.Package), c.Scrambled) != 0);
        CheckCompleteWalk(walk);
        // The filter saw each data block once, descrambled, before decompression.
        CHECK(walk.Blocks == Payloads(ReadAll(Fixture(c.PlainCabinet))));
    }
}

TEST_CASE("a walk without a cabinet fails and reports nothing")
{
    const char* packages[] = {
        "missing.cab",
        "src\\hello.txt",
        "decoys.bin",           // signatures without a plausible header
        "window-past.bin",      // the signature ends one byte past the window
        "scrambled-all.bin",    // read without descrambling
    };
    // Doctest runs the code outside the subcases on every pass, so the package loop repeats for
    // each subcase.
    TComponent component;
    for (const char* package : packages) {
        CAPTURE(std::string(package));
        TWalk walk;
        walk.Out = Scratch("nothing");
        // A 0 with no events and no blocks: the component must find there is no cabinet before it
        // reports anything.
        CHECK(Run(component, walk, Fixture(package)) == 0);
        CHECK(walk.Events.empty());
        CHECK(walk.Blocks.empty());
    }
    SUBCASE("a plain cabinet read as scrambled")
    {
        TWalk walk;
        walk.Out = Scratch("nothing");
        // The same file that walks fine when read plainly must yield nothing when read as
        // scrambled.
        CHECK(Run(component, walk, Fixture("stored.cab"), UnpackScrambled) == 0);
        CHECK(walk.Events.empty());
    }
    SUBCASE("after Close, or without a notify function")
    {
        TWalk walk;
        walk.Out = Scratch("nothing");
        // Set by hand because Run, which normally sets Current, is not used here.
        Current = &walk;
        component.Open(Fixture("stored.cab").c_str(), UnpackNotScrambled);
        // Open succeeded on this package, so the 0 here comes from the missing notify function
        // alone.
        CHECK(component.Enumerate(nullptr, &Filter) == 0);
        component.Close();
        // After Close, even a full set of callbacks must yield 0 and report nothing.
        CHECK(component.Enumerate(&Notify, &Filter) == 0);
        Current = nullptr;
        CHECK(walk.Events.empty());
    }
}

TEST_CASE("a damaged data block fails the walk and leaves no part of its file")
{
    // The damage lies in the second data block, inside big.bin. A compressed folder's
    // decoder reads ahead into that block while it still finishes the first, so there
    // the walk may fail on an earlier file; stored data is read only as far as needed.
    struct TCase {
        const char* Package;
        const char* Failing;  // nullptr: any file up to big.bin
    };
    const TCase cases[] = {
        {"damaged-checksum-stored.cab", "big.bin"},  // a changed byte, caught by the block checksum
        {"damaged-checksum-mszip.cab", nullptr},
        {"damaged-deflate.cab", nullptr},            // no checksum; the compressed stream is broken
        {"truncated.cab", "big.bin"},                // the file ends inside the block
    };
    TComponent component;
    for (const TCase& c : cases) {
        CAPTURE(std::string(c.Package));
        TWalk walk;
        walk.Out = Scratch("damaged");
        // Every damaged package must fail the walk.
        CHECK(Run(component, walk, Fixture(c.Package)) == 0);

        const std::vector<TEvent> before = walk.OfKind(nkBeforeFile);
        const std::vector<TEvent> after = walk.OfKind(nkAfterFile);
        // Exactly one file was begun and never finished: the one the damage reached.
        REQUIRE(before.size() == after.size() + 1);
        // big.bin is the third entry of SourceFiles, so at most three before events can occur.
        REQUIRE(before.size() <= 3);  // nothing after big.bin is reached
        for (std::size_t i = 0; i < after.size(); ++i) {
            CHECK(after[i].Name == SourceFiles[i].Entry);
            // Files finished before the damage must be whole and correct.
            CHECK(ReadAll(walk.Out + SourceFiles[i].Entry) == ReadAll(Source(SourceFiles[i].Source)));
        }
        const std::string failing = before.back().Name;
        if (c.Failing)
            CHECK(failing == c.Failing);
        // The partial output of the failing file must have been removed.
        CHECK_FALSE(Exists(walk.Out + failing));
        CHECK_FALSE(Exists(walk.Out + "last.txt"));
    }
}

TEST_CASE("the caller's answers skip files or end the walk early")
{
    struct TCase {
        const char* Title;
        int32_t Kind;           // the notification answered specially
        const char* File;       // for this file (its first block for progress)
        int32_t Answer;
        bool EmptyDestination;  // kind 1: answer with nothing in the buffer
        bool WalkEnds;
        std::vector<std::string> Written;  // destinations that exist afterwards
    };
    const TCase cases[] = {
        {"stop before a file", nkBeforeFile, "big.bin", uaStop, false, true, {"hello.txt", "empty.txt"}},
        {"stop after a file", nkAfterFile, "hello.txt", uaStop, false, true, {"hello.txt"}},
        {"stop while a file is written", nkProgress, "big.bin", uaStop, false, true, {"hello.txt", "empty.txt"}},
        {"skip a file amid its folder", nkBeforeFile, "big.bin", uaSkip, false, false,
         {"hello.txt", "empty.txt", "sub\\deep.txt", "last.txt"}},
        {"extract without a destination", nkBeforeFile, "hello.txt", uaExtract, true, false,
         {"empty.txt", "big.bin", "sub\\deep.txt", "last.txt"}},
    };
    TComponent component;
    for (const TCase& c : cases) {
        CAPTURE(std::string(c.Title));
        TWalk walk;
        walk.Out = Scratch("answers");
        // Already there: must come out of a walk that ended early untouched.
        CreateFolders(walk.Out + "sub");
        WriteAll(walk.Out + "last.txt", "left alone");
        // Set when the special answer is given. It lets REQUIRE prove that answer was reached, and
        // it limits the progress answer to the file's first block.
        bool answered = false;
        walk.Before = [&](const TUnpackFileRecord& record, std::string& destination) {
            if (c.Kind != nkBeforeFile || record.Name != std::string(c.File))
                return int32_t(uaExtract);
            answered = true;
            if (c.EmptyDestination)
                destination.clear();
            return c.Answer;
        };
        walk.After = [&](const TUnpackFileRecord& record) {
            if (c.Kind != nkAfterFile || record.Name != std::string(c.File))
                return int32_t(uaContinue);
            answered = true;
            return c.Answer;
        };
        walk.Progress = [&](const TUnpackProgressRecord& record) {
            if (c.Kind != nkProgress || record.Name != std::string(c.File) || answered)
                return int32_t(uaContinue);
            answered = true;
            // Strictly less: the stop must come in the middle of the file, so big.bin must take
            // more than one block.
            CHECK(record.BytesWritten < record.FileSize);  // the file is not complete yet
            return c.Answer;
        };

        // Even a walk ended by uaStop counts as success.
        CHECK(Run(component, walk, Fixture("mszip.cab")) != 0);
        REQUIRE(answered);

        std::string expectedBefore;
        // With no early end, all five names are expected; with one, the names up to and including
        // the answered file. For "stop before a file" that is hello.txt|empty.txt|big.bin.
        for (const TSourceFile& file : SourceFiles) {
            expectedBefore.append(expectedBefore.empty() ? "" : "|").append(file.Entry);
            if (c.WalkEnds && std::string(file.Entry) == c.File)
                break;
        }
        CHECK(walk.Names(nkBeforeFile) == expectedBefore);
        if (c.WalkEnds) {
            // The answered event must be the last one, so nothing at all is reported after a stop.
            const TEvent& last = walk.Events.back();
            CHECK(last.Kind == c.Kind);
            CHECK(last.Name == c.File);
        }
        for (const TSourceFile& file : SourceFiles) {
            CAPTURE(std::string(file.Entry));
            const bool written = std::find(c.Written.begin(), c.Written.end(), file.Entry) != c.Written.end();
            if (written) {
                CHECK(ReadAll(walk.Out + file.Entry) == ReadAll(Source(file.Source)));
            } else if (std::string(file.Entry) == "last.txt") {
                CHECK(ReadAll(walk.Out + file.Entry) == "left alone");
            } else {
                // Every other file must be absent and must have no after event.
                CHECK_FALSE(Exists(walk.Out + file.Entry));
                for (const TEvent& after : walk.OfKind(nkAfterFile))
                    CHECK(after.Name != file.Entry);
            }
        }
    }
}

TEST_CASE("extracted files carry the cabinet's date, time and attribute bits")
{
    struct TCase {
        const char* Entry;
        uint32_t Stored;     // attribute word in the cabinet
        uint32_t DateTime;
        DWORD Applied;       // as Windows reports the file afterwards
    };
    // Stored bits beyond read-only, hidden, system and archive do not reach the disk: 0x67 shows
    // as those four, and 0xA0, which also carries the cabinet's UTF-8-name bit 0x80, shows as
    // archive alone.
    const TCase cases[] = {
        {"readonly.txt", 0x01, Dos(1999, 12, 31, 23, 59, 58), FILE_ATTRIBUTE_READONLY},
        {"hidden.txt", 0x02, Dos(2001, 2, 3, 4, 5, 6), FILE_ATTRIBUTE_HIDDEN},
        {"system.txt", 0x04, Dos(2020, 2, 29, 12, 0, 0), FILE_ATTRIBUTE_SYSTEM},
        {"archive.txt", 0x20, Dos(1980, 1, 1, 0, 0, 0), FILE_ATTRIBUTE_ARCHIVE},
        {"all.txt", 0x67, Dos(2038, 1, 19, 3, 14, 8),
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
        {"hidden-archive.txt", 0x22, Dos(2012, 12, 12, 12, 12, 12), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {"plain.txt", 0x00, Dos(2010, 10, 10, 10, 10, 10), FILE_ATTRIBUTE_NORMAL},
        {"utf8.txt", 0xA0, Dos(2005, 5, 5, 5, 5, 4), FILE_ATTRIBUTE_ARCHIVE},
    };
    // Cabinet times are UTC; the run's zone must differ from UTC for a mix-up to show.
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    // Bias is in minutes, with UTC equal to local time plus Bias, so -180 means local time runs
    // three hours ahead. A component that applied cabinet times as local time would be three hours
    // off.
    REQUIRE_MESSAGE(zone.Bias == -180, "TZ=TST-3 did not reach the test");

    // The entry stored as UTF-8 "café.txt" arrives in the system code page.
    const wchar_t wideName[] = L"caf\u00e9.txt";
    char ansiName[32] = {};
    // A length of -1 converts through the terminator, so ansiName ends up zero-terminated.
    REQUIRE(WideCharToMultiByte(CP_ACP, 0, wideName, -1, ansiName, sizeof ansiName, nullptr, nullptr) > 0);

    TComponent component;
    TWalk walk;
    walk.Out = Scratch("attributes");
    // The UTF-8 entry is sent to utf8.txt, so the cases table can find it by a fixed name. Every
    // other entry takes the default, Out plus its name.
    walk.Before = [&](const TUnpackFileRecord& record, std::string& destination) {
        if (record.Name == std::string(ansiName))
            destination = walk.Out + "utf8.txt";
        return int32_t(uaExtract);
    };
    REQUIRE(Run(component, walk, Fixture("attributes.cab")) != 0);

    const std::vector<TEvent> before = walk.OfKind(nkBeforeFile);
    REQUIRE(before.size() == std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        CAPTURE(std::string(c.Entry));
        CHECK(before[i].Name == (std::string(c.Entry) == "utf8.txt" ? std::string(ansiName) : c.Entry));
        CHECK(before[i].Attributes == c.Stored);
        CHECK(before[i].DateTime == c.DateTime);
        const std::string path = walk.Out + c.Entry;
        // Applied is masked the same way Attributes() masks, so FILE_ATTRIBUTE_NORMAL and
        // FILE_ATTRIBUTE_ARCHIVE both compare as 0.
        CHECK(Attributes(path) == (c.Applied & ~WineAlwaysSets));
        // Read back through the UTC conversion, so this checks the component set the cabinet's UTC
        // time, not local time.
        CHECK(FileDosDateTime(path) == c.DateTime);
    }

    SUBCASE("hidden and system files are replaced, read-only ones are not")
    {
        const struct {
            const char* Entry;
            bool Replaced;
        } again[] = {{"hidden.txt", true}, {"system.txt", true}, {"readonly.txt", false}};
        for (const auto& a : again) {
            CAPTURE(std::string(a.Entry));
            const std::string path = walk.Out + a.Entry;
            const DWORD attributes = GetFileAttributesA(path.c_str());
            // Cleared first, because CREATE_ALWAYS fails on a read-only, hidden or system file.
            // The attributes are restored right after, so the second walk meets the file as it was
            // extracted.
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            WriteAll(path, "older");
            SetFileAttributesA(path.c_str(), attributes);

            TWalk second;
            second.Out = walk.Out;
            // Only the entry under test is extracted; all others are skipped.
            second.Before = [&](const TUnpackFileRecord& record, std::string&) {
                return int32_t(record.Name == std::string(a.Entry) ? uaExtract : uaSkip);
            };
            // For the read-only file the walk must fail and leave "older" in place. For the hidden
            // and system files it must succeed and replace the content.
            CHECK((Run(component, second, Fixture("attributes.cab")) != 0) == a.Replaced);
            CHECK((ReadAll(path) != "older") == a.Replaced);
            CHECK(GetFileAttributesA(path.c_str()) == attributes);  // as before, or as extracted
        }
    }
}

TEST_CASE("the read filter may change each block before it is decompressed")
{
    // Every payload of filtered.cab is XORed with 0x5A (its checksums cleared).
    TComponent component;
    // Runs once undoing the XOR and once leaving the blocks as stored.
    for (const bool undo : {true, false}) {
        CAPTURE(undo);
        TWalk walk;
        walk.Out = Scratch("filter");
        if (undo)
            walk.Transform = [](char* block, uint32_t count) {
                for (uint32_t i = 0; i < count; ++i)
                    block[i] = static_cast<char>(block[i] ^ 0x5A);
            };
        CHECK(Run(component, walk, Fixture("filtered.cab")) != 0);
        // Blocks are recorded before Transform, so in both runs they equal the stored, XORed
        // payloads.
        CHECK(walk.Blocks == Payloads(ReadAll(Fixture("filtered.cab"))));
        // Only with the XOR undone does the output match its source. Without it the walk must
        // still succeed, since the cleared checksums check nothing.
        CHECK((ReadAll(walk.Out + "big.bin") == ReadAll(Source("big.bin"))) == undo);
        CHECK((ReadAll(walk.Out + "last.txt") == ReadAll(Source("last.txt"))) == undo);
    }
}

TEST_CASE("a cabinet set is followed into the cabinets the caller finds")
{
    // span1.cab lies in the fixtures folder, span2.cab and span3.cab in disk2;
    // split.bin runs through all three.
    const std::string fixtures = Fixture("");
    // The folder the caller answers with, including its trailing backslash, as the component joins
    // it with the next cabinet's name.
    const std::string disk2 = Fixture("disk2\\");
    TComponent component;

    SUBCASE("found")
    {
        TWalk walk;
        walk.Out = Scratch("span");
        std::vector<std::string> folders;
        // Records the folder offered on entry, then points every request at disk2.
        walk.NextCabinet = [&](std::string& folder) {
            folders.push_back(folder);
            folder = disk2;
            return int32_t(uaFound);
        };
        REQUIRE(Run(component, walk, Fixture("span1.cab")) != 0);

        std::vector<std::pair<int32_t, std::string>> order;
        for (const TEvent& event : walk.Events)
            if (event.Kind != nkProgress)
                order.emplace_back(event.Kind, event.Name);
        // Both later cabinets must be asked for before split.bin's before event, and no file is
        // reported between the two requests.
        const std::vector<std::pair<int32_t, std::string>> expected = {
            {nkBeforeFile, "one.txt"}, {nkAfterFile, "one.txt"},
            {nkNextCabinet, "span2.cab"}, {nkNextCabinet, "span3.cab"},
            {nkBeforeFile, "split.bin"}, {nkAfterFile, "split.bin"},
            {nkBeforeFile, "two.txt"}, {nkAfterFile, "two.txt"},
        };
        CHECK(order == expected);
        // On entry: the folder of the cabinet at hand.
        CHECK(folders == std::vector<std::string>{fixtures, disk2});
        for (const char* name : {"one.txt", "split.bin", "two.txt"}) {
            CAPTURE(std::string(name));
            CHECK(ReadAll(walk.Out + name) == ReadAll(Source(std::string("span\\") + name)));
        }
        // Blocks cut by a cabinet's end reach the filter piece by piece, as read.
        std::vector<std::string> payloads;
        for (const std::string& cab : {Fixture("span1.cab"), disk2 + "span2.cab", disk2 + "span3.cab"})
            for (const std::string& payload : Payloads(ReadAll(cab)))
                payloads.push_back(payload);
        // Eight block records across the three cabinets; a block cut by a cabinet's end counts
        // once in each cabinet it touches.
        CHECK(payloads.size() == 8);
        CHECK(walk.Blocks == payloads);
    }

    SUBCASE("not found")
    {
        const struct {
            const char* Title;
            int32_t Answer;
            std::string Folder;
        } answers[] = {
            {"the caller gives up", uaStop, disk2},
            {"the folder does not hold it", uaFound, fixtures},
        };
        for (const auto& a : answers) {
            CAPTURE(std::string(a.Title));
            TWalk walk;
            walk.Out = Scratch("span");
            walk.NextCabinet = [&](std::string& folder) {
                folder = a.Folder;
                return a.Answer;
            };
            CHECK(Run(component, walk, Fixture("span1.cab")) == 0);
            // span2.cab is asked for once, and one.txt is still finished, but nothing of split.bin
            // stays.
            CHECK(walk.Names(nkNextCabinet) == "span2.cab");
            CHECK(walk.Names(nkAfterFile) == "one.txt");
            CHECK_FALSE(Exists(walk.Out + "split.bin"));
        }
    }

    SUBCASE("a cabinet that names itself as the next one ends the walk")
    {
        TWalk walk;
        walk.Out = Scratch("span");
        int asked = 0;
        // This would answer found four times over. The expected single request shows the component
        // ends the walk itself, with 0, once the named cabinet is the one at hand.
        walk.NextCabinet = [&](std::string&) { return int32_t(++asked < 5 ? uaFound : uaStop); };
        CHECK(Run(component, walk, Fixture("loop.cab")) == 0);
        CHECK(walk.Names(nkNextCabinet) == "loop.cab");
        CHECK(walk.Names(nkAfterFile) == "loop.txt");
    }
}

TEST_CASE("a block shared with a file that goes on in the next cabinet is joined when it is first read")
{
    // In each set first.txt lies in whole blocks; second.txt and third.txt end in the first
    // cabinet's last block, which goes on in the second cabinet with continued.bin. Stored
    // data is read as far as a file needs; the MSZIP decoder's first read, for first.txt,
    // already takes in the cut block, whose packed bytes are split between the cabinets,
    // so there a walk without the second cabinet fails at first.txt.
    struct TCase {
        const char* First;
        const char* Second;
        const char* Sources;   // folder under src
        const char* Found;     // the events, when the caller finds the second cabinet
        const char* NotFound;  // when it gives up
    };
    // The stored set asks for the next cabinet when second.txt needs the cut block. The MSZIP set
    // asks for it while first.txt is still being read.
    const TCase cases[] = {
        {"shared1.cab", "shared2.cab", "shared\\",
         "before first.txt|after first.txt|before second.txt|next shared2.cab|after second.txt"
         "|before third.txt|after third.txt|before continued.bin|after continued.bin",
         "before first.txt|after first.txt|before second.txt|next shared2.cab"},
        {"shared-mszip1.cab", "shared-mszip2.cab", "shared-mszip\\",
         "before first.txt|next shared-mszip2.cab|after first.txt|before second.txt|after second.txt"
         "|before third.txt|after third.txt|before continued.bin|after continued.bin",
         "before first.txt|next shared-mszip2.cab"},
    };
    const char* const files[] = {"first.txt", "second.txt", "third.txt", "continued.bin"};
    TComponent component;
    for (const TCase& c : cases) {
        for (const bool found : {true, false}) {
            CAPTURE(std::string(c.First));
            CAPTURE(found);
            TWalk walk;
            walk.Out = Scratch("shared");
            // The only answer that varies between runs is whether the second cabinet is found.
            walk.NextCabinet = [&](std::string&) { return int32_t(found ? uaFound : uaStop); };
            // Success exactly when the second cabinet is found.
            CHECK((Run(component, walk, Fixture(c.First)) != 0) == found);
            CHECK(walk.Order() == std::string(found ? c.Found : c.NotFound));

            // What was reported as written is whole; nothing else stays.
            const std::vector<TEvent> after = walk.OfKind(nkAfterFile);
            for (const char* name : files) {
                CAPTURE(std::string(name));
                // A file counts as written only if it got an after event; its output must then be
                // whole, and any file without one must be absent.
                const bool written = std::any_of(after.begin(), after.end(),
                                                 [&](const TEvent& event) { return event.Name == name; });
                if (written)
                    CHECK(ReadAll(walk.Out + name) == ReadAll(Source(c.Sources + std::string(name))));
                else
                    CHECK_FALSE(Exists(walk.Out + name));
            }
            if (found) {
                // The cut block reaches the filter piece by piece, as read.
                std::vector<std::string> payloads = Payloads(ReadAll(Fixture(c.First)));
                for (const std::string& payload : Payloads(ReadAll(Fixture(c.Second))))
                    payloads.push_back(payload);
                CHECK(walk.Blocks == payloads);
            }
        }
    }
}

TEST_CASE("entry names are reported as stored; the component writes only where it is told")
{
    TComponent component;
    // 251 characters plus ".txt" make a 255-character name.
    const std::string longName = std::string(251, 'n') + ".txt";
    // The stored names in cabinet order: the long one, a parent step, a drive-rooted path and a
    // name with a colon suffix. The component must report each unchanged.
    const std::string names = longName + "|..\\up.txt|C:\\rooted.txt|stream.txt:hidden";

    SUBCASE("reported verbatim, nothing written on a skip")
    {
        TWalk walk;
        walk.Out = Scratch("names\\inner");
        walk.Before = [](const TUnpackFileRecord&, std::string&) { return int32_t(uaSkip); };
        CHECK(Run(component, walk, Fixture("names.cab")) != 0);
        CHECK(walk.Names(nkBeforeFile) == names);
        CHECK(walk.OfKind(nkAfterFile).empty());
        CHECK_FALSE(Exists(walk.Out + "..\\up.txt"));
        CHECK_FALSE(Exists(walk.Out + "up.txt"));
    }
    SUBCASE("to the destination the caller chose")
    {
        TWalk walk;
        walk.Out = Scratch("names");
        int number = 0;
        walk.Before = [&](const TUnpackFileRecord&, std::string& destination) {
            destination = walk.Out + "entry" + std::to_string(++number) + ".txt";
            return int32_t(uaExtract);
        };
        CHECK(Run(component, walk, Fixture("names.cab")) != 0);
        CHECK(walk.Names(nkAfterFile) == names);
        CHECK(ReadAll(walk.Out + "entry1.txt") == "longest name\r\n");
        CHECK(ReadAll(walk.Out + "entry2.txt") == "tries to climb\r\n");
    }
    SUBCASE("a destination that fills the whole buffer is cut to 259 characters")
    {
        TWalk walk;
        walk.Out = Scratch("names");
        REQUIRE(walk.Out.size() < 200);
        // UnpackPathSize - 1 characters, which leaves exactly one byte of the buffer for the
        // terminator.
        const std::string full = walk.Out + std::string(UnpackPathSize - 1 - walk.Out.size(), 'y');
        walk.Before = [&](const TUnpackFileRecord& record, std::string& destination) {
            // Straight into the record, with a stray byte where the terminator belongs.
            auto* buffer = const_cast<char*>(record.Destination);
            std::memcpy(buffer, full.data(), full.size());
            buffer[UnpackPathSize - 1] = 'z';
            // A string this long is not copied back by Notify, so the record keeps the bytes
            // written here.
            destination.assign(UnpackPathSize, 'z');  // too long for the test to copy back
            return int32_t(record.Name == longName ? uaExtract : uaSkip);
        };
        CHECK(Run(component, walk, Fixture("names.cab")) != 0);
        const std::vector<TEvent> after = walk.OfKind(nkAfterFile);
        REQUIRE(after.size() == 1);
        // The after event proves the component kept the first UnpackPathSize - 1 characters and
        // put a terminator in place of the stray 'z'. An unterminated buffer would read back one
        // character longer.
        CHECK(after[0].Destination == full);
        // The file lands directly in Out, whose folder Scratch made, so no folders needed
        // creating.
        CHECK(ReadAll(full) == "longest name\r\n");
    }
}

TEST_CASE("broken cabinet headers never take the component down")
{
    // Each header and table byte of a cabinet set to values that break counts, offsets
    // and sizes; whatever the walk makes of it, its reports stay within their bounds.
    const std::string original = ReadAll(Fixture("stored.cab"));
    // The first folder entry starts at offset 36 when no optional header strings are present, and
    // its first field is this offset. Every byte before it belongs to the header, folder or file
    // tables.
    const std::size_t tables = Get32(original, 36);  // the first data block
    const uint8_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
    const std::string folder = Scratch("broken");
    const std::string broken = folder + "broken.cab";
    TComponent component;
    int failed = 0, succeeded = 0;
    for (std::size_t at = 0; at < tables; ++at) {
        for (const uint8_t value : values) {
            // Skipped, since writing the byte it already holds would test nothing.
            if (uint8_t(original[at]) == value)
                continue;
            CAPTURE(at);
            CAPTURE(int(value));
            std::string data = original;
            data[at] = static_cast<char>(value);
            WriteAll(broken, data);
            TWalk walk;
            walk.Out = folder;
            walk.Before = [&](const TUnpackFileRecord& record, std::string& destination) {
                // Whatever the header claims, a reported name must stay under 256 characters.
                CHECK(std::strlen(record.Name) < 256);
                // Every entry goes to the same out.bin, so a broken name can never place a file
                // outside this folder.
                destination = folder + "out.bin";
                return int32_t(uaExtract);
            };
            // A damaged flags byte may claim a next cabinet; stopping ends the walk there rather
            // than leaving the search to the default answer.
            walk.NextCabinet = [](std::string&) { return int32_t(uaStop); };
            const int32_t result = Run(component, walk, broken);
            (result ? succeeded : failed)++;
            for (const TEvent& event : walk.Events)
                if (event.Kind == nkProgress)
                    CHECK(event.BytesWritten <= event.Size);
            if (result)
                CHECK(walk.OfKind(nkBeforeFile).size() == walk.OfKind(nkAfterFile).size());
        }
    }
    // Both outcomes occur: some bytes do not matter (dates, names), most do.
    CHECK(failed > 0);
    CHECK(succeeded > 0);
}

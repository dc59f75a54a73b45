// unpack.dll: the cabinet component. Open names the package file, Enumerate
// walks its cabinet (and the continuation cabinets the caller finds) with
// libmspack, Close forgets the package. One package, one walk at a time.
#include <windows.h>

#include <mspack.h>
#include <cab.h>  // libmspack's folder internals: which files continue in the next cabinet

#include <cstring>
#include <utility>

#include "CabinetIo.h"
#include "HeapBlock.h"
#include "UnpackInterface.h"

namespace {

struct TPackage {
    THeapBlock<char> Path;  // none while no package is open
    bool Scrambled = false;
};

TPackage CurrentPackage;

THeapBlock<char> FullPath(const char* path)
{
    char full[MAX_PATH];
    char* namePart = nullptr;
    const DWORD length = GetFullPathNameA(path, MAX_PATH, full, &namePart);
    return length > 0 && length < MAX_PATH ? CopyText(full, length) : CopyText(path, std::strlen(path));
}

// The length of the folder part, with trailing separator; 0 for a bare name.
std::size_t FolderLength(const char* path)
{
    std::size_t length = 0;
    for (std::size_t i = 0; path[i]; ++i)
        if (path[i] == '\\' || path[i] == '/')
            length = i + 1;
    return length;
}

void PutText(char* buffer, const char* text, std::size_t length)
{
    if (length > UnpackPathSize - 1)
        length = UnpackPathSize - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

uint32_t DosDateTime(const mscabd_file& file)
{
    const uint32_t date = (uint32_t(file.date_y - 1980) & 0x7F) << 9 | (uint32_t(file.date_m) & 0x0F) << 5
                          | (uint32_t(file.date_d) & 0x1F);
    const uint32_t time = (uint32_t(file.time_h) & 0x1F) << 11 | (uint32_t(file.time_m) & 0x3F) << 5
                          | (uint32_t(file.time_s) & 0x3F) >> 1;
    return date << 16 | time;
}

// Names flagged as UTF-8 are handed out in the system code page like all text; empty
// when out of memory.
THeapBlock<char> EntryName(const mscabd_file& file)
{
    const char* name = file.filename ? file.filename : "";
    THeapBlock<char> stored = CopyText(name, std::strlen(name));
    if (!(file.attribs & MSCAB_ATTRIB_UTF_NAME) || !*name)
        return stored;
    const int wideLength = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    if (wideLength <= 0)
        return stored;  // no UTF-8 support on this system: the stored bytes
    THeapBlock<wchar_t> wide = AllocBlock<wchar_t>(static_cast<std::size_t>(wideLength));
    if (!wide)
        return nullptr;
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.get(), wideLength);
    const int ansiLength = WideCharToMultiByte(CP_ACP, 0, wide.get(), -1, nullptr, 0, nullptr, nullptr);
    if (ansiLength <= 0)
        return stored;
    THeapBlock<char> ansi = AllocBlock<char>(static_cast<std::size_t>(ansiLength));
    if (ansi)
        WideCharToMultiByte(CP_ACP, 0, wide.get(), -1, ansi.get(), ansiLength, nullptr, nullptr);
    return ansi;
}

class TCabinetWalk {
public:
    TCabinetWalk(const TPackage& package, TUnpackNotify notify, TUnpackReadFilter filter)
        : Package_(package), Notify_(notify), Io_(package.Scrambled, notify, filter)
    {
        // Files before the one that goes on share its last block, and decompressors
        // read ahead: the next cabinet is joined when that block is first read.
        Io_.SetContinuedBlockHandler(&TCabinetWalk::ContinuedBlock, this);
    }
    TCabinetWalk(const TCabinetWalk&) = delete;
    TCabinetWalk& operator=(const TCabinetWalk&) = delete;

    ~TCabinetWalk()
    {
        if (Cabd_) {
            if (First_)
                Cabd_->close(Cabd_, First_);  // with every cabinet appended to it
            mspack_destroy_cab_decompressor(Cabd_);
        }
        for (std::size_t i = 0; i < Paths_.Count(); ++i)
            std::free(Paths_[i]);
    }

    bool Run();

private:
    enum TStep { stContinue, stStop, stFail };

    static void ContinuedBlock(void* walk, const char* cabinet);
    bool NeedsNextCabinet(const mscabd_file* file);
    bool AppendNextCabinet();
    TStep Extract(mscabd_file* file);
    // Opens the cabinet at `path`, which the walk keeps from then on.
    mscabd_cabinet* OpenCabinet(THeapBlock<char> path);

    const TPackage& Package_;
    TUnpackNotify Notify_;
    TCabinetIo Io_;
    mscab_decompressor* Cabd_ = nullptr;
    mscabd_cabinet* First_ = nullptr;
    mscabd_cabinet* Last_ = nullptr;
    THeapList<char> Paths_;  // libmspack keeps pointers to the cabinet names
    const char* Folder_ = "";  // of the last cabinet, with trailing backslash
    std::size_t FolderLength_ = 0;
    THeapList<const mscabd_folder> Continuing_;  // folders whose continued files have begun
};

void TCabinetWalk::ContinuedBlock(void* walk, const char* cabinet)
{
    auto& self = *static_cast<TCabinetWalk*>(walk);
    if (self.Last_ && self.Last_->nextname && std::strcmp(cabinet, self.Last_->filename) == 0)
        self.AppendNextCabinet();
}

mscabd_cabinet* TCabinetWalk::OpenCabinet(THeapBlock<char> path)
{
    if (!path || !Paths_.Add(path.get()))
        return nullptr;
    return Cabd_->open(Cabd_, path.release());
}

bool TCabinetWalk::Run()
{
    Cabd_ = mspack_create_cab_decompressor(Io_.System());
    if (!Cabd_)
        return false;
    // One progress notification per cabinet block's worth, whatever the method.
    Cabd_->set_param(Cabd_, MSCABD_PARAM_DECOMPBUF, 32768);

    First_ = OpenCabinet(CopyText(Package_.Path.get(), std::strlen(Package_.Path.get())));
    if (!First_)
        return false;
    Last_ = First_;
    Folder_ = First_->filename;
    FolderLength_ = FolderLength(Folder_);

    for (mscabd_file* file = First_->files; file;) {
        while (NeedsNextCabinet(file))
            if (!AppendNextCabinet())
                return false;
        switch (Extract(file)) {
        case stStop:
            return true;
        case stFail:
            return false;
        case stContinue:
            break;
        }
        // Appending may bring no new files when all it adds is a continuation.
        while (!file->next && Last_->nextname)
            if (!AppendNextCabinet())
                return false;
        file = file->next;
    }
    return true;
}

// libmspack marks the first file of a folder that goes on in the next
// cabinet; that file and those after it in the folder need that cabinet before
// libmspack will extract them.
bool TCabinetWalk::NeedsNextCabinet(const mscabd_file* file)
{
    const auto* folder = reinterpret_cast<const mscabd_folder_p*>(file->folder);
    if (!folder || !folder->merge_next || !Last_->nextname)
        return false;
    if (file == folder->merge_next) {
        Continuing_.Add(file->folder);  // out of memory, the later files fail to extract
        return true;
    }
    return Continuing_.Contains(file->folder);
}

bool TCabinetWalk::AppendNextCabinet()
{
    TUnpackCabinetRecord record{};
    record.Name = Last_->nextname;
    PutText(record.Folder, Folder_, FolderLength_);
    if (Notify_(nkNextCabinet, &record) != uaFound)
        return false;
    record.Folder[UnpackPathSize - 1] = '\0';
    std::size_t folderLength = std::strlen(record.Folder);
    const bool separated = folderLength == 0 || record.Folder[folderLength - 1] == '\\'
                           || record.Folder[folderLength - 1] == '/';
    const std::size_t nameLength = std::strlen(Last_->nextname);
    THeapBlock<char> path = AllocBlock<char>(folderLength + 1 + nameLength + 1);
    if (!path)
        return false;
    std::memcpy(path.get(), record.Folder, folderLength);
    if (!separated)
        path.get()[folderLength++] = '\\';
    std::memcpy(path.get() + folderLength, Last_->nextname, nameLength + 1);

    const char* opened = path.get();
    mscabd_cabinet* next = OpenCabinet(std::move(path));
    if (!next)
        return false;
    // A set numbers its cabinets upwards under one id. Anything else, such as
    // a cabinet naming itself as its successor, would make the walk endless.
    if (next->set_id != Last_->set_id || next->set_index <= Last_->set_index
        || Cabd_->append(Cabd_, Last_, next) != MSPACK_ERR_OK) {
        Cabd_->close(Cabd_, next);
        return false;
    }
    Last_ = next;
    Folder_ = opened;
    FolderLength_ = folderLength;
    return true;
}

TCabinetWalk::TStep TCabinetWalk::Extract(mscabd_file* file)
{
    const THeapBlock<char> name = EntryName(*file);
    if (!name)
        return stFail;
    TUnpackFileRecord record{};
    record.Name = name.get();
    record.Size = file->length;
    record.DateTime = DosDateTime(*file);
    record.Attributes = static_cast<uint32_t>(file->attribs);

    const int32_t answer = Notify_(nkBeforeFile, &record);
    if (answer == uaStop)
        return stStop;
    record.Destination[UnpackPathSize - 1] = '\0';
    if (answer != uaExtract || record.Destination[0] == '\0')
        return stContinue;
    char destination[UnpackPathSize];
    std::memcpy(destination, record.Destination, UnpackPathSize);
    const DWORD applied = static_cast<DWORD>(file->attribs) & UnpackAppliedAttributes;
    const DWORD attributes = applied ? applied : FILE_ATTRIBUTE_NORMAL;

    Io_.BeginOutput({name.get(), destination, file->length, record.DateTime, attributes});
    const int error = Cabd_->extract(Cabd_, file, destination);
    const bool created = Io_.EndOutput();
    if (error != MSPACK_ERR_OK || Io_.StopRequested()) {
        // What did not come out whole does not stay under the caller's name.
        if (created)
            DeleteFileA(destination);
        return Io_.StopRequested() ? stStop : stFail;
    }
    if (!Io_.AttributesInPlace())
        SetFileAttributesA(destination, attributes);

    std::memcpy(record.Destination, destination, UnpackPathSize);
    return Notify_(nkAfterFile, &record) == uaStop ? stStop : stContinue;
}

bool HasCabinet(const TPackage& package)
{
    const HANDLE file = CreateFileA(package.Path.get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    uint32_t start = 0;
    const bool found = FindCabinetStart(file, package.Scrambled, start);
    CloseHandle(file);
    return found;
}

}  // namespace

extern "C" {

int32_t __stdcall Open(const char* path, int32_t scrambled)
{
    CurrentPackage.Path.reset();
    if (!path)
        return 0;
    CurrentPackage.Path = FullPath(path);
    CurrentPackage.Scrambled = scrambled != 0;
    return CurrentPackage.Path && HasCabinet(CurrentPackage) ? 1 : 0;
}

int32_t __stdcall Enumerate(TUnpackNotify notify, TUnpackReadFilter filter)
{
    int selftest = MSPACK_ERR_OK;
    MSPACK_SYS_SELFTEST(selftest);
    if (!CurrentPackage.Path || !notify || selftest != MSPACK_ERR_OK)
        return 0;
    TCabinetWalk walk(CurrentPackage, notify, filter);
    return walk.Run() ? 1 : 0;
}

void __stdcall Close()
{
    CurrentPackage.Path.reset();
}

}  // extern "C"

// unpack.dll: the cabinet component. Open names the package file, Enumerate
// walks its cabinet (and the continuation cabinets the caller finds) with
// libmspack, Close forgets the package. One package, one walk at a time.
#include <windows.h>

#include <mspack.h>
#include <cab.h>  // libmspack's folder internals: which files continue in the next cabinet

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "CabinetIo.h"
#include "UnpackInterface.h"

namespace {

struct TPackage {
    std::string Path;
    bool Scrambled = false;
};

std::unique_ptr<TPackage> CurrentPackage;

std::string FullPath(const char* path)
{
    char full[MAX_PATH];
    char* namePart = nullptr;
    const DWORD length = GetFullPathNameA(path, MAX_PATH, full, &namePart);
    return length > 0 && length < MAX_PATH ? std::string(full, length) : std::string(path);
}

// With trailing separator; empty for a bare name.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void CopyText(char* buffer, const std::string& text)
{
    const std::size_t length = std::min(text.size(), UnpackPathSize - 1);
    std::memcpy(buffer, text.data(), length);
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

// Names flagged as UTF-8 are handed out in the system code page like all text.
std::string EntryName(const mscabd_file& file)
{
    std::string name = file.filename ? file.filename : "";
    if (!(file.attribs & MSCAB_ATTRIB_UTF_NAME) || name.empty())
        return name;
    const int wideLength = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
    if (wideLength <= 0)
        return name;  // no UTF-8 support on this system: the stored bytes
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), wideLength);
    const int ansiLength = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (ansiLength <= 0)
        return name;
    std::string ansi(static_cast<std::size_t>(ansiLength), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), ansiLength, nullptr, nullptr);
    ansi.resize(std::strlen(ansi.c_str()));
    return ansi;
}

class TCabinetWalk {
public:
    TCabinetWalk(const TPackage& package, TUnpackNotify notify, TUnpackReadFilter filter)
        : Package_(package), Notify_(notify), Io_(package.Scrambled, notify, filter)
    {
        // Files before the one that goes on share its last block, and decompressors
        // read ahead: the next cabinet is joined when that block is first read.
        Io_.OnContinuedBlock = [this](const char* cabinet) {
            if (Last_ && Last_->nextname && std::strcmp(cabinet, Last_->filename) == 0)
                AppendNextCabinet();
        };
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
    }

    bool Run();

private:
    enum TStep { stContinue, stStop, stFail };

    bool NeedsNextCabinet(const mscabd_file* file);
    bool AppendNextCabinet();
    TStep Extract(mscabd_file* file);

    const TPackage& Package_;
    TUnpackNotify Notify_;
    TCabinetIo Io_;
    mscab_decompressor* Cabd_ = nullptr;
    mscabd_cabinet* First_ = nullptr;
    mscabd_cabinet* Last_ = nullptr;
    std::list<std::string> Paths_;  // libmspack keeps pointers to the cabinet names
    std::string Folder_;            // of the last cabinet, with trailing backslash
    std::set<const mscabd_folder*> Continuing_;  // folders whose continued files have begun
};

bool TCabinetWalk::Run()
{
    Cabd_ = mspack_create_cab_decompressor(Io_.System());
    if (!Cabd_)
        return false;
    // One progress notification per cabinet block's worth, whatever the method.
    Cabd_->set_param(Cabd_, MSCABD_PARAM_DECOMPBUF, 32768);

    Paths_.push_back(Package_.Path);
    First_ = Cabd_->open(Cabd_, Paths_.back().c_str());
    if (!First_)
        return false;
    Last_ = First_;
    Folder_ = FolderOf(Package_.Path);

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
        Continuing_.insert(file->folder);
        return true;
    }
    return Continuing_.count(file->folder) != 0;
}

bool TCabinetWalk::AppendNextCabinet()
{
    TUnpackCabinetRecord record{};
    record.Name = Last_->nextname;
    CopyText(record.Folder, Folder_);
    if (Notify_(nkNextCabinet, &record) != uaFound)
        return false;
    record.Folder[UnpackPathSize - 1] = '\0';
    std::string folder = record.Folder;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        folder += '\\';

    Paths_.push_back(folder + Last_->nextname);
    mscabd_cabinet* next = Cabd_->open(Cabd_, Paths_.back().c_str());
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
    Folder_ = folder;
    return true;
}

TCabinetWalk::TStep TCabinetWalk::Extract(mscabd_file* file)
{
    const std::string name = EntryName(*file);
    TUnpackFileRecord record{};
    record.Name = name.c_str();
    record.Size = file->length;
    record.DateTime = DosDateTime(*file);
    record.Attributes = static_cast<uint32_t>(file->attribs);

    const int32_t answer = Notify_(nkBeforeFile, &record);
    if (answer == uaStop)
        return stStop;
    record.Destination[UnpackPathSize - 1] = '\0';
    if (answer != uaExtract || record.Destination[0] == '\0')
        return stContinue;
    const std::string destination = record.Destination;
    const DWORD applied = static_cast<DWORD>(file->attribs) & UnpackAppliedAttributes;
    const DWORD attributes = applied ? applied : FILE_ATTRIBUTE_NORMAL;

    Io_.BeginOutput({name.c_str(), destination.c_str(), file->length, record.DateTime, attributes});
    const int error = Cabd_->extract(Cabd_, file, destination.c_str());
    const bool created = Io_.EndOutput();
    if (error != MSPACK_ERR_OK || Io_.StopRequested()) {
        // What did not come out whole does not stay under the caller's name.
        if (created)
            DeleteFileA(destination.c_str());
        return Io_.StopRequested() ? stStop : stFail;
    }
    if (!Io_.AttributesInPlace())
        SetFileAttributesA(destination.c_str(), attributes);

    CopyText(record.Destination, destination);
    return Notify_(nkAfterFile, &record) == uaStop ? stStop : stContinue;
}

bool HasCabinet(const TPackage& package)
{
    const HANDLE file = CreateFileA(package.Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    uint32_t start = 0;
    const bool found = FindCabinetStart(file, package.Scrambled, start);
    CloseHandle(file);
    return found;
}

}  // namespace

// Nothing may escape into the caller: its runtime is not ours.
extern "C" {

int32_t __stdcall Open(const char* path, int32_t scrambled)
{
    try {
        CurrentPackage.reset();
        if (!path)
            return 0;
        auto package = std::make_unique<TPackage>();
        package->Path = FullPath(path);
        package->Scrambled = scrambled != 0;
        CurrentPackage = std::move(package);
        return HasCabinet(*CurrentPackage) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t __stdcall Enumerate(TUnpackNotify notify, TUnpackReadFilter filter)
{
    try {
        int selftest = MSPACK_ERR_OK;
        MSPACK_SYS_SELFTEST(selftest);
        if (!CurrentPackage || !notify || selftest != MSPACK_ERR_OK)
            return 0;
        TCabinetWalk walk(*CurrentPackage, notify, filter);
        return walk.Run() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void __stdcall Close()
{
    CurrentPackage.reset();
}

}  // extern "C"

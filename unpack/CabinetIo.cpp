#include "CabinetIo.h"

#include "CabinetHeader.h"
#include "HeapBlock.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int DataHeaderSize = 8;  // checksum, compressed size, uncompressed size
constexpr int DataUncompressedSize = 6;
constexpr DWORD InputBufferSize = 64 * 1024;

uint32_t Min(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void Descramble(void* data, DWORD count)
{
    auto* p = static_cast<uint8_t*>(data);
    for (DWORD i = 0; i < count; ++i)
        p[i] ^= UnpackScrambleKey;
}

bool SetPosition(HANDLE handle, int64_t position)
{
    LONG high = static_cast<LONG>(position >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle, static_cast<LONG>(position & 0xFFFFFFFF), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

// Opens `name` for writing over whatever is there; invalid for a read-only file, which
// stays as it is even for a caller whose rights would let it through (Wine run as root
// does).
HANDLE CreateReplacing(const char* name)
{
    const DWORD existing = GetFileAttributesA(name);
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY))
        return INVALID_HANDLE_VALUE;
    // Replacing a hidden or system file needs those same bits, or Windows refuses.
    DWORD attributes = existing == INVALID_FILE_ATTRIBUTES
                           ? 0 : existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (!attributes)
        attributes = FILE_ATTRIBUTE_NORMAL;
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, attributes, nullptr);
}

}  // namespace

bool FindCabinetStart(HANDLE file, bool scrambled, uint32_t& start)
{
    // Read in chunks: a further package starts with its cabinet, and only the main
    // package has a program in front. Each chunk overlaps the next by a header, so
    // a header may run past the window; only the signature has to be inside.
    constexpr uint32_t ChunkSize = 64 * 1024;
    constexpr DWORD ReadSize = ChunkSize + CabinetHeaderSize;
    const THeapBlock<uint8_t> block = AllocBlock<uint8_t>(ReadSize);
    uint8_t* const chunk = block.get();
    if (!chunk)
        return false;
    for (uint32_t base = 0; base < UnpackSignatureWindow; base += ChunkSize) {
        DWORD got = 0;
        if (!SetPosition(file, base) || !ReadFile(file, chunk, ReadSize, &got, nullptr))
            return false;
        if (scrambled)
            Descramble(chunk, got);
        const uint32_t end = Min(Min(got, ChunkSize), UnpackSignatureWindow - base);
        for (uint32_t p = 0; p < end; ++p) {
            // A setup program in front is megabytes long: only an "M" can start a signature.
            const auto* candidate = static_cast<const uint8_t*>(std::memchr(&chunk[p], 'M', end - p));
            if (!candidate)
                break;
            p = static_cast<uint32_t>(candidate - chunk);
            if (p + 4 > got || base + p + 4 > UnpackSignatureWindow)
                break;
            if (IsCabinetStart(&chunk[p], got - p)) {
                start = base + p;
                return true;
            }
        }
        if (got < ReadSize)
            return false;  // end of file
    }
    return false;
}

struct TCabinetIo::TFile {
    enum TBlockPart { bpHeader, bpPayload };

    HANDLE Handle = INVALID_HANDLE_VALUE;
    TCabinetIo* Owner = nullptr;
    bool Output = false;
    // Cabinet input.
    const char* Name = nullptr;  // libmspack's, kept while the cabinet is open
    uint32_t Start = 0;
    bool Blocks = false;  // reads alternate between data-block headers and payloads
    TBlockPart Expected = bpHeader;
    uint32_t PayloadSize = 0;
    // libmspack reads a cabinet in small pieces (8-byte block headers, names that it
    // reads ahead and seeks back over), so input comes through a buffer: the file's
    // bytes from BufferStart on, descrambled. The handle stands at its end.
    THeapBlock<uint8_t> Buffer;
    int64_t BufferStart = 0;
    uint32_t BufferLength = 0;
    uint32_t BufferPos = 0;
    // Output.
    uint32_t Written = 0;

    int64_t Position() const { return BufferStart + BufferPos; }
    bool Refill();
    bool MoveTo(int64_t position);
};

bool TCabinetIo::TFile::Refill()
{
    BufferStart += BufferLength;
    BufferLength = BufferPos = 0;
    DWORD got = 0;
    if (!ReadFile(Handle, Buffer.get(), InputBufferSize, &got, nullptr))
        return false;
    if (Owner->Scrambled_)
        Descramble(Buffer.get(), got);
    BufferLength = got;
    return true;
}

bool TCabinetIo::TFile::MoveTo(int64_t position)
{
    if (position >= BufferStart && position <= BufferStart + BufferLength) {
        BufferPos = static_cast<uint32_t>(position - BufferStart);
        return true;
    }
    if (!SetPosition(Handle, position))
        return false;
    BufferStart = position;
    BufferLength = BufferPos = 0;
    return true;
}

TCabinetIo::TCabinetIo(bool scrambled, TUnpackNotify notify, TUnpackReadFilter filter)
    : Scrambled_(scrambled), Notify_(notify), Filter_(filter)
{
    System_.Base.open = &TCabinetIo::Open;
    System_.Base.close = &TCabinetIo::Close;
    System_.Base.read = &TCabinetIo::Read;
    System_.Base.write = &TCabinetIo::Write;
    System_.Base.seek = &TCabinetIo::Seek;
    System_.Base.tell = &TCabinetIo::Tell;
    System_.Base.message = &TCabinetIo::Message;
    System_.Base.alloc = &TCabinetIo::Alloc;
    System_.Base.free = &TCabinetIo::Free;
    System_.Base.copy = &TCabinetIo::Copy;
    System_.Base.null_ptr = nullptr;
    System_.Owner = this;
}

void TCabinetIo::BeginOutput(const TOutputFile& file)
{
    OutputFile_ = file;
    Output_ = &OutputFile_;
    OutputCreated_ = false;
    AttributesInPlace_ = false;
    StopRequested_ = false;
}

bool TCabinetIo::EndOutput()
{
    Output_ = nullptr;
    return OutputCreated_;
}

// libmspack opens files only through the system it was created with (its
// decompressors get a copy of it, but never open anything), so self leads
// back to the owner here.
mspack_file* TCabinetIo::Open(mspack_system* self, const char* name, int mode)
{
    TCabinetIo& io = *reinterpret_cast<TSystem*>(self)->Owner;
    if (!name)
        return nullptr;
    auto* file = NewObject<TFile>();
    if (!file)
        return nullptr;
    file->Owner = &io;

    if (mode == MSPACK_SYS_OPEN_READ) {
        file->Handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        file->Buffer = AllocBlock<uint8_t>(InputBufferSize);
        if (file->Handle != INVALID_HANDLE_VALUE && file->Buffer
            && FindCabinetStart(file->Handle, io.Scrambled_, file->Start) && SetPosition(file->Handle, file->Start)) {
            file->BufferStart = file->Start;
            file->Name = name;
            file->Blocks = io.Output_ != nullptr && !io.InContinuedBlock_;
            return reinterpret_cast<mspack_file*>(file);
        }
    } else if (mode == MSPACK_SYS_OPEN_WRITE && io.Output_) {
        // Most files are new. Making them so spares a look-up of a missing name (a
        // folder scan under Wine), and a new file is not truncated, which costs some
        // file systems a flush when it is closed. A new file gets the archive bit
        // whatever it is made with, and a read-only one could not be deleted should
        // the extraction fail: other attributes are set once the file is complete.
        const DWORD attributes = io.Output_->Attributes;
        const bool madeAsIs = (attributes & FILE_ATTRIBUTE_ARCHIVE) && !(attributes & FILE_ATTRIBUTE_READONLY);
        file->Handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                   madeAsIs ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
        io.AttributesInPlace_ = madeAsIs && file->Handle != INVALID_HANDLE_VALUE;
        if (file->Handle == INVALID_HANDLE_VALUE)
            file->Handle = CreateReplacing(name);
        if (file->Handle != INVALID_HANDLE_VALUE) {
            file->Output = true;
            io.OutputCreated_ = true;
            return reinterpret_cast<mspack_file*>(file);
        }
    }
    if (file->Handle != INVALID_HANDLE_VALUE)
        CloseHandle(file->Handle);
    DeleteObject(file);
    return nullptr;
}

void TCabinetIo::Close(mspack_file* handle)
{
    auto* file = reinterpret_cast<TFile*>(handle);
    if (!file)
        return;
    const TOutputFile* output = file->Owner->Output_;
    if (file->Output && output) {
        // Our packages carry UTC, so a file keeps its time whatever the zone.
        FILETIME utc;
        if (DosDateTimeToFileTime(HIWORD(output->DosDateTime), LOWORD(output->DosDateTime), &utc))
            SetFileTime(file->Handle, nullptr, nullptr, &utc);
    }
    CloseHandle(file->Handle);
    DeleteObject(file);
}

int TCabinetIo::Read(mspack_file* handle, void* buffer, int bytes)
{
    auto* file = reinterpret_cast<TFile*>(handle);
    if (!file || file->Output || bytes < 0)
        return -1;
    auto* target = static_cast<uint8_t*>(buffer);
    DWORD got = 0;
    while (got < static_cast<DWORD>(bytes)) {
        if (file->BufferPos == file->BufferLength) {
            if (!file->Refill())
                return -1;
            if (file->BufferLength == 0)
                break;  // end of file
        }
        const DWORD piece = Min(static_cast<DWORD>(bytes) - got, file->BufferLength - file->BufferPos);
        std::memcpy(target + got, file->Buffer.get() + file->BufferPos, piece);
        file->BufferPos += piece;
        got += piece;
    }
    if (file->Blocks)
        file->Owner->Passed(*file, buffer, bytes, got);
    return static_cast<int>(got);
}

// libmspack reads each data block as a header and then, in one read, its
// payload; that read goes through the filter.
void TCabinetIo::Passed(TFile& file, void* buffer, int requested, DWORD got)
{
    if (file.Expected == TFile::bpPayload) {
        file.Expected = TFile::bpHeader;
        if (static_cast<uint32_t>(requested) == file.PayloadSize && got == file.PayloadSize) {
            if (Filter_)
                Filter_(buffer, got);
            return;
        }
    }
    if (requested == DataHeaderSize && got == DataHeaderSize) {
        const auto* header = static_cast<const uint8_t*>(buffer);
        file.PayloadSize = Get16(header + 4);
        file.Expected = TFile::bpPayload;
        // Only the last piece of a block cut by a cabinet's end records its size.
        if (Get16(header + DataUncompressedSize) == 0 && ContinuedBlock_ && !InContinuedBlock_) {
            InContinuedBlock_ = true;
            ContinuedBlock_(ContinuedBlockContext_, file.Name);  // without the next cabinet, the read fails
            InContinuedBlock_ = false;
        }
    }
}

int TCabinetIo::Write(mspack_file* handle, void* buffer, int bytes)
{
    auto* file = reinterpret_cast<TFile*>(handle);
    if (!file || !file->Output || bytes < 0)
        return -1;
    if (bytes == 0)
        return 0;
    DWORD put = 0;
    if (!WriteFile(file->Handle, buffer, static_cast<DWORD>(bytes), &put, nullptr) || put != static_cast<DWORD>(bytes))
        return -1;
    file->Written += put;

    TCabinetIo& io = *file->Owner;
    if (io.Output_) {
        TUnpackProgressRecord record{};
        record.Name = io.Output_->Name;
        record.Destination = io.Output_->Destination;
        record.FileSize = io.Output_->Size;
        record.BlockBytes = put;
        record.BytesWritten = file->Written;
        record.Block = buffer;
        if (io.Notify_(nkProgress, &record) == uaStop) {
            // A failed write is how libmspack is made to let go of the file.
            io.StopRequested_ = true;
            return -1;
        }
    }
    return bytes;
}

// libmspack's cabinet decoder seeks and tells only in what it reads.
int TCabinetIo::Seek(mspack_file* handle, off_t offset, int mode)
{
    auto* file = reinterpret_cast<TFile*>(handle);
    if (!file || file->Output)
        return -1;
    int64_t base = 0;
    switch (mode) {
    case MSPACK_SYS_SEEK_START:
        base = file->Start;
        break;
    case MSPACK_SYS_SEEK_CUR:
        base = file->Position();
        break;
    case MSPACK_SYS_SEEK_END: {
        DWORD high = 0;
        const DWORD low = GetFileSize(file->Handle, &high);
        if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
            return -1;
        base = int64_t(high) << 32 | low;
        break;
    }
    default:
        return -1;
    }
    const int64_t target = base + offset;
    // Nothing before the cabinet is part of it.
    if (target < file->Start || !file->MoveTo(target))
        return -1;
    if (mode == MSPACK_SYS_SEEK_START)
        file->Expected = TFile::bpHeader;  // a folder's first block follows
    return 0;
}

off_t TCabinetIo::Tell(mspack_file* handle)
{
    auto* file = reinterpret_cast<TFile*>(handle);
    if (!file || file->Output)
        return -1;
    return static_cast<off_t>(file->Position() - file->Start);
}

void TCabinetIo::Message(mspack_file*, const char*, ...)
{
    // Warnings about odd but readable cabinets: nobody to show them to.
}

void* TCabinetIo::Alloc(mspack_system*, size_t bytes)
{
    return std::malloc(bytes);
}

void TCabinetIo::Free(void* block)
{
    std::free(block);
}

void TCabinetIo::Copy(void* source, void* target, size_t bytes)
{
    std::memmove(target, source, bytes);
}

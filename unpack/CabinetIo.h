// File access for libmspack inside the cabinet component. Cabinet files are
// read relative to their "MSCF" signature and descrambled on the way in; the
// data blocks of an extraction pass the caller's read filter, and one that goes
// on in the next cabinet is announced; the file being written reports every
// block and gets its date and time when it is closed, and a new one is made with
// its attributes where that gives the same file as setting them afterwards.
#pragma once

#include <windows.h>

#include <mspack.h>

#include <cstdint>

#include "UnpackInterface.h"

// Position of the first signature within the window that starts a plausible
// cabinet header, as seen after descrambling.
bool FindCabinetStart(HANDLE file, bool scrambled, uint32_t& start);

// The file that an extraction writes.
struct TOutputFile {
    const char* Name;
    const char* Destination;
    uint32_t Size;
    uint32_t DosDateTime;
    DWORD Attributes;  // that the complete file carries
};

class TCabinetIo {
public:
    TCabinetIo(bool scrambled, TUnpackNotify notify, TUnpackReadFilter filter);
    TCabinetIo(const TCabinetIo&) = delete;
    TCabinetIo& operator=(const TCabinetIo&) = delete;

    mspack_system* System() { return &System_.Base; }

    // Brackets one extraction. Only then may a file be written, and cabinet
    // files opened meanwhile are read block by block.
    void BeginOutput(const TOutputFile& file);
    // Whether the destination was created (and so holds our bytes).
    bool EndOutput();
    // Whether the file written last already carries its attributes.
    bool AttributesInPlace() const { return AttributesInPlace_; }
    // The caller answered "stop" to a progress notification.
    bool StopRequested() const { return StopRequested_; }

    // `handler` is called with `context` and the cabinet's file name when an
    // extraction reads a data block that goes on in the next cabinet, before
    // libmspack looks for that cabinet. Files opened meanwhile are read as plain files.
    using TContinuedBlockHandler = void (*)(void* context, const char* cabinet);
    void SetContinuedBlockHandler(TContinuedBlockHandler handler, void* context)
    {
        ContinuedBlock_ = handler;
        ContinuedBlockContext_ = context;
    }

private:
    struct TSystem {
        mspack_system Base;  // first: libmspack hands back its address
        TCabinetIo* Owner;
    };
    struct TFile;

    static mspack_file* Open(mspack_system* self, const char* name, int mode);
    static void Close(mspack_file* file);
    static int Read(mspack_file* file, void* buffer, int bytes);
    static int Write(mspack_file* file, void* buffer, int bytes);
    static int Seek(mspack_file* file, off_t offset, int mode);
    static off_t Tell(mspack_file* file);
    static void Message(mspack_file* file, const char* format, ...);
    static void* Alloc(mspack_system* self, size_t bytes);
    static void Free(void* block);
    static void Copy(void* source, void* target, size_t bytes);

    void Passed(TFile& file, void* buffer, int requested, DWORD got);

    TSystem System_;
    bool Scrambled_;
    TUnpackNotify Notify_;
    TUnpackReadFilter Filter_;
    const TOutputFile* Output_ = nullptr;
    TOutputFile OutputFile_{};
    bool OutputCreated_ = false;
    bool AttributesInPlace_ = false;
    bool StopRequested_ = false;
    bool InContinuedBlock_ = false;
    TContinuedBlockHandler ContinuedBlock_ = nullptr;
    void* ContinuedBlockContext_ = nullptr;
};

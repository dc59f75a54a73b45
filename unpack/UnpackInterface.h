// The calls and records between the setup engine and the cabinet component
// unpack.dll. Portable on purpose: no <windows.h>, so that any unit can
// include it. The component is a 32-bit DLL; the layouts are asserted for
// that target and stay consistent in pointer-size terms elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define TARVEX_UNPACK_CALL __stdcall
#else
#define TARVEX_UNPACK_CALL
#endif

// Export names, undecorated.
inline constexpr const char* UnpackOpenExport = "Open";
inline constexpr const char* UnpackEnumerateExport = "Enumerate";
inline constexpr const char* UnpackCloseExport = "Close";

// "scrambled" argument of Open.
inline constexpr int32_t UnpackScrambled = -1;
inline constexpr int32_t UnpackNotScrambled = 0;

// Every byte read from a scrambled package file is XORed with this key;
// the package builder must scramble with the same one.
inline constexpr uint8_t UnpackScrambleKey = 0x6B;

// The cabinet signature must lie wholly within this many leading bytes. The
// window covers the setup program in front of the main package with room to
// grow: a program larger than the window could never find its own package.
inline constexpr uint32_t UnpackSignatureWindow = 16 * 1024 * 1024;

inline constexpr std::size_t UnpackPathSize = 260;

// File attribute bits that are applied to extracted files: read-only,
// hidden, system, archive (the same values in cabinets and in Windows).
inline constexpr uint32_t UnpackAppliedAttributes = 0x01 | 0x02 | 0x04 | 0x20;

enum TUnpackNotifyKind : int32_t {
    nkBeforeFile = 1,   // record: TUnpackFileRecord, destination empty
    nkAfterFile = 2,    // record: TUnpackFileRecord, destination filled
    nkProgress = 3,     // record: TUnpackProgressRecord
    nkNextCabinet = 4,  // record: TUnpackCabinetRecord
};

enum TUnpackAnswer : int32_t {
    uaStop = -1,     // kinds 1-3: end the walk, successfully; kind 4: fail the walk
    uaSkip = 0,      // kind 1: leave the file out
    uaExtract = 1,   // kind 1: write the file to the destination
    uaContinue = 1,  // kinds 2, 3
    uaFound = 1,     // kind 4: the folder in the record holds the next cabinet
};

#pragma pack(push, 1)

// Kinds 1 and 2.
struct TUnpackFileRecord {
    const char* Name;       // path inside the cabinet, "\" separated
    uint32_t Size;
    uint32_t DateTime;      // DOS date in the high 16 bits, DOS time in the low 16; UTC
    uint32_t Attributes;    // the cabinet's attribute word as stored
    char Destination[UnpackPathSize];
};

// Kind 3, once for every block written to the destination.
struct TUnpackProgressRecord {
    const char* Name;
    const char* Destination;
    uint32_t FileSize;
    uint32_t BlockBytes;
    uint32_t BytesWritten;  // for this file, this block included
    const void* Block;
};

// Kind 4.
struct TUnpackCabinetRecord {
    const char* Name;                // file name of the next cabinet
    char Folder[UnpackPathSize];     // in: folder of the current cabinet; out: folder holding the next
};

#pragma pack(pop)

static_assert(offsetof(TUnpackFileRecord, Name) == 0);
static_assert(offsetof(TUnpackFileRecord, Size) == sizeof(void*));
static_assert(offsetof(TUnpackFileRecord, DateTime) == sizeof(void*) + 4);
static_assert(offsetof(TUnpackFileRecord, Attributes) == sizeof(void*) + 8);
static_assert(offsetof(TUnpackFileRecord, Destination) == sizeof(void*) + 12);
static_assert(sizeof(TUnpackFileRecord) == sizeof(void*) + 12 + UnpackPathSize);

static_assert(offsetof(TUnpackProgressRecord, Name) == 0);
static_assert(offsetof(TUnpackProgressRecord, Destination) == sizeof(void*));
static_assert(offsetof(TUnpackProgressRecord, FileSize) == 2 * sizeof(void*));
static_assert(offsetof(TUnpackProgressRecord, BlockBytes) == 2 * sizeof(void*) + 4);
static_assert(offsetof(TUnpackProgressRecord, BytesWritten) == 2 * sizeof(void*) + 8);
static_assert(offsetof(TUnpackProgressRecord, Block) == 2 * sizeof(void*) + 12);
static_assert(sizeof(TUnpackProgressRecord) == 3 * sizeof(void*) + 12);

static_assert(offsetof(TUnpackCabinetRecord, Name) == 0);
static_assert(offsetof(TUnpackCabinetRecord, Folder) == sizeof(void*));
static_assert(sizeof(TUnpackCabinetRecord) == sizeof(void*) + UnpackPathSize);

// The layouts the 32-bit engine and component agree on.
static_assert(sizeof(void*) != 4 || sizeof(TUnpackFileRecord) == 276);
static_assert(sizeof(void*) != 4 || sizeof(TUnpackProgressRecord) == 24);
static_assert(sizeof(void*) != 4 || sizeof(TUnpackCabinetRecord) == 264);

// Called by the component for each event; the answer as in TUnpackAnswer.
using TUnpackNotify = int32_t(TARVEX_UNPACK_CALL*)(int32_t kind, void* record);
// Called with each compressed data block just read, before decompression;
// may change the block in place.
using TUnpackReadFilter = void(TARVEX_UNPACK_CALL*)(void* block, uint32_t count);

// The exports. Open's result carries no meaning for callers.
using TUnpackOpen = int32_t(TARVEX_UNPACK_CALL*)(const char* path, int32_t scrambled);
using TUnpackEnumerate = int32_t(TARVEX_UNPACK_CALL*)(TUnpackNotify notify, TUnpackReadFilter filter);
using TUnpackClose = void(TARVEX_UNPACK_CALL*)();

/*
 * Tarvex setup plug-in interface.
 *
 * A user-interface plug-in is a 32-bit Windows DLL that the setup program loads from its
 * package. It exports "GetPluginInfo" and names its event entry in the PluginInfo record;
 * the setup program hands it a StartupInfo record with three service entries through which
 * the plug-in sends commands back. Every call across this boundary uses the standard
 * Windows calling convention, every record is packed, and every text is zero-terminated
 * single-byte text in the system code page. See docs/plugin-sdk.md.
 *
 * This header is C and C++ clean and is the one definition that the setup program itself
 * compiles against. Outside 32-bit Windows it offers the numbers and names alone, for
 * portable tools.
 */
#ifndef TARVEX_PLUGIN_H
#define TARVEX_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN64)
#error "Tarvex plug-ins are 32-bit Windows DLLs"
#endif

#ifdef _WIN32
#define TV_CALL __stdcall
#else
#define TV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version of this header; a plug-in that requires more is refused. */
#define TV_ENGINE_VERSION 0x30500
/* First field of PluginInfo and StartupInfo as the setup program fills it. */
#define TV_RECORD_MAGIC 0x10000
/* Length of the text fields of the records, zero included (MAX_PATH + 1). */
#define TV_TEXT_FIELD 261
/* Size of the folder buffer of EV_GETPACKAGE. */
#define TV_PACKAGE_FOLDER 260

/* Events: the setup program to the plug-ins. */
#define EV_SETSTARTUPINFO 1         /* p: const StartupInfo*              */
#define EV_LOAD 2                   /* non-zero answer: the plug-in declines */
#define EV_UNLOAD 3
#define EV_START 4
#define EV_FINISH 5                 /* p: 1 success, 0 failure             */
#define EV_SHOWDIALOGS 6            /* p: 0 before, 1 after installation; non-zero answer: the user left */
#define EV_LANGUAGECHANGED 7        /* p: language code text                */
#define EV_BEFOREINSTALL 8          /* non-zero answer: stop                */
#define EV_AFTERINSTALL 9
#define EV_BEFOREPROCESSITEMS 10    /* p: TV_ITEM_PARAM(kind); non-zero answer: the plug-in did the phase */
#define EV_AFTERPROCESSITEMS 11     /* p: TV_ITEM_PARAM(kind)               */
#define EV_BEFOREPROCESSITEM 12     /* p: TV_ITEM_PARAM(kind), q: item record; non-zero: skip the item */
#define EV_AFTERPROCESSITEM 13      /* p: TV_ITEM_PARAM(kind), q: item record */
#define EV_PROCESSITEM 14           /* p: 1 when the file is skipped, q: TvFileRecord* */
#define EV_FILEINSTALLPROGRESS 15   /* p: percent of the file, q: percent of all */
#define EV_FEATURESTATECHANGED 16   /* p: feature ID text, q: new state     */
#define EV_INSTALLTYPECHANGED 17    /* p: install type ID text              */
#define EV_VERSIONCONFLICT 18       /* p: target path; answer 1..4          */
#define EV_GETPACKAGE 19            /* p: package file name, q: char[TV_PACKAGE_FOLDER]; non-zero: look there */
#define EV_CHECKLAUNCHCONDITIONS 20 /* non-zero answer: objection, the run ends */
#define EV_CALCFUNCTION 21          /* p: TvCalcFunctionCall*; answer: result text */
#define EV_QUERYREBOOT 22
#define EV_ABORTINSTALL 23

/* Commands: the plug-ins to the setup program (SendCommand). */
#define CM_ABORTINSTALL 256
#define CM_SUSPENDINSTALL 257
#define CM_RESUMEINSTALL 258
#define CM_PARSETEXT 259            /* p: text, q: buffer; size protocol    */
#define CM_GETLANGUAGE 260          /* p: code or "", q: buffer; TvLanguageBlock */
#define CM_SETLANGUAGE 261          /* p: code                              */
#define CM_GETVARIABLE 262          /* p: name, q: buffer; size protocol    */
#define CM_SETVARIABLE 263          /* p: name, q: value                    */
#define CM_GETFEATURE 264           /* p: feature ID or "", q: buffer; TvFeatureBlock */
#define CM_GETFEATURESTATE 265      /* p: feature ID; answer: state         */
#define CM_SETFEATURESTATE 266      /* p: feature ID, q: 1 select; answer 0 or -1 */
#define CM_GETINSTALLTYPE 267       /* p: install type ID or "", q: buffer; TvInstallTypeBlock */
#define CM_SETINSTALLTYPE 268       /* p: install type ID; answer 0 or -1   */
#define CM_GETPCPARAM 270           /* p: TvConfigParamRequest*, q: buffer  */
#define CM_GETPCGROUPNAMES 271      /* p: buffer                            */
#define CM_GETPCPARAMNAMES 272      /* p: group name, q: buffer             */
#define CM_GETPCCUSTOMCONFIG 273    /* p: buffer                            */
#define CM_CALCEXPRESSION 274       /* p: expression, q: context; answer: text from CM_ALLOCMEM */
#define CM_CALCBOOLEXPRESSION 275   /* p: expression, q: context; answer 1 or 0 */
#define CM_REGISTERFUNCTION 276     /* p: function name, q: parameter count; answer: ID */
#define CM_ALLOCMEM 277             /* p: size; answer: zero-filled memory  */
#define CM_FREEMEM 278              /* p: memory from CM_ALLOCMEM           */
#define CM_ADDLOGRECORD 279         /* p: section, q: "key=value"           */
#define CM_GETINSTALLICON 280       /* p: 0 large, other small; answer: HICON */
#define CM_CALCACTIONS 282          /* p: action script, q: extra; answer: text from CM_ALLOCMEM */

/* Names the setup program sends by name; numbers are handed out at run time. */
#define TV_NAME_GETACTIVEWINDOW "CM_GETACTIVEWINDOW" /* answer: window to own error boxes */
#define TV_NAME_SHOWSTATUSTEXT "CM_SHOWSTATUSTEXT"   /* p: status text */
#define TV_NAME_HIDESTATUSTEXT "CM_HIDESTATUSTEXT"
/* Numbers of names registered at run time start here. */
#define TV_FIRST_REGISTERED_MESSAGE 4096

/* Item kinds: the high word of the first argument of the item events. */
#define TV_KIND_FILES 0
#define TV_KIND_REGISTRY 1
#define TV_KIND_INIFILES 2
#define TV_KIND_SHORTCUTS 3
#define TV_KIND_SERVERS 4
#define TV_KIND_FONTS 5
#define TV_KIND_APPLICATIONS 6
#define TV_ITEM_PARAM(kind) ((intptr_t)((uint32_t)(kind) << 16))
#define TV_ITEM_KIND(p) ((int)(((uint32_t)(p) >> 16) & 0xFFFF))

/* Feature states (CM_GETFEATURESTATE, EV_FEATURESTATECHANGED). */
#define TV_FEATURE_NOT_SELECTED 0
#define TV_FEATURE_SELECTED 1
#define TV_FEATURE_PARTIAL 2

/* Answers to EV_VERSIONCONFLICT, the question "the installed file is newer: keep it?". */
#define TV_CONFLICT_YES 1             /* keep the installed file                  */
#define TV_CONFLICT_NO 2              /* overwrite it                             */
#define TV_CONFLICT_YES_TO_ALL 3      /* keep this and every later newer file     */
#define TV_CONFLICT_NO_TO_ALL 4       /* overwrite this and every later one       */

#ifdef _WIN32

/* The plug-in's event entry: message number and name, two arguments, the answer. */
typedef intptr_t(TV_CALL* TvEventProc)(int32_t message, const char* name, intptr_t p, intptr_t q);
/* Service entries handed over in StartupInfo. `plugin` is the plug-in's own Number. */
typedef intptr_t(TV_CALL* TvRegisterMessageProc)(intptr_t unused, const char* name);
typedef intptr_t(TV_CALL* TvSendCommandProc)(int32_t plugin, int32_t command, intptr_t p, intptr_t q,
                                             int32_t all);
typedef intptr_t(TV_CALL* TvSendCommandByNameProc)(int32_t plugin, const char* name, intptr_t p,
                                                   intptr_t q, int32_t all);

#pragma pack(push, 1)

/* Filled by the plug-in's "GetPluginInfo". The setup program zero-fills it and sets
   Magic first; the fields it never reads are the plug-in's own. */
typedef struct PluginInfo {
  uint32_t Magic;                 /* TV_RECORD_MAGIC, set by the setup program */
  uint32_t PluginOwn1;
  uint32_t RequiredVersion;       /* at most TV_ENGINE_VERSION */
  char ID[TV_TEXT_FIELD];         /* the ID of the plug-in item in the package */
  char PluginOwn2[TV_TEXT_FIELD];
  uint8_t Refuse;                 /* non-zero: do not load me */
  uint8_t PluginOwn3[4623];
  TvEventProc EventProc;
} PluginInfo;

/* Passed with EV_SETSTARTUPINFO. */
typedef struct StartupInfo {
  uint32_t Magic;                 /* TV_RECORD_MAGIC */
  uint32_t EngineVersion;         /* TV_ENGINE_VERSION */
  int32_t Number;                 /* the plug-in's number in service calls */
  char ConfigFile[TV_TEXT_FIELD]; /* full path, or empty */
  TvRegisterMessageProc RegisterMessage;
  TvSendCommandProc SendCommand;
  TvSendCommandByNameProc SendCommandByName;
} StartupInfo;

/* The block that CM_GETLANGUAGE copies; the texts follow it in the same buffer. */
typedef struct TvLanguageBlock {
  const char* Code;
  const char* Name;
  const char* NextCode;           /* NULL for the last language */
} TvLanguageBlock;

/* The block that CM_GETFEATURE copies; the texts follow it. */
typedef struct TvFeatureBlock {
  const char* ID;
  const char* Name;
  const char* Description;
  int32_t Required;               /* -1 required, 0 not */
  const char* ParentID;           /* NULL at the top level */
  const char* NextID;             /* depth-first; NULL after the last */
} TvFeatureBlock;

/* The block that CM_GETINSTALLTYPE copies; the texts follow it. */
typedef struct TvInstallTypeBlock {
  const char* ID;
  const char* Name;
  const char* Description;
  int32_t Custom;                 /* -1 the custom install type, 0 not */
  const char* NextID;             /* NULL after the last */
} TvInstallTypeBlock;

/* CM_GETPCPARAM: p points to this. */
typedef struct TvConfigParamRequest {
  const char* Group;
  const char* Param;
  const char* Default;
} TvConfigParamRequest;

/* EV_CALCFUNCTION: p points to this. Name and the arguments follow it in the same block:
   the name, zero; each argument, zero; one more zero. Answer with a result text from
   CM_ALLOCMEM (the setup program frees it) or 0 for an empty result. */
typedef struct TvCalcFunctionCall {
  int32_t FunctionID;             /* the ID CM_REGISTERFUNCTION answered */
  const char* Name;               /* as registered */
  const char* FirstArgument;      /* the next one starts after its zero */
  int32_t ArgumentCount;          /* 0 when called without parentheses */
  intptr_t Context;
} TvCalcFunctionCall;

/* Item records: q of EV_BEFOREPROCESSITEM / EV_AFTERPROCESSITEM, by kind. Texts are
   expanded; a plug-in may read them during the call only. */
typedef struct TvFileRecord {     /* kind 0; also EV_PROCESSITEM */
  const char* Name;               /* entry name, then the full target path */
  uint32_t Size;
  uint32_t DosDateTime;
  uint32_t Attributes;
  int32_t Remove;
} TvFileRecord;

typedef struct TvRegistryRecord { /* kind 1 */
  const char* Key;
  const char* Param;
  const char* Value;
  int32_t ParamType;              /* 0 text, 1 number, 2 binary, 3 multi-string */
  int32_t Remove;
} TvRegistryRecord;

typedef struct TvIniRecord {      /* kind 2 */
  const char* IniFile;
  const char* Section;
  const char* Param;
  const char* Value;
  int32_t Remove;
} TvIniRecord;

typedef struct TvShortcutRecord { /* kind 3 */
  const char* Name;               /* without ".lnk" */
  const char* CmdLine;
  const char* Arg;
  const char* WorkDir;
  int32_t ShowCmd;                /* 0 normal, 1 minimised, 2 maximised */
  const char* IconFile;
  int32_t Icon;
  int32_t Hotkey;
  const char* Description;
  int32_t Remove;
} TvShortcutRecord;

typedef struct TvServerRecord {   /* kinds 4 (COM servers) and 5 (fonts) */
  const char* FileName;           /* the server file; the font's target path */
  int32_t Remove;                 /* always 0 */
} TvServerRecord;

typedef struct TvApplicationRecord { /* kind 6 */
  const char* CmdLine;
  const char* Arg;
  const char* WorkDir;
  int32_t ShowCmd;                /* 0 normal, 1 minimised, 2 maximised, 3 hidden */
  const char* Msg;
  int32_t WhenStart;              /* 0 before, 1 after installation, 2 before, 3 after uninstallation, 4 before the dialogs */
} TvApplicationRecord;

#pragma pack(pop)

/* The plug-in's one export. */
typedef void(TV_CALL* TvGetPluginInfoProc)(PluginInfo* info);

#endif /* _WIN32 */

#ifdef __cplusplus
}
#endif

#ifdef _WIN32
/* The layout is the contract: checked wherever the header is compiled. */
#ifdef __cplusplus
#define TV_LAYOUT(cond, what) static_assert(cond, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TV_LAYOUT(cond, what) _Static_assert(cond, what)
#else
#define TV_LAYOUT_JOIN2(a, b) a##b
#define TV_LAYOUT_JOIN(a, b) TV_LAYOUT_JOIN2(a, b)
#define TV_LAYOUT(cond, what) typedef char TV_LAYOUT_JOIN(tv_layout_, __LINE__)[(cond) ? 1 : -1]
#endif

TV_LAYOUT(sizeof(void*) == 4 && sizeof(intptr_t) == 4, "32-bit only");
TV_LAYOUT(offsetof(PluginInfo, RequiredVersion) == 8, "PluginInfo.RequiredVersion");
TV_LAYOUT(offsetof(PluginInfo, ID) == 12, "PluginInfo.ID");
TV_LAYOUT(offsetof(PluginInfo, PluginOwn2) == 273, "PluginInfo.PluginOwn2");
TV_LAYOUT(offsetof(PluginInfo, Refuse) == 534, "PluginInfo.Refuse");
TV_LAYOUT(offsetof(PluginInfo, PluginOwn3) == 535, "PluginInfo.PluginOwn3");
TV_LAYOUT(offsetof(PluginInfo, EventProc) == 5158, "PluginInfo.EventProc");
TV_LAYOUT(sizeof(PluginInfo) == 5162, "PluginInfo size");
TV_LAYOUT(offsetof(StartupInfo, EngineVersion) == 4, "StartupInfo.EngineVersion");
TV_LAYOUT(offsetof(StartupInfo, Number) == 8, "StartupInfo.Number");
TV_LAYOUT(offsetof(StartupInfo, ConfigFile) == 12, "StartupInfo.ConfigFile");
TV_LAYOUT(offsetof(StartupInfo, RegisterMessage) == 273, "StartupInfo.RegisterMessage");
TV_LAYOUT(offsetof(StartupInfo, SendCommand) == 277, "StartupInfo.SendCommand");
TV_LAYOUT(offsetof(StartupInfo, SendCommandByName) == 281, "StartupInfo.SendCommandByName");
TV_LAYOUT(sizeof(StartupInfo) == 285, "StartupInfo size");
TV_LAYOUT(sizeof(TvLanguageBlock) == 12, "TvLanguageBlock size");
TV_LAYOUT(offsetof(TvFeatureBlock, Required) == 12, "TvFeatureBlock.Required");
TV_LAYOUT(sizeof(TvFeatureBlock) == 24, "TvFeatureBlock size");
TV_LAYOUT(offsetof(TvInstallTypeBlock, Custom) == 12, "TvInstallTypeBlock.Custom");
TV_LAYOUT(sizeof(TvInstallTypeBlock) == 20, "TvInstallTypeBlock size");
TV_LAYOUT(sizeof(TvConfigParamRequest) == 12, "TvConfigParamRequest size");
TV_LAYOUT(sizeof(TvCalcFunctionCall) == 20, "TvCalcFunctionCall size");
TV_LAYOUT(sizeof(TvFileRecord) == 20, "TvFileRecord size");
TV_LAYOUT(sizeof(TvRegistryRecord) == 20, "TvRegistryRecord size");
TV_LAYOUT(sizeof(TvIniRecord) == 20, "TvIniRecord size");
TV_LAYOUT(offsetof(TvShortcutRecord, ShowCmd) == 16, "TvShortcutRecord.ShowCmd");
TV_LAYOUT(sizeof(TvShortcutRecord) == 40, "TvShortcutRecord size");
TV_LAYOUT(sizeof(TvServerRecord) == 8, "TvServerRecord size");
TV_LAYOUT(offsetof(TvApplicationRecord, WhenStart) == 20, "TvApplicationRecord.WhenStart");
TV_LAYOUT(sizeof(TvApplicationRecord) == 24, "TvApplicationRecord size");
#endif /* _WIN32 */

#endif

// The plug-in host: loads the user-interface plug-ins of a package, hands them their
// start-up record, delivers events to them on the main thread and unloads them. Also the
// message store that names every message of the protocol, and the engine's texts from the
// active language file.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/KVClasses.h"
#include "lib/lvHandles.h"
#include "tarvex_plugin.h"

// Numbers and names of the protocol's messages; names compare ignoring case.
class TMsgStore {
public:
  TMsgStore();  // the fixed events and commands

  std::string NameOf(int32_t number) const;  // empty when none
  int32_t IdOf(const std::string& name) const;  // 0 when none
  // The name's number, a new one from 4096 on for a name seen the first time.
  int32_t RegisterName(const std::string& name);
  void AddName(int32_t number, const std::string& name);

  int32_t LastId = TV_FIRST_REGISTERED_MESSAGE - 1;

private:
  std::vector<std::pair<std::string, int32_t>> entries_;
};

struct TPlugin {
  std::string FileName;
  TModule Module;
  PluginInfo Info = {};
  std::string ConfigFile;
  const TkvPluginSimpleConfig* Config = nullptr;  // owned by the package's plug-in item
  const TXMLTag* CustomConfig = nullptr;          // likewise
  int32_t Number = 0;
  TkvPackage* Package = nullptr;
};

// The window message that carries an event raised on another thread to the main thread;
// its first parameter is a TEventRequest that the main thread frees.
constexpr UINT WM_PLUGINEVENT = 0x5911;

struct TEventRequest {
  int32_t Exclude;
  int32_t Message;
  intptr_t P;
  intptr_t Q;
  uint8_t All;
};
static_assert(sizeof(TEventRequest) == 20);

// The loaded plug-ins in load order, and the thread they are called on.
struct TPluginHost {
  std::vector<std::unique_ptr<TPlugin>> Plugins;
  std::atomic<bool> AnyLoaded{false};  // Plugins is not empty; read by other threads
  // Events to every plug-in whose answers nobody reads, raised on another thread and
  // waiting for the next trip to the main thread (see SendEventLater).
  std::vector<TEventRequest> LaterEvents;
  DWORD LaterEventsSent = 0;  // tick count of the last trip that took them
  TMsgStore Messages;
  DWORD MainThreadId = 0;
  HWND MainWindow = nullptr;  // receives WM_PLUGINEVENT
  TkvMainDatabase* Database = nullptr;
};
extern TPluginHost PluginHost;

// Records the calling thread as the one plug-ins are called on, the window that receives
// events from other threads, and the main database; from then on the engine's boxes
// belong to the window the plug-ins name as their active one.
void StartPluginHost(HWND mainWindow, TkvMainDatabase& database);

// An error box with its own caption, owned by the plug-ins' active window.
void ShowUIError(const std::string& caption, const std::string& text);

// Loads every plug-in item of `package`; false (after the box "Cannot load ... plug-in.")
// when an item has no library that loads as its plug-in.
bool LoadPackagePlugins(TkvPackage& package);
// True also when the plug-in is skipped (condition false, or it declines at EV_LOAD);
// false when the library is not a plug-in of this package.
bool LoadPlugin(TkvPackage& package, const std::string& dllPath);
void UnloadPlugin(size_t index);
void UnloadAll();  // last loaded first

// `message` to every plug-in whose number is not `exclude` (0 excludes none), in load
// order: with `all` to each and the last answer back, otherwise until the first non-zero
// answer. From another thread it goes through the main window and waits.
intptr_t SendEvent(int32_t exclude, int32_t message, intptr_t p, intptr_t q, bool all);
// An event to every plug-in whose answers nobody reads (progress): on the main thread at
// once; from another thread it travels, in order, with the next event that waits for its
// answer, or on its own once 50 ms have passed, so that a stream of them costs no trip to
// the main thread each.
void SendEventLater(int32_t message, intptr_t p, intptr_t q);
// Delivers the events still waiting: on the main thread, once the other thread has ended.
void DeliverLaterEvents();
// The name's number from the message store, then SendEvent to every plug-in.
intptr_t SendEventByName(const std::string& name, intptr_t p, intptr_t q, bool all);
// Calls one plug-in; a number without a name is never delivered (0).
intptr_t CallPlugin(TPlugin& plugin, int32_t message, intptr_t p, intptr_t q);
TPlugin* FindPlugin(int32_t number);
// The main window's handling of WM_PLUGINEVENT.
LRESULT DeliverEventRequest(WPARAM request);

// The active language file: "lng\<LangID>.lng" in the main package's folder.
std::string LanguageFilePath();
// The file of language `code`, which need not be the current one.
std::string LanguageFilePath(const std::string& code);
// Text `number` of the language file's "Strings", its variables expanded; empty when none.
std::string LanguageMessage(int number);
// The same with its "%s" filled by `value` (kept literal: no variable of it is expanded).
std::string LanguageMessage(int number, const std::string& value);
// The Windows character set of a language code (1, the default, when no locale has it).
int32_t CharsetOf(const std::string& code);

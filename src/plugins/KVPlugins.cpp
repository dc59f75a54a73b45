/*
 * Hosts the installer's plug-in DLLs. LoadPackagePlugins finds each package plug-in's DLL, and
 * LoadPlugin keeps in PluginHost.Plugins those that match an item, pass its condition and accept
 * EV_LOAD. Events reach the plug-ins through CallPlugin, which gives each EventProc the event
 * number together with its name from PluginHost.Messages. StartPluginHost must run first on the
 * main thread; until it records that thread and the main window, every call is handled on the
 * calling thread. After that, SendEvent from another thread travels to the main window as
 * WM_PLUGINEVENT with a heap TEventRequest that DeliverEventRequest frees, and SendEventLater
 * queues events in PluginHost.LaterEvents to send them in batches.
 */
#include "plugins/KVPlugins.h"

#include <cstring>

#include "database/KVServices.h"
#include "expr/EvaluatorSystem.h"
#include "lib/lvFileFind.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"
#include "plugins/PlugImpl.h"

// The single host state that every function here shares: loaded plug-ins, message names, main
// thread and window, and the queue of later events.
TPluginHost PluginHost;

namespace {

// Fixed events and commands with their names, seeded into every TMsgStore. An event number that is
// neither here nor registered by name has no name, and CallPlugin drops it.
const std::pair<int32_t, const char*> FixedMessages[] = {
    {EV_SETSTARTUPINFO, "EV_SETSTARTUPINFO"},
    {EV_LOAD, "EV_LOAD"},
    {EV_UNLOAD, "EV_UNLOAD"},
    {EV_START, "EV_START"},
    {EV_FINISH, "EV_FINISH"},
    {EV_SHOWDIALOGS, "EV_SHOWDIALOGS"},
    {EV_LANGUAGECHANGED, "EV_LANGUAGECHANGED"},
    {EV_BEFOREINSTALL, "EV_BEFOREINSTALL"},
    {EV_AFTERINSTALL, "EV_AFTERINSTALL"},
    {EV_BEFOREPROCESSITEMS, "EV_BEFOREPROCESSITEMS"},
    {EV_AFTERPROCESSITEMS, "EV_AFTERPROCESSITEMS"},
    {EV_BEFOREPROCESSITEM, "EV_BEFOREPROCESSITEM"},
    {EV_AFTERPROCESSITEM, "EV_AFTERPROCESSITEM"},
    {EV_PROCESSITEM, "EV_PROCESSITEM"},
    {EV_FILEINSTALLPROGRESS, "EV_FILEINSTALLPROGRESS"},
    {EV_FEATURESTATECHANGED, "EV_FEATURESTATECHANGED"},
    {EV_INSTALLTYPECHANGED, "EV_INSTALLTYPECHANGED"},
    {EV_VERSIONCONFLICT, "EV_VERSIONCONFLICT"},
    {EV_GETPACKAGE, "EV_GETPACKAGE"},
    {EV_CHECKLAUNCHCONDITIONS, "EV_CHECKLAUNCHCONDITIONS"},
    {EV_CALCFUNCTION, "EV_CALCFUNCTION"},
    {EV_QUERYREBOOT, "EV_QUERYREBOOT"},
    {EV_ABORTINSTALL, "EV_ABORTINSTALL"},
    {CM_ABORTINSTALL, "CM_ABORTINSTALL"},
    {CM_SUSPENDINSTALL, "CM_SUSPENDINSTALL"},
    {CM_RESUMEINSTALL, "CM_RESUMEINSTALL"},
    {CM_PARSETEXT, "CM_PARSETEXT"},
    {CM_GETLANGUAGE, "CM_GETLANGUAGE"},
    {CM_SETLANGUAGE, "CM_SETLANGUAGE"},
    {CM_GETVARIABLE, "CM_GETVARIABLE"},
    {CM_SETVARIABLE, "CM_SETVARIABLE"},
    {CM_GETFEATURE, "CM_GETFEATURE"},
    {CM_GETFEATURESTATE, "CM_GETFEATURESTATE"},
    {CM_SETFEATURESTATE, "CM_SETFEATURESTATE"},
    {CM_GETINSTALLTYPE, "CM_GETINSTALLTYPE"},
    {CM_SETINSTALLTYPE, "CM_SETINSTALLTYPE"},
    {CM_GETPCPARAM, "CM_GETPCPARAM"},
    {CM_GETPCGROUPNAMES, "CM_GETPCGROUPNAMES"},
    {CM_GETPCPARAMNAMES, "CM_GETPCPARAMNAMES"},
    {CM_GETPCCUSTOMCONFIG, "CM_GETPCCUSTOMCONFIG"},
    {CM_CALCEXPRESSION, "CM_CALCEXPRESSION"},
    {CM_CALCBOOLEXPRESSION, "CM_CALCBOOLEXPRESSION"},
    {CM_REGISTERFUNCTION, "CM_REGISTERFUNCTION"},
    {CM_ALLOCMEM, "CM_ALLOCMEM"},
    {CM_FREEMEM, "CM_FREEMEM"},
    {CM_ADDLOGRECORD, "CM_ADDLOGRECORD"},
    {CM_GETINSTALLICON, "CM_GETINSTALLICON"},
    {CM_CALCACTIONS, "CM_CALCACTIONS"},
};

// A plug-in without an ID never matches an item: an empty look-up would mean no item.
TkvPlugin* PluginItem(const TkvPackage& package, const char* id)
{
  if (!*id) return nullptr;
  // Null also when the entry with this ID is not a plug-in item.
  return dynamic_cast<TkvPlugin*>(package.Plugins->FindByID(id));
}

void CopyText(char (&field)[TV_TEXT_FIELD], const std::string& text)
{
  // Truncates to leave room for the terminating null: for an N-byte field, a text of N or more
  // bytes keeps its first N-1. An empty text gives an empty field.
  size_t length = std::min(text.size(), sizeof field - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// Matched by address; erasing the owning pointer destroys the plug-in record. A plug-in not in the
// list changes nothing.
void RemovePlugin(const TPlugin* plugin)
{
  auto& plugins = PluginHost.Plugins;
  for (auto it = plugins.begin(); it != plugins.end(); ++it) {
    if (it->get() == plugin) {
      plugins.erase(it);
      PluginHost.AnyLoaded = !plugins.empty();
      return;
    }
  }
}

}  // namespace

TMsgStore::TMsgStore()
{
  // The fixed names come first, so IdOf finds them before any name registered later.
  for (const auto& [number, name] : FixedMessages) AddName(number, name);
}

// Searches linearly and returns the first entry with the number; an unknown number gives an empty
// name.
std::string TMsgStore::NameOf(int32_t number) const
{
  for (const auto& [name, id] : entries_)
    if (id == number) return name;
  return "";
}

// Compares with SameName. A result of 0 means the name is unknown, so no name can usefully own
// number 0.
int32_t TMsgStore::IdOf(const std::string& name) const
{
  for (const auto& [entryName, id] : entries_)
    if (SameName(entryName, name)) return id;
  return 0;
}

// A known name returns its existing number; a new name takes the number after LastId. So the host
// and a plug-in that register the same name share one number.
int32_t TMsgStore::RegisterName(const std::string& name)
{
  if (int32_t id = IdOf(name)) return id;
  AddName(++LastId, name);
  return LastId;
}

void TMsgStore::AddName(int32_t number, const std::string& name)
{
  // Appends without a duplicate check; RegisterName makes that check.
  entries_.emplace_back(name, number);
}

void StartPluginHost(HWND mainWindow, TkvMainDatabase& database)
{
  // From now on OnOtherThread compares against this thread. Call it on the thread of mainWindow,
  // since events from other threads are sent to that window.
  PluginHost.MainThreadId = GetCurrentThreadId();
  PluginHost.MainWindow = mainWindow;
  PluginHost.Database = &database;
  // A plug-in that does not know the name leaves the box without an owner.
  SetActiveWindowHook(
      [] { return reinterpret_cast<HWND>(SendEventByName(TV_NAME_GETACTIVEWINDOW, 0, 0, false)); });
}

void ShowUIError(const std::string& caption, const std::string& text)
{
  // Centered and task-modal, as is every box opened through MessageBoxCentered.
  MessageBoxCentered(ActiveWindow(), caption, text, MB_OK | MB_ICONERROR);
}

bool LoadPackagePlugins(TkvPackage& package)
{
  // Each plug-in item i has its own folder: with TempPath "C:\T\", item 2 is searched in
  // "C:\T\plugins\2\*.dll".
  const std::string base = package.TempPath + "plugins";
  for (int i = 0; i < package.Plugins->Count(); ++i) {
    const TkvPlugin& item = *package.Plugins->Items(i);
    bool ok = false;
    // When DebugDll is set, that path is loaded directly instead of searching the package's
    // folder.
    if (!item.DebugDll.empty()) {
      ok = LoadPlugin(package, item.DebugDll);
    } else {
      TSearchRec entry;
      // A found entry gives 0. The search ends at the first DLL that loads, or when no more
      // entries match.
      for (DWORD found = FindFirstEntry(base + "\\" + std::to_string(i) + "\\*.dll", 0, FILE_ATTRIBUTE_DIRECTORY, entry);
           found == 0 && !ok; found = FindNextEntry(entry)) {
        ok = LoadPlugin(package, entry.FullPath);
      }
      FindCloseEntry(entry);
    }
    // Stops at the first item none of whose DLLs loads; plug-ins loaded before it stay loaded. A
    // plug-in skipped by its condition, or one that declines EV_LOAD, still counts as loaded here.
    if (!ok) {
      ShowUIError("Error", "Cannot load \"" + item.ID + "\" plug-in.");
      return false;
    }
  }
  return true;
}

bool LoadPlugin(TkvPackage& package, const std::string& dllPath)
{
  auto plugin = std::make_unique<TPlugin>();
  // Every false return below drops the unique_ptr, which destroys the record with its module
  // before it joins the list.
  plugin->Module.Reset(LoadLibraryA(dllPath.c_str()));
  if (!plugin->Module) return false;
  plugin->FileName = dllPath;
  // Numbers start at 1, so an exclude of 0 in SendEvent excludes nobody.
  plugin->Number = static_cast<int32_t>(PluginHost.Plugins.size()) + 1;
  plugin->Package = &package;
  auto getPluginInfo = reinterpret_cast<TvGetPluginInfoProc>(
      reinterpret_cast<void*>(GetProcAddress(plugin->Module.Get(), "GetPluginInfo")));
  if (!getPluginInfo) return false;

  // The magic is set before the call so the plug-in can recognise the record it fills.
  plugin->Info.Magic = TV_RECORD_MAGIC;
  getPluginInfo(&plugin->Info);
  // Terminated at its last byte, so an ID the plug-in left unterminated cannot run past the field.
  plugin->Info.ID[sizeof plugin->Info.ID - 1] = '\0';
  TkvPlugin* item = PluginItem(package, plugin->Info.ID);
  // Refused when it needs a newer engine, declines itself, or names no plug-in item of this
  // package.
  if (plugin->Info.RequiredVersion > TV_ENGINE_VERSION || plugin->Info.Refuse != 0 || !item) return false;

  plugin->Config = item->Config.get();
  plugin->CustomConfig = item->CustomConfig.get();
  // A false condition is not a failure: the plug-in is not kept, and true lets the package load
  // on.
  if (!IsConditionTrue(item)) return true;

  TPlugin& loaded = *PluginHost.Plugins.emplace_back(std::move(plugin));
  PluginHost.AnyLoaded = true;
  // The item's config file name becomes a path in the DLL's folder, and the item keeps that path
  // too.
  if (!item->ConfigFile.empty()) item->ConfigFile = ExtractFilePath(dllPath) + item->ConfigFile;
  loaded.ConfigFile = item->ConfigFile;

  StartupInfo startup = {};
  startup.Magic = TV_RECORD_MAGIC;
  startup.EngineVersion = TV_ENGINE_VERSION;
  startup.Number = loaded.Number;
  CopyText(startup.ConfigFile, loaded.ConfigFile);
  startup.RegisterMessage = ServiceRegisterMessage;
  startup.SendCommand = ServiceSendCommand;
  startup.SendCommandByName = ServiceSendCommandByName;
  // Sent before EV_LOAD so the plug-in knows its number and the host's callbacks when asked to
  // load; its answer is ignored.
  CallPlugin(loaded, EV_SETSTARTUPINFO, reinterpret_cast<intptr_t>(&startup), 0);

  // A non-zero answer declines: the plug-in leaves the list without EV_UNLOAD, yet the load still
  // counts as done.
  if (CallPlugin(loaded, EV_LOAD, 0, 0) != 0) {
    RemovePlugin(&loaded);
    return true;
  }
  // Tells the new plug-in the current language at once, with "ENU" when LangID is unset.
  const std::string language = GetVariable(PluginHost.Database, "LangID", "ENU");
  CallPlugin(loaded, EV_LANGUAGECHANGED, reinterpret_cast<intptr_t>(language.c_str()), 0);
  return true;
}

void UnloadPlugin(size_t index)
{
  auto& plugins = PluginHost.Plugins;
  if (index >= plugins.size()) return;
  // EV_UNLOAD is sent while the plug-in is still listed. An index past the end does nothing.
  CallPlugin(*plugins[index], EV_UNLOAD, 0, 0);
  plugins.erase(plugins.begin() + static_cast<ptrdiff_t>(index));
  PluginHost.AnyLoaded = !plugins.empty();
}

// Works from the last loaded to the first, so plug-ins unload in reverse order of loading.
void UnloadAll()
{
  while (!PluginHost.Plugins.empty()) UnloadPlugin(PluginHost.Plugins.size() - 1);
}

namespace {

// False before StartPluginHost, while MainThreadId is still 0.
bool OnOtherThread() { return PluginHost.MainThreadId != 0 && GetCurrentThreadId() != PluginHost.MainThreadId; }

// The trip to the main thread, which delivers the waiting events first; message 0 takes
// only them.
intptr_t SendToMainThread(const TEventRequest& event)
{
  // Stamped before the send, so SendEventLater measures its 50 ms from the latest trip, whatever
  // its kind.
  PluginHost.LaterEventsSent = GetTickCount();
  // Allocated on the heap because the main thread takes ownership and DeliverEventRequest frees
  // it. SendMessageA blocks until the main thread has answered.
  auto* request = new TEventRequest(event);
  return static_cast<intptr_t>(
      SendMessageA(PluginHost.MainWindow, WM_PLUGINEVENT, reinterpret_cast<WPARAM>(request), 0));
}

}  // namespace

void SendEventLater(int32_t message, intptr_t p, intptr_t q)
{
  // On the main thread the queue is emptied first, so this event reaches the plug-ins after those
  // queued before it.
  if (!OnOtherThread()) {
    DeliverLaterEvents();
    SendEvent(0, message, p, q, true);
    return;
  }
  // Without plug-ins nobody hears it, and the other thread's events only wait for a trip.
  if (!PluginHost.MainWindow || !PluginHost.AnyLoaded) return;
  // Queued for every plug-in, with none excluded.
  PluginHost.LaterEvents.push_back({0, message, p, q, 1});
  // Makes at most one trip per 50 ms. With the last trip at tick 1000, an event at 1030 only waits
  // in the queue; an event at 1060 triggers a trip that carries everything queued. The unsigned
  // subtraction stays correct when the tick count wraps.
  if (GetTickCount() - PluginHost.LaterEventsSent >= 50) SendToMainThread({0, 0, 0, 0, 1});
}

void DeliverLaterEvents()
{
  std::vector<TEventRequest> events;
  // The queue is swapped out first, so events queued during delivery wait for the next call
  // instead of changing the vector being walked.
  events.swap(PluginHost.LaterEvents);
  for (const TEventRequest& event : events) SendEvent(event.Exclude, event.Message, event.P, event.Q, true);
}

// With all false, the first non-zero answer ends the round and is returned. With all true, every
// plug-in except the excluded one is called and the last answer is returned.
intptr_t SendEvent(int32_t exclude, int32_t message, intptr_t p, intptr_t q, bool all)
{
  if (OnOtherThread()) {
    // No plug-in, no answer: the trip would cost more than the work it reports.
    if (!PluginHost.MainWindow || !PluginHost.AnyLoaded) return 0;
    return SendToMainThread({exclude, message, p, q, static_cast<uint8_t>(all)});
  }
  intptr_t answer = 0;
  // By index: a plug-in may unload during an event, the list must not be walked stale.
  for (size_t i = 0; i < PluginHost.Plugins.size(); ++i) {
    TPlugin& plugin = *PluginHost.Plugins[i];
    if (plugin.Number == exclude) continue;
    answer = CallPlugin(plugin, message, p, q);
    if (!all && answer != 0) break;
  }
  return answer;
}

intptr_t SendEventByName(const std::string& name, intptr_t p, intptr_t q, bool all)
{
  // Registering the name gives even a name no plug-in knows a number, so the event still reaches
  // every plug-in.
  return SendEvent(0, PluginHost.Messages.RegisterName(name), p, q, all);
}

intptr_t CallPlugin(TPlugin& plugin, int32_t message, intptr_t p, intptr_t q)
{
  // A number without a name is dropped with answer 0, so an unregistered event never reaches a
  // plug-in.
  const std::string name = PluginHost.Messages.NameOf(message);
  if (name.empty() || !plugin.Info.EventProc) return 0;
  return plugin.Info.EventProc(message, name.c_str(), p, q);
}

TPlugin* FindPlugin(int32_t number)
{
  // Searches linearly by plug-in number; null when no plug-in has it.
  for (const auto& plugin : PluginHost.Plugins)
    if (plugin->Number == number) return plugin.get();
  return nullptr;
}

LRESULT DeliverEventRequest(WPARAM request)
{
  // Owned from here, so the request is freed on every return path.
  std::unique_ptr<TEventRequest> owned(reinterpret_cast<TEventRequest*>(request));
  // The sender waits for this answer, so its waiting events cannot change meanwhile.
  DeliverLaterEvents();
  // Message 0 is the trip SendEventLater makes only to carry the queued events.
  if (owned->Message == 0) return 0;
  return static_cast<LRESULT>(SendEvent(owned->Exclude, owned->Message, owned->P, owned->Q, owned->All != 0));
}

std::string LanguageFilePath(const std::string& code)
{
  TkvMainDatabase* database = PluginHost.Database;
  // The first package is taken as the main one. Without a database or packages the path is
  // relative: code "DEU" gives "lng\DEU.lng".
  const TkvPackage* main = database && database->Packages->Count() > 0 ? database->Packages->Items(0) : nullptr;
  return (main ? main->TempPath : std::string()) + "lng\\" + code + ".lng";
}

std::string LanguageFilePath()
{
  return LanguageFilePath(GetVariable(PluginHost.Database, "LangID", "ENU"));
}

std::string LanguageMessage(int number)
{
  std::string text;
  // The text under the message's number in the [Strings] section of the current language's file,
  // with its variable references expanded.
  ReadIniString(LanguageFilePath(), "Strings", std::to_string(number), text);
  return ExpandVars(PluginHost.Database, text);
}

std::string LanguageMessage(int number, const std::string& value)
{
  std::string text;
  ReadIniString(LanguageFilePath(), "Strings", std::to_string(number), text);
  // Filled before the expansion, which would take the "%" of "%s" for the start of a
  // reference ending at a later one ("%s or newer ... %AppName%"); doubled, a "%" of the
  // value stays one.
  const size_t at = text.find("%s");
  // Only the first "%s" is filled.
  if (at != std::string::npos) text.replace(at, 2, ReplaceAll(value, "%", "%%"));
  return ExpandVars(PluginHost.Database, text);
}

namespace {

// EnumSystemLocalesA gives its callback no context, so the callback reaches the search through
// charsetSearch, which points at it only while CharsetOf runs.
struct TCharsetSearch {
  const std::string* Code;
  int32_t Charset;
  bool Found;
};
TCharsetSearch* charsetSearch = nullptr;

BOOL CALLBACK CharsetOfLocale(LPSTR localeText)
{
  // The locale arrives as hexadecimal text.
  const LCID locale = static_cast<LCID>(std::strtoul(localeText, nullptr, 16));
  char name[4] = {};
  // A locale without a three-letter language name is passed over; TRUE continues the enumeration.
  if (!GetLocaleInfoA(locale, LOCALE_SABBREVLANGNAME, name, sizeof name)) return TRUE;
  if (!SameTextAscii(name, *charsetSearch->Code)) return TRUE;
  charsetSearch->Found = true;
  char codePage[8] = {};
  CHARSETINFO info = {};
  // The locale's ANSI code page is turned into a character set. With TCI_SRCCODEPAGE,
  // TranslateCharsetInfo reads the code page from the pointer argument's value.
  if (GetLocaleInfoA(locale, LOCALE_IDEFAULTANSICODEPAGE, codePage, sizeof codePage) &&
      TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(std::strtoul(codePage, nullptr, 10))),
                           &info, TCI_SRCCODEPAGE))
    charsetSearch->Charset = static_cast<int32_t>(info.ciCharset);
  // FALSE ends the enumeration at the first matching locale, also when its character set could not
  // be found.
  return FALSE;
}

}  // namespace

int32_t CharsetOf(const std::string& code)
{
  // Starts at 1, GDI's DEFAULT_CHARSET, which is returned for an unknown code or a failed look-up.
  TCharsetSearch search{&code, 1, false};
  charsetSearch = &search;
  // Only installed locales are searched.
  EnumSystemLocalesA(CharsetOfLocale, LCID_INSTALLED);
  charsetSearch = nullptr;
  return search.Charset;
}

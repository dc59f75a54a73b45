/*
 * Looks up wizard texts by key. It tries the current language's .lng file, then the English file,
 * then the key itself. The result can then be replaced by the package's "Texts" configuration and
 * has its %variables% expanded. Each result is cached per key until LoadTexts switches the
 * language and empties the cache.
 */
#include "Texts.h"

#include <windows.h>

#include <map>

#include "Host.h"

namespace wizard {

namespace {

std::string language = "ENU";
std::map<std::string, std::string> cache;

std::string ReadFileText(const std::string& code, const std::string& key)
{
  const std::string file = PluginFolder() + "TarvexWizard." + code + ".lng";
  char value[4096] = "";
  // GetPrivateProfileStringA returns this default when the key is absent, which tells a missing
  // entry apart from a present but empty one.
  const char* const missing = "\x01";
  GetPrivateProfileStringA("Texts", key.c_str(), missing, value, sizeof value, file.c_str());
  return value;
}

}  // namespace

std::string PluginFolder()
{
  char path[MAX_PATH] = "";
  GetModuleFileNameA(Module, path, MAX_PATH);
  std::string folder = path;
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

void LoadTexts(const std::string& code)
{
  language = code.empty() ? "ENU" : code;
  cache.clear();
}

std::string Text(const std::string& key)
{
  const auto cached = cache.find(key);
  if (cached != cache.end()) return cached->second;
  std::string text = ReadFileText(language, key);
  if (text == "\x01") text = ReadFileText("ENU", key);
  if (text == "\x01") text = key;
  // The configured override gets the file's text as its fallback, so a package override wins over
  // both files.
  text = Host.Parse(Host.ConfigParam("Texts", key, text));
  cache[key] = text;
  return text;
}

}  // namespace wizard

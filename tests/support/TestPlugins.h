// The scriptable test plug-in (test_plugin.dll) in a test's own process: copies of it with
// their scripts, loaded through the real plug-in host, and the log they write.
#pragma once

#include <string>
#include <vector>

#include "database/KVClasses.h"

class TTestPlugins {
public:
  // `folder` (trailing backslash) holds the copies and the log.
  explicit TTestPlugins(const std::string& folder);
  ~TTestPlugins();  // unloads every plug-in
  TTestPlugins(const TTestPlugins&) = delete;
  TTestPlugins& operator=(const TTestPlugins&) = delete;

  // A copy `name`.dll in `folder`\`subFolder`\ with `script`; returns its path.
  std::string Copy(const std::string& subFolder, const std::string& name, const std::string& script);
  // A copy with the ID `id` and `script` after it, loaded as a plug-in of `package`, which
  // gains a plug-in item of that ID when it has none.
  void Load(TkvPackage& package, const std::string& id, const std::string& script = "");

  std::vector<std::string> Log() const;
  bool Logged(const std::string& line) const;
  // The events plug-in `id` received, each without "ID event ".
  std::vector<std::string> Events(const std::string& id) const;
  std::string LogPath() const { return folder_ + "events.log"; }

private:
  std::string folder_;
  int copies_ = 0;
};

// The folder of the test programs and their DLLs (from TARVEX_BIN).
std::string TestBinFolder();

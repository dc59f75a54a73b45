// The setup program as the wizard reaches it: the service entries of its StartupInfo, with
// the size protocol folded into plain calls.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "tarvex_plugin.h"

namespace wizard {

struct TLanguage {
  std::string Code, Name;
};
struct TFeature {
  std::string ID, Name, Description, ParentID;
  bool Required = false;
};
struct TInstallType {
  std::string ID, Name, Description;
  bool Custom = false;
};

class THost {
public:
  void Start(const StartupInfo& info) { info_ = info; }
  bool Started() const { return info_.SendCommand != nullptr; }

  intptr_t Command(int32_t command, intptr_t p = 0, intptr_t q = 0) const;
  std::string Variable(const std::string& name) const;
  void SetVariable(const std::string& name, const std::string& value) const;
  // The text with its %variables% expanded.
  std::string Parse(const std::string& text) const;
  // A parameter of the plug-in's configuration, else `fallback`.
  std::string ConfigParam(const std::string& group, const std::string& name, const std::string& fallback) const;
  bool Silent() const;
  // The value of an expression of the setup program's language; empty when it has none.
  std::string Evaluate(const std::string& expression) const;

  std::vector<TLanguage> Languages() const;
  std::string Language() const;  // the current one's code
  void SetLanguage(const std::string& code) const { Command(CM_SETLANGUAGE, reinterpret_cast<intptr_t>(code.c_str())); }
  std::vector<TFeature> Features() const;
  int FeatureState(const std::string& id) const;
  bool SetFeatureState(const std::string& id, bool selected) const;
  std::vector<TInstallType> InstallTypes() const;
  bool SetInstallType(const std::string& id) const;
  std::string ActiveInstallType() const { return Evaluate("ActiveInstallType"); }
  // Bytes that the feature's files need, its sub-features' included; -1 when unknown.
  long long FeatureSize(const std::string& id) const;
  void Abort() const { Command(CM_ABORTINSTALL); }

private:
  // Both calls of the size protocol for a command that fills a buffer in q.
  std::vector<char> Fetch(int32_t command, intptr_t p) const;
  StartupInfo info_ = {};
};

extern THost Host;
// The wizard's own DLL (its resources and files).
extern HINSTANCE Module;

}  // namespace wizard

#include "StandardParts.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "PackageProject.h"
#include "database/KVClasses.h"
#include "lib/lvStrUtils.h"

namespace fs = std::filesystem;

namespace {

// The element `name` under `parent`, added when there is none.
TXMLTag& ChildElement(TXMLTag& parent, const std::string& name)
{
  for (int i = 0; i < parent.Children().Count(); ++i) {
    TXMLTag* child = parent.Children()[i];
    if (child->Kind == xkElement && child->Name() == name) return *child;
  }
  auto child = std::make_unique<TXMLTag>();
  child->SetName(name);
  return *parent.Children().Add(std::move(child));
}

// The element of the main package, as the binding reads the project; added when the
// project declares none (the main package is implicit then).
TXMLTag& MainPackageTag(TXMLTag& root, const TkvPackages& packages)
{
  TXMLTag& list = ChildElement(root, "packages");
  int index = 0;
  for (int i = 0; i < list.Children().Count(); ++i) {
    TXMLTag* item = list.Children()[i];
    if (item->Kind != xkElement || item->Name() != "package") continue;
    if (index < packages.Count() && packages.Items(index)->Main) return *item;
    ++index;
  }
  auto package = std::make_unique<TXMLTag>();
  package->SetName("package");
  package->Attributes.push_back("main=1");
  return *list.Children().Add(std::move(package));
}

// The file `name` in the first of `folders` that holds it. Raises EProjectError, saying
// `why` it is packed and what `instead` can be done, when none does.
fs::path StandardFile(const std::vector<std::string>& folders, const char* name, const std::string& why,
                      const std::string& instead)
{
  for (const std::string& folder : folders) {
    std::error_code error;
    if (fs::is_regular_file(fs::path(folder) / name, error)) return fs::absolute(fs::path(folder) / name);
  }
  std::string searched;
  for (const std::string& folder : folders) searched += (searched.empty() ? "" : ", ") + folder;
  throw EProjectError(why + ", but " + name + " is not in " + searched +
                      " (the stub's folder and the -I folders); -I DIR adds a folder to look in, " + instead);
}

// Whether the project asks for an uninstaller: its variable Uninstall is true, as the setup
// program reads it (a number whose low byte is not 0).
bool UninstallerWanted(const TkvMainDatabase& project)
{
  for (int i = 0; i < project.Variables->Count(); ++i) {
    const TkvVariable& variable = *project.Variables->Items(i);
    if (SameTextAscii(variable.Name, "Uninstall") && (StrToIntDefault(Trim(variable.Value), 0) & 0xFF) != 0)
      return true;
  }
  return false;
}

}  // namespace

bool AddStandardWizard(TXMLTag& root, const std::vector<std::string>& folders)
{
  auto project = TXMLObject::Create<TkvMainDatabase>(nullptr);
  project->Assign(root);
  for (int i = 0; i < project->Packages->Count(); ++i) {
    const TkvPackage* package = project->Packages->Items(i);
    if (package->Main && package->Plugins->Count() != 0) return false;
  }

  const fs::path library = StandardFile(
      folders, StandardWizardLibrary, "the main package names no user-interface plug-in, so the standard wizard is packed",
      "--no-wizard builds a setup without dialogs");
  // Its texts in every language it comes with, so that it follows the package's languages.
  std::vector<std::string> languages;
  const std::string prefix = std::string(StandardWizardID) + ".";
  for (const fs::directory_entry& entry : fs::directory_iterator(library.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.starts_with(prefix) && name.ends_with(".lng"))
      languages.push_back(entry.path().string());
  }
  std::sort(languages.begin(), languages.end());
  std::string files;
  for (const std::string& language : languages) files += (files.empty() ? "" : ";") + language;

  auto plugin = std::make_unique<TXMLTag>();
  plugin->SetName("plugin");
  plugin->Attributes = {std::string("id=") + StandardWizardID, "from=" + library.string(), "files=" + files};
  ChildElement(MainPackageTag(root, *project->Packages), "plugins").Children().Add(std::move(plugin));
  return true;
}

bool AddStandardUninstaller(TXMLTag& root, const std::vector<std::string>& folders)
{
  auto project = TXMLObject::Create<TkvMainDatabase>(nullptr);
  project->Assign(root);
  if (!UninstallerWanted(*project)) return false;
  TXMLTag& package = MainPackageTag(root, *project->Packages);
  for (const std::string& attribute : package.Attributes)
    if (SameTextAscii(Trim(NamePart(attribute)), "uninstall")) return false;
  const fs::path program = StandardFile(
      folders, StandardUninstallerProgram, "the project sets the variable Uninstall, so the standard uninstaller is packed",
      "or the main package's uninstall attribute names an uninstaller of its own");
  package.Attributes.push_back("uninstall=" + program.string());
  return true;
}

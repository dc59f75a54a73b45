/*
 * Decides what a run installs. InitialSelection sets the starting install type and features for a
 * fresh, repair or resumed run, then adds the features named in the silent settings.
 * ResolvePackages marks the components that the selected features reference, or every component
 * whose condition holds when there are no features, and drops the rest. It then marks the packages
 * those components come from, and locates, unpacks and loads each further package. Finally it
 * replaces each component with its full definition from its package. Item 0 of the package list is
 * the main package.
 */
#include "engine/PackageSet.h"

#include <windows.h>

#include "database/KVSelection.h"
#include "database/KVServices.h"
#include "engine/Package.h"
#include "engine/Presetup.h"
#include "lib/lvFileUtils.h"
#include "plugins/KVPlugins.h"

namespace {

// The first install type that is default and enabled, else the first of the list.
const TkvInstallType& StartingInstallType(const TkvInstallTypes& installTypes)
{
  // A default type whose condition fails is passed over; the fallback needs a non-empty list,
  // which InitialSelection checks before calling.
  for (int i = 0; i < installTypes.Count(); ++i)
    if (const TkvInstallType* installType = installTypes.Items(i);
        installType->Default && IsConditionTrue(installType))
      return *installType;
  return *installTypes.Items(0);
}

void SelectTopLevelFeatures(TkvFeatures& features)
{
  // Select passes over disabled features.
  for (int i = 0; i < features.Count(); ++i) Select(*features.Items(i), true);
}

TkvInstallType* InstallTypeByID(const TkvInstallTypes& installTypes, const std::string& id)
{
  // An empty ID gives no active install type; so does a found item that is not an install type.
  return id.empty() ? nullptr : dynamic_cast<TkvInstallType*>(installTypes.FindByID(id));
}

void AddSilentFeatures(TkvMainDatabase& database, const TkvFeatures& silentFeatures)
{
  for (int i = 0; i < silentFeatures.Count(); ++i) {
    const std::string& id = silentFeatures.Items(i)->ID;
    // An empty ID would name the first feature of the tree.
    if (id.empty()) continue;
    TkvFeature* parent = nullptr;
    TkvFeature* next = nullptr;
    // Find sees enabled features only.
    if (TkvFeature* feature = Find(database.Features.get(), id, parent, next)) Select(*feature, true);
  }
}

bool MarkSelectedComponents(TkvMainDatabase& database)
{
  TkvComponents& components = *database.Components;
  // With no features, every component whose condition holds is marked.
  if (database.Features->Count() == 0) {
    for (int i = 0; i < components.Count(); ++i)
      if (IsConditionTrue(components.Items(i))) components.Items(i)->Marked = true;
    return true;
  }
  TkvFeature* parent = nullptr;
  TkvFeature* next = nullptr;
  // Walks the feature tree: an empty ID gives the first feature, and each step looks up the `next`
  // that Find reported, ending when there is none.
  for (TkvFeature* feature = Find(database.Features.get(), "", parent, next); feature;
       feature = next ? Find(database.Features.get(), std::string(next->ID), parent, next) : nullptr) {
    if (!feature->Selected) continue;
    const TkvComponents& references = *feature->Components;
    for (int i = 0; i < references.Count(); ++i) {
      const std::string& id = references.Items(i)->ID();
      auto* component = dynamic_cast<TkvComponent*>(components.FindByID(id));
      // A feature that names a component missing from the main database stops the whole resolve.
      if (!component) {
        ShowUIError("Error", "Component ID=\"" + id + "\" not found.");
        return false;
      }
      if (IsConditionTrue(component)) component->Marked = true;
    }
  }
  return true;
}

// The setup program's file name without folder and extension.
std::string MainPackageName(const std::string& exeName)
{
  // Example: "C:\Kits\Setup.exe" gives "Setup", and the colon also splits a drive-relative
  // "C:Setup.exe". With no dot, substr up to npos keeps the whole name.
  size_t slash = exeName.find_last_of("\\:");
  std::string name = slash == std::string::npos ? exeName : exeName.substr(slash + 1);
  return name.substr(0, name.find_last_of('.'));
}

void DropUnmarkedComponents(TkvComponents& components, const std::string& mainPackageName)
{
  // Goes backwards, so deleting item i leaves the indexes still to visit in place.
  for (int i = components.Count() - 1; i >= 0; --i) {
    TkvComponent& component = *components.Items(i);
    if (!component.Marked) components.Delete(i);
    else if (component.Package.empty()) component.Package = mainPackageName;
  }
}

bool MarkNeededPackages(TkvMainDatabase& database)
{
  const TkvComponents& components = *database.Components;
  for (int i = 0; i < components.Count(); ++i) {
    const std::string& name = components.Items(i)->Package;
    // Runs after DropUnmarkedComponents, which gave every kept component a package name.
    TkvPackage* package = database.Packages->FindByFileName(name);
    if (!package) {
      ShowUIError("Error", "Can't find package \"" + name + "\" in main database.");
      return false;
    }
    package->Needed = true;
  }
  return true;
}

void DropUnneededPackages(TkvPackages& packages)
{
  // Stops at 1: item 0, the main package, is always kept.
  for (int i = packages.Count() - 1; i >= 1; --i)
    if (!packages.Items(i)->Needed) packages.Delete(i);
}

bool LoadFurtherPackages(TkvPackages& packages)
{
  for (int i = 1; i < packages.Count(); ++i) {
    TkvPackage& package = *packages.Items(i);
    package.FullFileName = FullPathName(package.FileName + ".kvp");
    if (!LocatePackage(package)) return false;
  }
  // All packages are located first; unpacking then puts each package's db.pdb under its TempPath
  // before the databases are loaded.
  if (!PreparePackages()) {
    ShowUIError("Error", "Cannot prepare packages.");
    return false;
  }
  for (int i = 1; i < packages.Count(); ++i)
    if (!LoadPackageDatabase(*packages.Items(i))) return false;
  return true;
}

// Each component's package holds its whole definition; the main database only names it.
void TakePackageDefinitions(TkvMainDatabase& database)
{
  const TkvComponents& components = *database.Components;
  for (int i = 0; i < components.Count(); ++i) {
    TkvComponent& component = *components.Items(i);
    const TkvPackage* package = database.Packages->FindByFileName(component.Package);
    // A component that its package does not define keeps the main database's entry.
    auto* definition = dynamic_cast<TkvComponent*>(package->Components->FindByID(component.ID()));
    if (!definition) continue;
    definition->Package = component.Package;
    component.Assign(*definition);
  }
}

}  // namespace

void InitialSelection(TkvMainDatabase& database, const TkvSilentSettings& silentSettings, bool repairMode,
                      bool resumeMode)
{
  TkvInstallTypes& installTypes = *database.InstallTypes;
  // On a fresh run the silent settings' install type wins, else the starting one; with no install
  // types, every top-level feature is selected.
  if (!repairMode && !resumeMode) {
    if (installTypes.Count() > 0) {
      std::string id = silentSettings.ActiveInstallType;
      if (id.empty()) id = StartingInstallType(installTypes).ID;
      SetInstallType(database, id);
    } else {
      SelectTopLevelFeatures(*database.Features);
    }
  } else {
    // The selection itself was saved or comes from the silent settings.
    installTypes.Active =
        InstallTypeByID(installTypes, repairMode ? silentSettings.ActiveInstallType : database.ActiveInstallType);
  }
  // A resumed run keeps its saved features; other runs add the silent settings' features on top.
  if (!resumeMode && silentSettings.Features) AddSilentFeatures(database, *silentSettings.Features);
}

bool ResolvePackages(TkvMainDatabase& database, const std::string& exeName)
{
  // Order matters: marking needs the selection, package names are filled in while dropping, and
  // definitions are taken only once the further packages' databases are loaded.
  if (!MarkSelectedComponents(database)) return false;
  DropUnmarkedComponents(*database.Components, MainPackageName(exeName));
  if (!MarkNeededPackages(database)) return false;
  DropUnneededPackages(*database.Packages);
  if (!LoadFurtherPackages(*database.Packages)) return false;
  TakePackageDefinitions(database);
  return true;
}

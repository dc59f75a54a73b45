#include "install/Engine.h"

TInstallEngine Engine;

namespace {

// The package a component comes from: its Package attribute names the package's file
// (without extension), as the package set resolved it.
TkvPackage* PackageOf(const TkvPackages& packages, const TkvComponent& component)
{
  if (TkvPackage* package = packages.FindByFileName(component.Package)) return package;
  return dynamic_cast<TkvPackage*>(packages.FindByID(component.Package));
}

bool ForEach(const TkvComponents& components, TkvPackage* scope, TComponentCallback callback, intptr_t argument)
{
  for (int i = 0; i < components.Count(); ++i) {
    TkvComponent* component = components.Items(i);
    TkvPackage* package = scope ? scope : PackageOf(*Engine.Database->Packages, *component);
    if (!callback(package, component, argument)) return false;
    if (Engine.InstallSuspended) return true;
  }
  return true;
}

}  // namespace

bool ForEachComponent(TComponentCallback callback, intptr_t argument)
{
  return ForEach(*Engine.Database->Components, nullptr, callback, argument);
}

bool ForEachFirstPackageComponent(TComponentCallback callback, intptr_t argument)
{
  const TkvPackages& packages = *Engine.Database->Packages;
  if (packages.Count() == 0) return true;
  TkvPackage* first = packages.Items(0);
  return ForEach(*first->Components, first, callback, argument);
}

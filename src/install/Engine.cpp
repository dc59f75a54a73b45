/*
 * Holds the one run-wide engine state and walks components for the phases. ForEach gives each
 * component its package: a fixed package, or the one its Package attribute names. It stops at the
 * first failing callback, and stops with true once a callback has suspended the run. ItemVetoed
 * and ItemDone send the plug-in events before and after each item.
 */
#include "install/Engine.h"

#include "plugins/KVPlugins.h"
#include "tarvex_plugin.h"

TInstallEngine Engine;

namespace {

// The package a component comes from: its Package attribute names the package's file
// (without extension), as the package set resolved it.
TkvPackage* PackageOf(const TkvPackages& packages, const TkvComponent& component)
{
  if (TkvPackage* package = packages.FindByFileName(component.Package)) return package;
  // If the ID lookup finds an object that is not a package, dynamic_cast yields nullptr and the
  // callback receives a null package.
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
  // With no packages there is nothing to walk, and the phase counts as successful.
  if (packages.Count() == 0) return true;
  TkvPackage* first = packages.Items(0);
  return ForEach(*first->Components, first, callback, argument);
}

bool ItemVetoed(int kind, const void* record)
{
  return SendEvent(0, EV_BEFOREPROCESSITEM, TV_ITEM_PARAM(kind), reinterpret_cast<intptr_t>(record), false) != 0;
}

void ItemDone(int kind, const void* record)
{
  SendEvent(0, EV_AFTERPROCESSITEM, TV_ITEM_PARAM(kind), reinterpret_cast<intptr_t>(record), true);
}

std::string FirstPackageTempPath()
{
  const TkvPackages& packages = *Engine.Database->Packages;
  return packages.Count() > 0 ? packages.Items(0)->TempPath : std::string();
}

/*
 * Gives a message quoting an entry name that IsContainedPath rejects; empty otherwise.
 */
#include "lib/PackageEntryName.h"

#include "lib/lvPathNames.h"

std::string EntryNameRefusal(const std::string& name)
{
  if (IsContainedPath(name)) return {};
  return "The package holds a file name that would leave its folder: \"" + name + "\"";
}

#include "PackageProject.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>

#include "BitmapRegion.h"
#include "lib/EntryMatch.h"
#include "FontName.h"
#include "PeVersion.h"
#include "database/Gost.h"
#include "database/KVClasses.h"
#include "database/lvXMLParser.h"
#include "lib/lvPathNames.h"
#include "lib/lvStrUtils.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Runs a step for the item at `line`: a refusal that names no line of its own takes the item's.
template <class TStep> auto AtLine(int line, TStep&& step) -> decltype(step())
{
  try {
    return step();
  } catch (EProjectError& error) {
    if (error.Line == 0) error.Line = line;
    throw;
  }
}

// Build-only attributes are read from the project's elements; the bound objects never
// see them, so the written databases cannot carry them.
std::string AttributeOf(const TXMLTag& tag, const std::string& name)
{
  for (const std::string& line : tag.Attributes)
    if (SameTextAscii(Trim(NamePart(line)), name)) return ValuePart(line);
  return "";
}

// The item elements of every list element `listName` under `parent`, in document order:
// the elements that the binding turned into the list's items.
std::vector<const TXMLTag*> ItemTags(const TXMLTag& parent, const std::string& listName, const std::string& itemName)
{
  std::vector<const TXMLTag*> items;
  for (int i = 0; i < parent.Children().Count(); ++i) {
    const TXMLTag* list = parent.Children()[i];
    if (list->Kind != xkElement || list->Name() != listName) continue;
    for (int j = 0; j < list->Children().Count(); ++j) {
      const TXMLTag* item = list->Children()[j];
      if (item->Kind == xkElement && item->Name() == itemName) items.push_back(item);
    }
  }
  return items;
}

// ";"-separated paths of a build-only attribute.
std::vector<std::string> PathList(const std::string& text)
{
  std::vector<std::string> paths;
  const TCharSet separators = CharSet(";");
  for (int i = 1; i <= WordCount(text, separators); ++i) {
    const std::string path = Trim(ExtractWord(i, text, separators));
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

// Names that reach the setup program as cabinet entries or package files: its cabinet
// component reads entry names of up to 255 bytes and converts names flagged as UTF-8 (as
// the cabinet writer flags any byte above 0x7F) to the ANSI code page, so such names
// never match the database's; Windows refuses some characters in file names (':' and
// control characters fail IsContainedPath, which the callers ask first).
void CheckPortableName(const std::string& name, const std::string& what)
{
  if (name.size() > 255) throw EProjectError(what + ": the name " + Quoted(name) + " is longer than 255 bytes");
  for (const unsigned char c : name) {
    if (c >= 0x80)
      throw EProjectError(what + ": the name " + Quoted(name) + " holds a byte outside ASCII (packed names are ASCII)");
    if (std::string_view("<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      throw EProjectError(what + ": the name " + Quoted(name) + " holds a character Windows forbids in file names");
  }
}

std::string FileNamePart(const std::string& path) { return fs::path(ReplaceAll(path, "\\", "/")).filename().string(); }

class TSources {
public:
  TSources(const std::string& projectPath, const std::vector<std::string>& searchDirs)
  {
    folders_.push_back(fs::absolute(projectPath).parent_path());
    for (const std::string& dir : searchDirs) folders_.push_back(fs::absolute(dir));
  }

  // The cabinet entry `name` made from the build machine's file `from`.
  TCabinetEntry Entry(const std::string& name, const std::string& from, const std::string& what) const
  {
    if (from.empty()) throw EProjectError(what + " has no source file (build attribute \"from\")");
    if (!IsContainedPath(name)) throw EProjectError(what + ": the name " + Quoted(name) + " leaves its folder");
    CheckPortableName(name, what);
    const std::string path = Resolve(from);
    struct stat info{};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      throw EProjectError(what + ": source file " + Quoted(from) + " not found" + Searched(from));
    TCabinetEntry entry;
    entry.Name = name;
    entry.SourcePath = path;
    entry.Size = static_cast<uint64_t>(info.st_size);
    entry.ModTime = info.st_mtime;
    return entry;
  }

  const fs::path& ProjectFolder() const { return folders_.front(); }

  // The build machine's folder `from`.
  fs::path Folder(const std::string& from, const std::string& what) const
  {
    const std::string folder = Resolve(from.empty() ? "." : from, IsFolder);
    if (folder.empty() || !IsFolder(folder))
      throw EProjectError(what + ": source folder " + Quoted(from) + " not found" + Searched(from));
    return fs::path(folder).lexically_normal();
  }

private:
  static bool IsFile(const fs::path& path)
  {
    std::error_code error;
    return fs::is_regular_file(path, error);
  }
  static bool IsFolder(const fs::path& path)
  {
    std::error_code error;
    return fs::is_directory(path, error);
  }

  // Where a relative path was looked for, and what to do about it.
  std::string Searched(const std::string& from) const
  {
    if (fs::path(ReplaceAll(from, "\\", "/")).is_absolute()) return "";
    std::string folders;
    for (const fs::path& folder : folders_) folders += (folders.empty() ? "" : ", ") + folder.string();
    return " in " + folders + " (-I DIR adds a folder to look in)";
  }

  std::string Resolve(const std::string& from, bool (*found)(const fs::path&) = IsFile) const
  {
    const fs::path relative(ReplaceAll(from, "\\", "/"));
    if (relative.is_absolute()) return relative.string();
    for (const fs::path& folder : folders_) {
      const fs::path candidate = folder / relative;
      if (found(candidate)) return candidate.string();
    }
    return "";
  }
  std::vector<fs::path> folders_;
};

// Refuses the second of two equal names (ASCII letter case ignored, as the engine finds them).
class TUniqueNames {
public:
  explicit TUniqueNames(std::string kind) : kind_(std::move(kind)) {}
  void Add(const std::string& name, int line = 0)
  {
    if (name.empty()) return;
    if (!seen_.insert(LowerCaseFast(name)).second)
      throw EProjectError("duplicate " + kind_ + " " + Quoted(name), line);
  }
  bool Contains(const std::string& name) const { return seen_.count(LowerCaseFast(name)) != 0; }

private:
  std::string kind_;
  std::set<std::string> seen_;
};

void CheckItemIDs(const TXMLObjectList& list, const std::string& kind, const std::string& component)
{
  TUniqueNames ids(kind + " ID in component " + Quoted(component) + ":");
  for (int i = 0; i < list.Count(); ++i)
    if (auto* item = dynamic_cast<const TkvInstallationItem*>(list.Items(i))) ids.Add(item->ID, item->Line);
}

// Feature tree: IDs unique across the tree, every reference resolved.
void CollectFeatures(const TkvFeatures& features, TUniqueNames& ids)
{
  for (int i = 0; i < features.Count(); ++i) {
    const TkvFeature* feature = features.Items(i);
    if (feature->ID.empty()) throw EProjectError("a feature without an ID", feature->Line);
    ids.Add(feature->ID, feature->Line);
    CollectFeatures(*feature->Features, ids);
  }
}

void CheckFeatureReferences(const TkvFeatures& features, const TUniqueNames& featureIDs,
                            const TUniqueNames& componentIDs)
{
  for (int i = 0; i < features.Count(); ++i) {
    const TkvFeature* feature = features.Items(i);
    for (const TkvFeatures* refs : {feature->Depends.get(), feature->Excepts.get()})
      for (int j = 0; j < refs->Count(); ++j)
        if (!featureIDs.Contains(refs->Items(j)->ID))
          throw EProjectError("feature " + Quoted(feature->ID) + " refers to feature " + Quoted(refs->Items(j)->ID) +
                                  ", which the project lacks",
                              refs->Items(j)->Line);
    for (int j = 0; j < feature->Components->Count(); ++j)
      if (!componentIDs.Contains(feature->Components->Items(j)->ID()))
        throw EProjectError("feature " + Quoted(feature->ID) + " refers to component " +
                                Quoted(feature->Components->Items(j)->ID()) + ", which the project lacks",
                            feature->Components->Items(j)->Line);
    CheckFeatureReferences(*feature->Features, featureIDs, componentIDs);
  }
}

// A package of the project: its object, its element (nullptr for an implicit main
// package) and what the builder gathers for it.
struct TProjectPackage {
  const TkvPackage* Object = nullptr;
  const TXMLTag* Tag = nullptr;
  bool Main = false;
  std::string FileName;
  std::vector<const TkvComponent*> Components;
  std::vector<const TXMLTag*> ComponentTags;
};

bool IsLibraryName(const std::string& name)
{
  const std::string lower = LowerCaseFast(name);
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0;
}

uint64_t TotalSize(const std::vector<TCabinetEntry>& entries)
{
  uint64_t total = 0;
  for (const TCabinetEntry& entry : entries) total += entry.Size;
  return total;
}

TCabinetEntry GeneratedEntry(const std::string& name, const std::string& text, int64_t modTime)
{
  TCabinetEntry entry;
  entry.Name = name;
  entry.Bytes = EncipherText(text, DatabasePassphrase(text.size()));
  entry.Size = entry.Bytes.size();
  entry.ModTime = modTime;
  return entry;
}

// The file's bytes when it may be a program or library ("MZ"); empty otherwise, so that
// data files are not read twice.
std::string ReadIfProgram(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  char magic[2] = {};
  if (!file.read(magic, 2) || magic[0] != 'M' || magic[1] != 'Z') return "";
  file.seekg(0);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The files of `folder` (and of its subfolders when `recurse`) as paths below it separated
// by "\", in byte order so that builds are reproducible. Links to folders are not followed.
std::vector<std::string> FilesBelow(const fs::path& folder, bool recurse, const std::string& what)
{
  std::vector<std::string> files;
  auto add = [&](const fs::directory_entry& entry) {
    if (entry.is_regular_file())
      files.push_back(ReplaceAll(entry.path().lexically_relative(folder).generic_string(), "/", "\\"));
  };
  try {
    if (recurse)
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) add(entry);
    else
      for (const fs::directory_entry& entry : fs::directory_iterator(folder)) add(entry);
  } catch (const fs::filesystem_error& error) {
    throw EProjectError(what + ": cannot list " + Quoted(folder.string()) + ": " + error.code().message());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Whether a file item asks for the files of its from folder's subfolders too.
bool RecurseAttribute(const TXMLTag& tag, const std::string& what)
{
  const std::string value = Trim(AttributeOf(tag, "recurse"));
  if (value.empty() || value == "0") return false;
  if (value == "1") return true;
  throw EProjectError(what + ": recurse " + Quoted(value) + " is neither \"1\" nor \"0\"");
}

// The entry names below the component's folder that a packed file item gives, each with
// its source on the build machine. A src with wildcards in its file name ("lib\*.dll")
// takes the files of its from folder whose names match the pattern (and the pattern of
// a from such as "bin/*.dll"), placed under the src folder.
std::vector<std::pair<std::string, std::string>> ItemFiles(const TkvFile& file, const TXMLTag& tag,
                                                           const TSources& sources, const std::string& what)
{
  const std::string from = AttributeOf(tag, "from");
  const bool recurse = RecurseAttribute(tag, what);
  if (!HasWildcards(file.Src)) {
    if (recurse) throw EProjectError(what + ": recurse needs a src with wildcards");
    return {{file.Src, from}};
  }
  if (HasWildcards(SrcFolder(file.Src)))
    throw EProjectError(what + ": src " + Quoted(file.Src) + " holds wildcards in its folder part");
  if (from.empty()) throw EProjectError(what + " has no source folder (build attribute \"from\")");
  const std::string fromName = FileNamePart(from);
  const bool fromPattern = HasWildcards(fromName);
  const std::string fromFolder = fromPattern ? from.substr(0, from.size() - fromName.size()) : from;
  std::vector<std::pair<std::string, std::string>> files;
  const fs::path folder = sources.Folder(fromFolder, what);
  for (const std::string& path : FilesBelow(folder, recurse, what)) {
    const std::string name = SrcName(path);
    if (!SetupNameMatches(name, SrcName(file.Src)) || (fromPattern && !SetupNameMatches(name, fromName))) continue;
    files.emplace_back(SrcFolder(file.Src) + path, (folder / ReplaceAll(path, "\\", "/")).string());
  }
  if (files.empty())
    throw EProjectError(what + ": " + Quoted(from) + " holds no file that src " + Quoted(file.Src) + " takes" +
                        (recurse ? "" : " (subfolders only with recurse=\"1\")"));
  return files;
}

// The application files of a package: "data\<component ID>\<entry below the component>",
// and their records.
std::vector<TCabinetEntry> DataEntries(const TProjectPackage& package, const TSources& sources, TkvFileInfos& infos)
{
  std::vector<TCabinetEntry> entries;
  std::map<std::string, std::string> packedBy;  // entry name in lower case -> the item
  for (size_t c = 0; c < package.Components.size(); ++c) {
    const TkvComponent* component = package.Components[c];
    const std::vector<const TXMLTag*> fileTags = ItemTags(*package.ComponentTags[c], "files", "file");
    if (fileTags.size() != static_cast<size_t>(component->Files->Count()))
      throw EProjectError("component " + Quoted(component->ID()) + ": its files must stand in one <files> element",
                          component->Line);
    std::vector<std::pair<std::string, std::string>> wildcardItems;  // src and name of the earlier ones
    for (int i = 0; i < component->Files->Count(); ++i) {
      const TkvFile* file = component->Files->Items(i);
      if (file->Action != TkvInstallAction::add || (file->Flags & FlagBit(TkvFlag::external))) continue;
      const std::string item = "file " + Quoted(file->ID.empty() ? file->Src : file->ID);
      const std::string what = "component " + Quoted(component->ID()) + ", " + item;
      AtLine(file->Line, [&] {
        if (file->Src.empty()) throw EProjectError(what + " has no src");
        // The setup program compares src with the entry's name as it stands.
        if (file->Src.find('/') != std::string::npos)
          throw EProjectError(what + ": src " + Quoted(file->Src) + " must separate folders with \"\\\"");
        for (const auto& [rest, from] : ItemFiles(*file, *fileTags.at(static_cast<size_t>(i)), sources, what)) {
          TCabinetEntry entry = sources.Entry("data\\" + component->ID() + "\\" + rest, from, what);
          // The setup program installs an entry by the first item that takes it.
          for (const auto& [src, earlier] : wildcardItems)
            if (WildcardSrcTakes(src, rest))
              throw EProjectError(what + ": the setup program would install " + Quoted(entry.Name) + " by " +
                                  earlier + " (src " + Quoted(src) + "), which comes first");
          if (const auto [at, added] = packedBy.emplace(LowerCaseFast(entry.Name), what); !added)
            throw EProjectError(what + ": the entry " + Quoted(entry.Name) + " is packed twice" +
                                (at->second == what ? "" : ", also by " + at->second));
          auto info = TXMLObject::Create<TkvFileInfo>(&infos);
          info->SetName(component->ID() + "\\" + rest);
          info->Size = static_cast<int32_t>(entry.Size);
          if (entry.Size <= 0x7FFFFFFF) {
            info->Version = PeFileVersion(ReadIfProgram(entry.SourcePath));
            if (IsFontFileName(rest)) info->FontName = FontNameOf(entry.SourcePath);
          }
          infos.Add(std::move(info));
          entries.push_back(std::move(entry));
        }
      });
      if (HasWildcards(file->Src)) wildcardItems.emplace_back(file->Src, item);
    }
  }
  return entries;
}

// A window of the pre-setup: its bitmap's attribute and entry, and what gives its shape.
struct TWindowPicture {
  const char* Window;
  const char* Bitmap;  // attributes
  const char* Region;
  const char* Mask;
  const char* BitmapName;  // entries
  const char* RegionName;
};
constexpr TWindowPicture WindowPictures[] = {
    {"splash", "splash", "splashrgn", "splashmask", "splash.bmp", "splash.rgn"},
    {"pre-setup", "presetupbmp", "presetuprgn", "presetupmask", "presetup.bmp", "presetup.rgn"}};

// The window's region entry, if it has a shape: a ready region file, or the region of its
// bitmap without the mask colour.
std::optional<TCabinetEntry> ShapeEntry(const TXMLTag& tag, const TWindowPicture& window,
                                        const std::optional<TCabinetEntry>& bitmap, const TSources& sources,
                                        const std::string& what, int64_t modTime)
{
  const std::string regionFrom = AttributeOf(tag, window.Region);
  const std::string mask = AttributeOf(tag, window.Mask);
  if (mask.empty()) {
    if (regionFrom.empty()) return std::nullopt;
    return sources.Entry(window.RegionName, regionFrom, what + ", " + window.Region);
  }
  const std::string maskWhat = what + ", " + window.Mask;
  if (!regionFrom.empty())
    throw EProjectError(what + ": " + window.Region + " and " + window.Mask + " both give the " + window.Window +
                        " window's shape; keep one of them");
  if (!bitmap) throw EProjectError(maskWhat + " needs the window's bitmap (build attribute \"" + window.Bitmap + "\")");
  TRgbColor transparent;
  if (!ParseColor(mask, transparent))
    throw EProjectError(maskWhat + ": " + Quoted(mask) + " is no colour (#RRGGBB or R,G,B)");
  const std::string bitmapWhat = maskWhat + ": the bitmap " + Quoted(AttributeOf(tag, window.Bitmap));
  std::ifstream file(bitmap->SourcePath, std::ios::binary);
  if (!file) throw EProjectError(bitmapWhat + " cannot be read");
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw EProjectError(bitmapWhat + " cannot be read");
  TCabinetEntry entry;
  std::string error;
  if (!BitmapRegion(bytes, transparent, entry.Bytes, error)) throw EProjectError(bitmapWhat + ": " + error);
  entry.Name = window.RegionName;
  entry.Size = entry.Bytes.size();
  entry.ModTime = modTime;
  return entry;
}

// The package's own database: its components, plug-ins, variables and file records.
std::string PackageDatabase(const TProjectPackage& package, std::unique_ptr<TkvFileInfos> infos)
{
  auto db = TXMLObject::Create<TkvPackage>(nullptr);
  if (package.Object != nullptr) {
    db->ID = package.Object->ID;
    db->Plugins->Assign(*package.Object->Plugins);
    db->Variables->Assign(*package.Object->Variables);
  }
  // The main package is named after the setup program at run time, whatever it is called.
  if (!package.Main) db->FileName = package.FileName;
  for (const TkvComponent* component : package.Components) {
    auto copy = TXMLObject::Create<TkvComponent>(db->Components.get());
    copy->Assign(*component);
    db->Components->Add(std::move(copy));
  }
  db->FileInfos->Assign(*infos);
  return db->SaveToString("package");
}

// The main database: the project without its build-only attributes, listing the further
// packages by ID and file name only (their content is in their own databases).
std::string MainDatabase(const TkvMainDatabase& project, const std::vector<TProjectPackage>& packages)
{
  auto db = TXMLObject::Create<TkvMainDatabase>(nullptr);
  db->Assign(project);
  db->Packages->Clear();
  for (const TProjectPackage& package : packages) {
    if (package.Main) continue;
    auto entry = TXMLObject::Create<TkvPackage>(db->Packages.get());
    entry->ID = package.Object->ID;
    entry->FileName = package.FileName;
    db->Packages->Add(std::move(entry));
  }
  return db->SaveToString("kv2project");
}

}  // namespace

void CheckCabinetLimits(const std::string& what, const std::vector<TCabinetEntry>& entries)
{
  if (entries.size() > MaxCabinetEntries)
    throw EProjectError(what + " has " + std::to_string(entries.size()) + " files, more than a cabinet holds (" +
                        std::to_string(MaxCabinetEntries) + ")");
  if (const uint64_t total = TotalSize(entries); total > MaxCabinetBytes)
    throw EProjectError(what + " holds " + std::to_string(total) + " bytes, more than a cabinet holds (" +
                        std::to_string(MaxCabinetBytes) + ")");
}

TProjectPlan PlanProject(const TXMLTag& root, const std::string& projectPath,
                         const std::vector<std::string>& searchDirs)
{
  auto project = TXMLObject::Create<TkvMainDatabase>(nullptr);
  project->Assign(root);
  const TSources sources(projectPath, searchDirs);
  struct stat projectInfo{};
  ::stat(projectPath.c_str(), &projectInfo);
  // Generated entries carry the project's date, so that nothing depends on the time of the build.
  const int64_t projectTime = projectInfo.st_mtime;

  // Packages: the main one first, implicit when the project declares none.
  std::vector<TProjectPackage> packages;
  const std::vector<const TXMLTag*> packageTags = ItemTags(root, "packages", "package");
  if (packageTags.size() != static_cast<size_t>(project->Packages->Count()))
    throw EProjectError("the project's packages must stand in one <packages> element");
  TUniqueNames packageIDs("package ID"), packageFiles("package file name");
  for (int i = 0; i < project->Packages->Count(); ++i) {
    const TkvPackage* object = project->Packages->Items(i);
    AtLine(object->Line, [&] {
      TProjectPackage package{object, packageTags[static_cast<size_t>(i)], object->Main, object->FileName, {}, {}};
      const std::string what = "package " + Quoted(object->ID.empty() ? object->FileName : object->ID);
      packageIDs.Add(object->ID);
      if (object->Components->Count() != 0)
        throw EProjectError(what + ": components belong in the project's <components>, naming their package");
      if (package.Main) {
        if (!packages.empty() && packages.front().Main) throw EProjectError("more than one main package");
        packages.insert(packages.begin(), package);
      } else {
        if (package.FileName.empty()) throw EProjectError(what + " has no filename");
        if (!IsContainedPath(package.FileName) || package.FileName.find_first_of("\\/") != std::string::npos)
          throw EProjectError(what + ": the file name " + Quoted(package.FileName) + " leaves its folder");
        CheckPortableName(package.FileName, what);
        // The main package takes the setup program's name at run time, and its temporary folder.
        if (SameTextAscii(package.FileName, "setup"))
          throw EProjectError(what + ": the file name " + Quoted(package.FileName) +
                              " is the main package's at run time");
        packages.push_back(package);
      }
      packageFiles.Add(package.FileName);
    });
  }
  if (packages.empty() || !packages.front().Main) packages.insert(packages.begin(), TProjectPackage{});
  packages.front().Main = true;

  // Components: unique IDs usable as folder names, each in a package of the project.
  const std::vector<const TXMLTag*> componentTags = ItemTags(root, "components", "component");
  if (componentTags.size() != static_cast<size_t>(project->Components->Count()))
    throw EProjectError("the project's components must stand in one <components> element");
  TUniqueNames componentIDs("component ID");
  for (int i = 0; i < project->Components->Count(); ++i) {
    TkvComponent* component = project->Components->Items(i);
    AtLine(component->Line, [&] {
      if (component->ID().empty()) throw EProjectError("a component without an ID");
      if (!IsContainedPath(component->ID()) || component->ID().find_first_of("\\/") != std::string::npos)
        throw EProjectError("component ID " + Quoted(component->ID()) + " leaves its folder");
      componentIDs.Add(component->ID());
      CheckItemIDs(*component->Files, "file", component->ID());
      CheckItemIDs(*component->Registry, "registry value", component->ID());
      CheckItemIDs(*component->IniFiles, "ini entry", component->ID());
      CheckItemIDs(*component->Shortcuts, "shortcut", component->ID());
      CheckItemIDs(*component->RunApps, "application", component->ID());
      TProjectPackage* owner = nullptr;
      for (TProjectPackage& package : packages)
        if (component->Package.empty() ? package.Main : SameTextAscii(component->Package, package.FileName))
          owner = &package;
      if (owner == nullptr)
        throw EProjectError("component " + Quoted(component->ID()) + " names package " + Quoted(component->Package) +
                            ", which the project lacks");
      // The main package is named after the setup program at run time, so only the empty
      // name finds it there.
      if (owner->Main) component->Package.clear();
      owner->Components.push_back(component);
      owner->ComponentTags.push_back(componentTags[static_cast<size_t>(i)]);
    });
  }

  TUniqueNames featureIDs("feature ID"), installTypeIDs("install type ID");
  CollectFeatures(*project->Features, featureIDs);
  CheckFeatureReferences(*project->Features, featureIDs, componentIDs);
  for (int i = 0; i < project->InstallTypes->Count(); ++i) {
    const TkvInstallType* type = project->InstallTypes->Items(i);
    installTypeIDs.Add(type->ID, type->Line);
    for (int j = 0; j < type->Features->Count(); ++j)
      if (!featureIDs.Contains(type->Features->Items(j)->ID))
        throw EProjectError("install type " + Quoted(type->ID) + " refers to feature " +
                                Quoted(type->Features->Items(j)->ID) + ", which the project lacks",
                            type->Features->Items(j)->Line);
  }

  TProjectPlan plan;
  for (const TProjectPackage& package : packages) {
    TPackagePlan out;
    out.Main = package.Main;
    out.OutputName = package.Main ? "setup.exe" : package.FileName + ".kvp";
    const std::string what = package.Main ? "main package" : "package " + Quoted(package.FileName);
    const TXMLTag emptyTag;
    const TXMLTag& tag = package.Tag != nullptr ? *package.Tag : emptyTag;

    AtLine(package.Object != nullptr ? package.Object->Line : 0, [&] {
      auto infos = TXMLObject::Create<TkvFileInfos>(nullptr);
      std::vector<TCabinetEntry> data = DataEntries(package, sources, *infos);

      // Pre-setup pictures first, so the windows can show while the rest unpacks.
      for (const TWindowPicture& window : WindowPictures) {
        const std::string bitmapFrom = AttributeOf(tag, window.Bitmap);
        std::optional<TCabinetEntry> bitmap;
        if (!bitmapFrom.empty()) bitmap = sources.Entry(window.BitmapName, bitmapFrom, what + ", " + window.Bitmap);
        std::optional<TCabinetEntry> shape = ShapeEntry(tag, window, bitmap, sources, what, projectTime);
        for (std::optional<TCabinetEntry>* entry : {&bitmap, &shape})
          if (entry->has_value()) out.Entries.push_back(std::move(**entry));
      }
      out.Entries.push_back(GeneratedEntry("db.pdb", PackageDatabase(package, std::move(infos)), projectTime));
      if (package.Main)
        out.Entries.push_back(GeneratedEntry("main.pdb", MainDatabase(*project, packages), projectTime));
      for (const std::string& from : PathList(AttributeOf(tag, "languages")))
        out.Entries.push_back(sources.Entry("lng\\" + FileNamePart(from), from, what + ", language file"));
      if (package.Object != nullptr) {
        const std::vector<const TXMLTag*> pluginTags = ItemTags(tag, "plugins", "plugin");
        TUniqueNames pluginIDs("plug-in ID in " + what + ":");
        if (pluginTags.size() != static_cast<size_t>(package.Object->Plugins->Count()))
          throw EProjectError(what + ": its plug-ins must stand in one <plugins> element");
        for (int i = 0; i < package.Object->Plugins->Count(); ++i) {
          const TkvPlugin* plugin = package.Object->Plugins->Items(i);
          AtLine(plugin->Line, [&] {
            const TXMLTag& pluginTag = *pluginTags.at(static_cast<size_t>(i));
            const std::string pluginWhat = what + ", plug-in " + Quoted(plugin->ID);
            pluginIDs.Add(plugin->ID);
            const std::string folder = "plugins\\" + std::to_string(i) + "\\";
            const std::string from = AttributeOf(pluginTag, "from");
            if (from.empty() && plugin->DebugDll.empty())
              throw EProjectError(pluginWhat + " has no library (build attribute \"from\")");
            // The setup program loads plugins\<n>\*.dll only.
            if (!from.empty() && !IsLibraryName(FileNamePart(from)))
              throw EProjectError(pluginWhat + ": the library " + Quoted(from) + " is not named *.dll");
            if (!from.empty()) out.Entries.push_back(sources.Entry(folder + FileNamePart(from), from, pluginWhat));
            for (const std::string& extra : PathList(AttributeOf(pluginTag, "files")))
              out.Entries.push_back(sources.Entry(folder + FileNamePart(extra), extra, pluginWhat));
          });
        }
      }
      for (const auto& [attribute, name] :
           {std::pair{"uninstall", "Uninstall.exe"}, std::pair{"gacutil", "gacutil.exe"},
            std::pair{"regsvr32", "regsvr32.exe"}}) {
        const std::string from = AttributeOf(tag, attribute);
        if (!from.empty()) out.Entries.push_back(sources.Entry(name, from, what + ", " + attribute));
      }
      TUniqueNames entryNames("file in " + what + ":");
      for (const TCabinetEntry& entry : out.Entries) entryNames.Add(entry.Name);
      out.PresetupSize = TotalSize(out.Entries);
      out.DataSize = TotalSize(data);
      std::move(data.begin(), data.end(), std::back_inserter(out.Entries));
      CheckCabinetLimits(what, out.Entries);
    });
    plan.Packages.push_back(std::move(out));
  }
  return plan;
}

// kvpack info: what the setup program will find in a package file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <libgcab.h>
#include <memory>
#include <sstream>

#include "CabinetCheck.h"
#include "KvpackCommon.h"
#include "lib/PackageEntryName.h"
#include "engine/PackageTrailer.h"
#include "database/Gost.h"
#include "database/KVClasses.h"
#include "database/lvXMLParser.h"
#include "unpack/CabinetHeader.h"
#include "unpack/UnpackInterface.h"
#include "GLibOwners.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder, removed with everything in it.
class TTempFolder {
public:
  // mkdtemp replaces the XXXXXX in place. If it fails, path_ stays empty, which RunInfo checks
  // before extracting anything.
  TTempFolder()
  {
    std::string pattern = (fs::temp_directory_path() / "kvpack-info-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TTempFolder()
  {
    std::error_code ignored;
    // This removes the folder together with any databases extracted into it.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const fs::path& Path() const { return path_; }

private:
  fs::path path_;
};

// Scrambled together with no pre-setup display gives "scrambled, no pre-setup display"; flags with
// none of the three bits give "none".
std::string FlagNames(uint32_t flags)
{
  std::string names;
  for (const auto& [bit, name] : {std::pair{pfScrambled, "scrambled"}, std::pair{pfNoPresetupWindow, "no pre-setup window"},
                                  std::pair{pfNoPresetupDisplay, "no pre-setup display"}})
    if (flags & bit) names += names.empty() ? name : std::string(", ") + name;
  return names.empty() ? "none" : names;
}

std::string DateText(GCabFile* file)
{
  // The owner releases the date; a null date is shown as "-".
  std::unique_ptr<GDateTime, TDateUnref> date(gcab_file_get_date_time(file));
  if (!date) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", g_date_time_get_year(date.get()),
                g_date_time_get_month(date.get()), g_date_time_get_day_of_month(date.get()),
                g_date_time_get_hour(date.get()), g_date_time_get_minute(date.get()), g_date_time_get_second(date.get()));
  return text;
}

// This is the filter passed to extraction, so only the two database entries are written to disk.
gboolean OnlyDatabases(GCabFile* file, gpointer /*data*/)
{
  const std::string name = gcab_file_get_name(file);
  return name == "db.pdb" || name == "main.pdb";
}

// Deciphers and parses one database and says what it holds; false when it does not parse.
template <class TDatabase>
bool ReportDatabase(const fs::path& path, const std::string& name, std::ostream& out)
{
  std::string text;
  if (!LoadDatabaseText(path.string(), text)) {
    out << name << ": cannot be read\n";
    return false;
  }
  TXMLTag root;
  try {
    root.Parse(text);
  } catch (const TXMLParserError& error) {
    out << name << ": deciphers but does not parse: " << error.what() << "\n";
    return false;
  }
  // The database is built from the parsed tree and its collections are counted. The if constexpr
  // branch names the main database's extra collections only for TkvMainDatabase.
  auto db = TXMLObject::Create<TDatabase>(nullptr);
  db->MergeFrom(root);
  out << name << ": deciphers and parses: " << db->Components->Count() << " components, " << db->Variables->Count()
      << " variables";
  if constexpr (std::is_same_v<TDatabase, TkvMainDatabase>)
    out << ", " << db->Packages->Count() << " further packages, " << db->Features->Count() << " features, "
        << db->InstallTypes->Count() << " install types, " << db->LaunchConditions->Count() << " launch conditions\n";
  else
    out << ", " << db->Plugins->Count() << " plug-ins, " << db->FileInfos->Count() << " file records\n";
  return true;
}

// The file's bytes that the cabinet component searches, as it reads them.
std::string SeenPrefix(const std::string& bytes, uint32_t flags)
{
  // The window is extended by one header size, so that a cabinet header starting near the window's
  // end is whole. Scrambled bytes are unscrambled, as the setup program does.
  std::string seen = bytes.substr(0, UnpackSignatureWindow + CabinetHeaderSize);
  if (flags & pfScrambled)
    for (char& c : seen) c = static_cast<char>(c ^ UnpackScrambleKey);
  return seen;
}

int RunInfo(const std::vector<std::string>& args)
{
  if (args.size() != 1) return Usage("info", "info takes one PACKAGE");
  std::string bytes;
  if (!ReadWholeFile(args[0], bytes)) {
    std::cerr << "kvpack: cannot read " << args[0] << "\n";
    return ExitUsage;
  }
  std::ostringstream out;
  bool sound = true;
  // Found as the setup program finds it: the last marker in the file's tail, the
  // trailer in the bytes before it.
  const size_t window = std::min<size_t>(bytes.size(), PackageTailSize);
  // *extra is the number of bytes after the trailer. For example, 16 bytes appended to a 5000-byte
  // package give extra 16 in a 5016-byte file.
  const auto extra = FindTrailerMarker(std::string_view(bytes).substr(bytes.size() - window));
  // Fewer than TrailerSize bytes before that point cannot hold a trailer.
  if (!extra || bytes.size() - *extra < TrailerSize) {
    std::cout << args[0] << ": no package trailer (\"KVPEND\") in its last " << window << " bytes\n";
    return ExitBadInput;
  }
  const TPackageTrailer trailer =
      DecodeTrailer(std::string_view(bytes).substr(bytes.size() - *extra - TrailerSize, TrailerSize));
  // The check passes only when nothing but the extra bytes follows the package.
  const bool sizeMatches = uint64_t(trailer.PackageSize) + *extra == bytes.size();
  // The report is built up in `out` and printed once, either at the end or at an early return.
  out << "File size:     " << bytes.size() << "\n"
      << "StubSize:      " << trailer.StubSize << "\n"
      << "PackageSize:   " << trailer.PackageSize << "\n"
      << "PresetupSize:  " << trailer.PresetupSize << "\n"
      << "DataSize:      " << trailer.DataSize << "\n"
      << "Flags:         " << trailer.Flags << " (" << FlagNames(trailer.Flags) << ")\n"
      << "Extra bytes:   " << *extra << "\n"
      << "Size check:    " << (sizeMatches ? "passes" : "FAILS") << "\n";
  sound = sizeMatches;

  // The cabinet ends where the trailer begins. A PackageSize below TrailerSize gives 0, which then
  // fails the next check.
  const uint64_t cabinetEnd = uint64_t(trailer.PackageSize) >= TrailerSize ? trailer.PackageSize - TrailerSize : 0;
  // The cabinet range must lie within the file and leave at least the four signature bytes after
  // the stub.
  if (cabinetEnd > bytes.size() || trailer.StubSize + 4ull > cabinetEnd) {
    out << "Cabinet:       none between the stub and the trailer\n";
    std::cout << out.str();
    return ExitBadInput;
  }
  std::string cabinetBytes = bytes.substr(trailer.StubSize, cabinetEnd - trailer.StubSize);
  if (trailer.Flags & pfScrambled)
    for (char& c : cabinetBytes) c = static_cast<char>(c ^ UnpackScrambleKey);
  if (cabinetBytes.compare(0, 4, "MSCF") != 0) {
    out << "Cabinet:       no cabinet signature at offset " << trailer.StubSize << "\n";
    std::cout << out.str();
    return ExitBadInput;
  }
  // Count errors mark the package unsound but do not stop the report.
  for (const std::string& error : CabinetCountErrors(cabinetBytes)) {
    out << "Cabinet counts: " << error << "\n";
    sound = false;
  }
  // A null destroy function means the stream reads cabinetBytes in place; cabinetBytes is declared
  // earlier, so it outlives the stream.
  TGObject<GInputStream> stream(g_memory_input_stream_new_from_data(cabinetBytes.data(),
                                                                    static_cast<gssize>(cabinetBytes.size()), nullptr));
  TGObject<GCabCabinet> cabinet(gcab_cabinet_new());
  GError* rawError = nullptr;
  // On failure, rawError is handed to an owner, and a null error is shown as "unknown error".
  if (!gcab_cabinet_load(cabinet.get(), stream.get(), nullptr, &rawError)) {
    std::unique_ptr<GError, TErrorFree> error(rawError);
    out << "Cabinet:       does not load: " << (error ? error->message : "unknown error") << "\n";
    std::cout << out.str();
    return ExitBadInput;
  }
  out << "Cabinet:       offset " << trailer.StubSize << ", " << cabinetBytes.size() << " bytes\n";
  // This is the same window rule that kvpack build only warns about; here it marks the package
  // unsound.
  if (trailer.StubSize + 4ull > UnpackSignatureWindow) {
    out << "Search window: the cabinet starts beyond the first " << UnpackSignatureWindow
        << " bytes, where the cabinet component looks for it\n";
    sound = false;
  } else if (const auto start = FirstCabinetStart(SeenPrefix(bytes, trailer.Flags)); start != trailer.StubSize) {
    out << "Cabinet start: the setup program takes "
        << (start ? "the cabinet at offset " + std::to_string(*start) : std::string("no cabinet"))
        << ", not the one at StubSize\n";
    sound = false;
  }
  bool hasMain = false, hasDb = false;
  std::vector<std::string> refusals;
  // The folder array belongs to the cabinet and is not freed. The file list is freed, but its
  // items are left to their owner.
  GPtrArray* folders = gcab_cabinet_get_folders(cabinet.get());
  for (guint f = 0; f < folders->len; ++f) {
    auto* folder = static_cast<GCabFolder*>(g_ptr_array_index(folders, f));
    std::unique_ptr<GSList, TListFree> files(gcab_folder_get_files(folder));
    for (GSList* node = files.get(); node != nullptr; node = node->next) {
      auto* file = static_cast<GCabFile*>(node->data);
      const std::string name = gcab_file_get_name(file);
      hasDb = hasDb || name == "db.pdb";
      hasMain = hasMain || name == "main.pdb";
      out << "  " << DateText(file) << " " << std::setw(10) << gcab_file_get_size(file) << "  " << name << "\n";
      // Refusals are collected during the listing and printed after it.
      if (std::string refusal = EntryNameRefusal(name); !refusal.empty()) refusals.push_back(refusal);
    }
  }
  for (const std::string& refusal : refusals) out << "Entry name:    " << refusal << "\n";
  sound = sound && refusals.empty();

  TTempFolder temp;
  TGObject<GFile> target(g_file_new_for_path(temp.Path().c_str()));
  // rawError is still null here because the load succeeded, so a missing temporary folder is shown
  // as "no temporary folder".
  if (temp.Path().empty() ||
      !gcab_cabinet_extract_simple(cabinet.get(), target.get(), OnlyDatabases, nullptr, nullptr, &rawError)) {
    std::unique_ptr<GError, TErrorFree> error(rawError);
    out << "Databases:     cannot be unpacked: " << (error ? error->message : "no temporary folder") << "\n";
    std::cout << out.str();
    return ExitBadInput;
  }
  // ReportDatabase is called before `&& sound`, so it always runs and an earlier failure is still
  // kept.
  if (hasDb) sound = ReportDatabase<TkvPackage>(temp.Path() / "db.pdb", "db.pdb", out) && sound;
  else { out << "db.pdb: missing\n"; sound = false; }
  if (hasMain) sound = ReportDatabase<TkvMainDatabase>(temp.Path() / "main.pdb", "main.pdb", out) && sound;
  else if (trailer.StubSize != 0) { out << "main.pdb: missing from a main package\n"; sound = false; }
  std::cout << out.str();
  // The full report is printed first; the exit status is 1 if any check failed.
  return sound ? 0 : ExitBadInput;
}

}  // namespace

// The command table's entry for info, with RunInfo as its handler.
extern const TCommand InfoCommand = {
    "info", "info PACKAGE",
    "Shows what the setup program finds in PACKAGE (setup.exe or a .kvp file): the trailer's\n"
    "fields and flags, whether its size check passes, whether the setup program finds the\n"
    "cabinet where the trailer puts it and the cabinet's header counts what it holds, every\n"
    "cabinet entry in cabinet order with its date and time (UTC) and size, entry names the\n"
    "setup program refuses to unpack, and whether db.pdb and main.pdb decipher and parse.\n"
    "Exit status 1 when any of these fails.",
    RunInfo};

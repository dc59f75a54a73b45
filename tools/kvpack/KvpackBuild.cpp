// kvpack build: a project in, setup.exe and the further .kvp packages out.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include "CabinetCheck.h"
#include "CabinetWriter.h"
#include "KvpackCommon.h"
#include "PackageProject.h"
#include "ProjectCheck.h"
#include "StandardParts.h"
#include "engine/PackageTrailer.h"
#include "unpack/UnpackInterface.h"

namespace fs = std::filesystem;

namespace {

// Options that RunBuild collects from the command line. Flags holds the pf* bits that WritePackage
// copies into the trailer of each package it writes. SearchDirs keeps the -I folders in the order
// given. StandardWizard stays true unless --no-wizard clears it.
struct TBuildOptions {
  std::string Project, OutDir, Stub;
  std::vector<std::string> SearchDirs;
  uint32_t Flags = 0;
  bool WarningsAreErrors = false;
  bool StandardWizard = true;
};

// Removes a half-written file unless it was kept.
class TTempFile {
public:
  // The path is only stored here; nothing exists on disk until a writer opens it.
  explicit TTempFile(fs::path path) : path_(std::move(path)) {}
  ~TTempFile()
  {
    std::error_code ignored;
    // Unless Keep was called, the file is deleted, so every early return in WritePackage leaves no
    // temporary behind. Errors from remove are ignored, which also covers a file that was never
    // created.
    if (!kept_) fs::remove(path_, ignored);
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  const fs::path& Path() const { return path_; }
  void Keep() { kept_ = true; }

private:
  fs::path path_;
  bool kept_ = false;
};

// One line on the terminal, rewritten as the build goes; silent when stderr is no terminal.
class TProgressLine {
public:
  // shown_ is fixed once, from whether stderr is a terminal, so output redirected to a file gets
  // no carriage-return lines.
  explicit TProgressLine(std::string name) : name_(std::move(name)), shown_(isatty(STDERR_FILENO) != 0) {}
  ~TProgressLine()
  {
    // percent_ starts at -1, so the closing newline is written only if Show printed at least once.
    if (shown_ && percent_ >= 0) std::cerr << "\n";
  }
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;
  void Show(uint64_t done, uint64_t total)
  {
    if (!shown_) return;
    // done is clamped to total, and a total of 0 counts as finished. For example, done 3 of total
    // 7 gives 300 / 7 = 42.
    const int percent = total == 0 ? 100 : static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
    // A call with the same whole percentage as the last one prints nothing.
    if (percent == percent_) return;
    percent_ = percent;
    std::cerr << "\rkvpack: packing " << name_ << " " << percent << "%" << std::flush;
  }

private:
  std::string name_;
  bool shown_;
  int percent_ = -1;
};

// Appends `from` to `out`, scrambled when asked, as unpack.dll unscrambles it.
bool AppendFile(std::ofstream& out, const fs::path& from, bool scramble)
{
  // The file is copied in 1 MiB chunks. The last, short read fails the stream, but its gcount
  // bytes are still processed in that same pass before the loop ends.
  std::ifstream in(from, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    // Every byte is XORed with the same key, so doing it a second time gives back the original
    // bytes.
    if (scramble)
      for (std::streamsize i = 0; i < got; ++i) buffer[size_t(i)] = static_cast<char>(buffer[size_t(i)] ^ UnpackScrambleKey);
    out.write(buffer.data(), got);
  }
  // Reaching the end of the input sets failbit, which is normal here; only bad() on the input or a
  // failed output stream counts as failure.
  return !in.bad() && static_cast<bool>(out);
}

// Writes one package file; false after reporting why.
bool WritePackage(const TPackagePlan& package, const TBuildOptions& options, const std::string& stub)
{
  const fs::path target = fs::path(options.OutDir) / package.OutputName;
  // The cabinet goes into a hidden temporary file beside the target. It is never kept, so it is
  // removed whenever this function returns.
  TTempFile cabinet(fs::path(options.OutDir) / ("." + package.OutputName + ".cab.tmp"));
  std::string error;
  {
    // This scope destroys the progress line, ending it with its newline, before any error or later
    // message is printed.
    TProgressLine progress(package.OutputName);
    if (!WriteCabinet(package.Entries, cabinet.Path().string(),
                      [&progress](uint64_t done, uint64_t total) { progress.Show(done, total); }, error)) {
      std::cerr << "kvpack: " << package.OutputName << ": " << error << "\n";
      return false;
    }
  }
  // Only the main package starts with the stub; a further .kvp file starts directly with its
  // cabinet.
  const uint64_t stubSize = package.Main ? stub.size() : 0;
  // The file size is stub plus cabinet plus trailer. For example, a 200000-byte stub and a
  // 5000000-byte cabinet give 5200000 + TrailerSize.
  const uint64_t size = stubSize + fs::file_size(cabinet.Path()) + TrailerSize;
  // The trailer's size fields are 32-bit, so this check comes before the narrowing casts below.
  if (size > 0xFFFFFFFFull) {
    std::cerr << "kvpack: " << package.OutputName << " would be larger than 4 GB\n";
    return false;
  }
  TPackageTrailer trailer;
  trailer.StubSize = static_cast<uint32_t>(stubSize);
  trailer.PackageSize = static_cast<uint32_t>(size);
  trailer.PresetupSize = static_cast<uint32_t>(package.PresetupSize);
  trailer.DataSize = static_cast<uint32_t>(package.DataSize);
  trailer.Flags = options.Flags;

  // The package is assembled in a second hidden file and is renamed onto the target only once it
  // is complete.
  TTempFile output(fs::path(options.OutDir) / ("." + package.OutputName + ".tmp"));
  {
    std::ofstream out(output.Path(), std::ios::binary | std::ios::trunc);
    if (package.Main) out.write(stub.data(), static_cast<std::streamsize>(stub.size()));
    // Only the cabinet is scrambled; the stub and the trailer are written as they are, with the
    // trailer last.
    const bool written = AppendFile(out, cabinet.Path(), (options.Flags & pfScrambled) != 0) &&
                         out.write(EncodeTrailer(trailer).data(), TrailerSize).flush();
    if (!written) {
      std::cerr << "kvpack: cannot write " << output.Path().string() << "\n";
      return false;
    }
  }
  // The setup program is a program to run, wherever it is kept: whoever may read it may run it.
  if (package.Main) {
    std::error_code ignored;
    const fs::perms mode = fs::status(output.Path(), ignored).permissions();
    fs::perms run = fs::perms::none;
    // For each of owner, group and others that has read permission, the matching execute bit is
    // added. For example, mode 0644 becomes 0755 and 0600 becomes 0700.
    for (const auto& [read, exec] : {std::pair{fs::perms::owner_read, fs::perms::owner_exec},
                                     std::pair{fs::perms::group_read, fs::perms::group_exec},
                                     std::pair{fs::perms::others_read, fs::perms::others_exec}})
      if ((mode & read) != fs::perms::none) run |= exec;
    // perm_options::add keeps the existing bits; a failure here is ignored.
    fs::permissions(output.Path(), run, fs::perm_options::add, ignored);
  }
  std::error_code renameError;
  // The temporary file sits in the same folder as the target, so the rename replaces any earlier
  // package in one step.
  fs::rename(output.Path(), target, renameError);
  if (renameError) {
    std::cerr << "kvpack: cannot write " << target.string() << ": " << renameError.message() << "\n";
    return false;
  }
  // Keep is set only after the rename, so the destructor does not try to remove a path that has
  // already moved.
  output.Keep();
  return true;
}

// What in the stub makes it a package file already, as the setup program reads it (the
// first cabinet it finds is taken); empty for a bare program.
std::string CarriedPackage(const std::string& stub, uint32_t flags)
{
  // Only the last PackageTailSize bytes, or the whole stub if it is shorter, are searched for the
  // marker.
  const size_t tail = std::min<size_t>(stub.size(), PackageTailSize);
  if (FindTrailerMarker(std::string_view(stub).substr(stub.size() - tail)))
    return "a package trailer (\"KVPEND\") in its last " + std::to_string(tail) + " bytes";
  // When scrambling is on, the setup program unscrambles before it looks for a cabinet. The search
  // therefore runs on an XORed copy, which also catches stub bytes that would unscramble into a
  // cabinet start.
  std::string seen = stub;
  if (flags & pfScrambled)
    for (char& c : seen) c = static_cast<char>(c ^ UnpackScrambleKey);
  if (const auto start = FirstCabinetStart(seen)) return "a cabinet at offset " + std::to_string(*start);
  return "";
}

int RunBuild(const std::vector<std::string>& args)
{
  TBuildOptions options;
  // Options that take a value consume the next argument. The first non-option argument is the
  // project; a second one is an error.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    // This is checked before args[++i] so that it never reads past the end of the list.
    if ((arg == "-o" || arg == "--stub" || arg == "-I") && !hasValue) return Usage("build", arg + " needs a value");
    if (arg == "-o") options.OutDir = args[++i];
    else if (arg == "--stub") options.Stub = args[++i];
    else if (arg == "-I") options.SearchDirs.push_back(args[++i]);
    else if (arg == "--scramble") options.Flags |= pfScrambled;
    else if (arg == "--no-presetup-window") options.Flags |= pfNoPresetupWindow;
    else if (arg == "--no-presetup-display") options.Flags |= pfNoPresetupDisplay;
    else if (arg == "--werror") options.WarningsAreErrors = true;
    else if (arg == "--no-wizard") options.StandardWizard = false;
    else if (!arg.empty() && arg[0] == '-') return Usage("build", "build: unknown option '" + arg + "'");
    else if (options.Project.empty()) options.Project = arg;
    else return Usage("build", "build takes one PROJECT");
  }
  // All three are required; every other option has a default.
  if (options.Project.empty() || options.OutDir.empty() || options.Stub.empty())
    return Usage("build", "build needs PROJECT, -o OUTDIR and --stub FILE");

  std::string stub;
  // An empty stub is refused just like one that cannot be read.
  if (!ReadWholeFile(options.Stub, stub) || stub.empty()) {
    std::cerr << "kvpack: cannot read the stub " << options.Stub << "\n";
    return ExitUsage;
  }
  // The cabinet component looks for the cabinet's signature within the file's first bytes
  // only. Warned rather than refused: the stub is the engine's own build, not the author's.
  if (stub.size() + 4 > UnpackSignatureWindow)
    std::cerr << "kvpack: warning: the stub " << options.Stub << " (" << stub.size() << " bytes) puts the cabinet "
              << "beyond the first " << UnpackSignatureWindow << " bytes, where the cabinet component looks for it\n";
  // A stub that already carries a package is refused before the project is even read.
  if (const std::string carried = CarriedPackage(stub, options.Flags); !carried.empty()) {
    std::cerr << "kvpack: the stub " << options.Stub << " already carries a package: " << carried << "\n";
    return ExitBadInput;
  }
  TXMLTag root;
  std::string text;
  // Checking for a regular file first keeps a folder from being read as a project.
  if (!fs::is_regular_file(options.Project) || !ReadWholeFile(options.Project, text)) {
    std::cerr << "kvpack: cannot read " << options.Project << "\n";
    return ExitUsage;
  }
  try {
    root.Parse(text);
  } catch (const TXMLParserError& error) {
    std::cerr << options.Project << ": error: " << error.what() << "\n";
    return ExitBadInput;
  }
  // The schema checks run before any file is looked up or anything is written.
  if (!ReportChecks(options.Project, root, RootLine(text), options.WarningsAreErrors, "nothing written"))
    return ExitBadInput;
  TProjectPlan plan;
  try {
    // The standard parts are looked up in the -I folders first and the stub's folder last.
    // PlanProject itself gets only the -I folders.
    std::vector<std::string> folders = options.SearchDirs;
    folders.push_back(fs::absolute(options.Stub).parent_path().string());
    // The standard parts are added to the XML tree before planning, so they are packed like the
    // project's own items.
    if (options.StandardWizard) AddStandardWizard(root, folders);
    AddStandardUninstaller(root, folders);
    plan = PlanProject(root, options.Project, options.SearchDirs);
  } catch (const EProjectError& error) {
    std::cerr << Where(options.Project, error.Line) << "error: " << error.what() << "\n";
    return ExitBadInput;
  }
  std::error_code dirError;
  // The output folder is created only after all checks and planning have passed.
  fs::create_directories(options.OutDir, dirError);
  if (dirError) {
    std::cerr << "kvpack: cannot create " << options.OutDir << ": " << dirError.message() << "\n";
    return ExitBadInput;
  }
  // Packages are written in plan order. The first failure stops the build, and packages already
  // written stay in place.
  for (const TPackagePlan& package : plan.Packages)
    if (!WritePackage(package, options, stub)) return ExitBadInput;
  return 0;
}

}  // namespace

// The command table's entry: its name, synopsis, help text and handler.
extern const TCommand BuildCommand = {
    "build", "build PROJECT -o OUTDIR --stub FILE [OPTIONS]",
    "Builds the packages of PROJECT (see docs/project-format.md) into OUTDIR: setup.exe, which\n"
    "is the stub FILE (the setup program, build/win32/bin/setup.exe) followed by the main\n"
    "package, and one FILENAME.kvp for every further package. Packed files are looked up\n"
    "beside the project, then in each -I DIR in order. When the main package names no\n"
    "user-interface plug-in, the standard wizard (TarvexWizard.dll and its language files) is\n"
    "packed as its plug-in, taken from the first -I DIR that holds it, else from the stub's\n"
    "folder. A project that sets the variable Uninstall to 1 and names no uninstaller of its\n"
    "own gets the standard one (Uninstall.exe), found the same way.\n"
    "  -I DIR                  a further folder to look up packed files in\n"
    "  --no-wizard             leave the standard wizard out: the setup shows no dialogs\n"
    "  --scramble              scramble the cabinets (package flag 1)\n"
    "  --no-presetup-window    unpack without the pre-setup window (flag 2)\n"
    "  --no-presetup-display   unpack without splash or pre-setup window (flag 4)\n"
    "  --werror                refuse the project for warnings too\n"
    "The same project and the same files (contents and modification times) give the same\n"
    "bytes. The project is checked against its schema first (see docs/project-reference.md or\n"
    "'kvpack schema'): every mistake is reported as PROJECT:LINE: error: or warning: and the\n"
    "item. A project with errors, or that would give a broken package, is refused, and so is\n"
    "a stub that already carries a package (exit status 1); nothing is written then.\n"
    "setup.exe is written executable.",
    RunBuild};

// kvpack new: a project to start from, which builds and installs as it stands.
#include <filesystem>
#include <iostream>

#include "KvpackCommon.h"
#include "LanguageDEU.h"
#include "LanguageENU.h"

namespace fs = std::filesystem;

namespace {

// Replaces the four characters that could end a double-quoted attribute or open markup with their
// entities, so "A&B" becomes "A&amp;B". Apostrophes stay as they are because every attribute the
// project text writes is double-quoted.
std::string XmlText(const std::string& text)
{
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default: out += c;
    }
  }
  return out;
}

// The project's text, its lines ending in CR LF as Windows editors expect.
std::string ProjectText(const std::string& name, const std::string& program)
{
  // AppID keeps only the bytes std::isalnum accepts, so "My App 2" gives "MyApp2". A name with
  // none of them, such as "---", falls back to "App". The unsigned char cast keeps bytes above
  // 0x7F out of undefined behaviour.
  std::string id;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c))) id += c;
  if (id.empty()) id = "App";
  // The ID needs no escaping because it holds only letters and digits. The name and the program's
  // file name may hold any of the escaped characters.
  const std::string n = XmlText(name), exe = XmlText(program);
  std::string text =
      "<kv2project version=\"1.0\">\n"
      "\t<!-- " + n + ", as \"kvpack new\" made it. docs/project-format.md explains the parts of a\n"
      "\t     project, docs/project-reference.md lists every element and attribute.\n"
      "\t     \"kvpack build\" packs it behind the setup program (build/win32/bin/setup.exe);\n"
      "\t     as the main package names no user-interface plug-in, it adds the standard wizard\n"
      "\t     (docs/wizard.md) from the setup program's folder, and the uninstaller from there. -->\n"
      "\t<variables>\n"
      "\t\t<var name=\"AppName\" value=\"" + n + "\"/>\n"
      "\t\t<var name=\"AppID\" value=\"" + id + "\"/>\n"
      "\t\t<var name=\"AppVersion\" value=\"1.0\"/>\n"
      "\t\t<var name=\"InstallPath\" value=\"%ProgramFiles%\\" + n + "\"/>\n"
      "\t\t<var name=\"Languages\" value=\"ENU,DEU\"/>\n"
      "\t\t<!-- Removable from the list of installed programs: \"kvpack build\" packs the standard\n"
      "\t\t     uninstaller (docs/uninstall.md). -->\n"
      "\t\t<var name=\"Uninstall\" value=\"1\"/>\n";
  // LaunchApp is defined only when a program was given, so the finish page offers nothing to start
  // otherwise.
  if (!program.empty())
    text += "\t\t<!-- The finish page offers to start it. -->\n"
            "\t\t<var name=\"LaunchApp\" value=\"%InstallPath%\\" + exe + "\"/>\n";
  text +=
      "\t</variables>\n"
      "\t<packages>\n"
      "\t\t<!-- The setup program's texts in English and German (lang/). -->\n"
      "\t\t<package id=\"main\" main=\"1\" languages=\"lang/ENU.lng;lang/DEU.lng\"/>\n"
      "\t</packages>\n"
      "\t<components>\n"
      "\t\t<component id=\"program\" name=\"" + n + "\">\n"
      "\t\t\t<files>\n";
  // Without a program, the file item is written inside an XML comment, so the build needs no
  // files/<id>.exe. For "My App" the commented item names MyApp.exe.
  if (program.empty())
    text += "\t\t\t\t<!-- Your program, put into files/:\n"
            "\t\t\t\t<file id=\"program\" src=\"" + id + ".exe\" dst=\"%InstallPath%\\" + id + ".exe\" from=\"files/" + id +
            ".exe\"/> -->\n";
  else
    text += "\t\t\t\t<file id=\"program\" src=\"" + exe + "\" dst=\"%InstallPath%\\" + exe + "\" from=\"files/" + exe +
            "\"/>\n";
  // The readme is always packed; RunNew writes files/readme.txt, which is what lets the new
  // project build as it stands.
  text += "\t\t\t\t<file id=\"readme\" src=\"readme.txt\" dst=\"%InstallPath%\\readme.txt\" from=\"files/readme.txt\"/>\n"
          "\t\t\t</files>\n";
  if (!program.empty())
    text += "\t\t\t<shortcuts>\n"
            "\t\t\t\t<shortcut id=\"menu\" name=\"%ProgramsMenu%\\" + n + "\\" + n + "\" cmdline=\"%InstallPath%\\" + exe +
            "\" workdir=\"%InstallPath%\"/>\n"
            "\t\t\t</shortcuts>\n";
  text += "\t\t</component>\n"
          "\t</components>\n"
          "</kv2project>\n";
  // The conversion runs once over the finished text, so every "\n" in the literals, including
  // those inside XML comments, becomes CR LF.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

// Parses DIR and the options, checks them, creates DIR with lang/ and files/, writes the project,
// both language files and the readme, copies the program, then prints the build command.
int RunNew(const std::vector<std::string>& args)
{
  std::string folder, name, program;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A trailing --name or --program is refused here, before args[++i] could read past the end.
    if ((arg == "--name" || arg == "--program") && i + 1 >= args.size()) return Usage("new", arg + " needs a value");
    if (arg == "--name") name = args[++i];
    else if (arg == "--program") program = args[++i];
    else if (!arg.empty() && arg[0] == '-') return Usage("new", "new: unknown option '" + arg + "'");
    else if (folder.empty()) folder = arg;
    else return Usage("new", "new takes one DIR");
  }
  if (folder.empty()) return Usage("new", "new needs DIR");
  // Every filesystem call below uses its error_code overload, so failures come back as false or
  // empty results instead of exceptions.
  std::error_code error;
  // "." names the folder it stands for.
  if (name.empty()) name = fs::weakly_canonical(fs::absolute(folder), error).filename().string();
  // Windows drops a folder name's trailing dots and spaces, so ".." would climb out of
  // Program Files.
  if (name.empty() || name.find_first_of("\\/:*?\"<>|%") != std::string::npos || name.back() == '.' ||
      name.back() == ' ' || name.front() == ' ') {
    // A '%' in the name would begin a %Name% reference inside the expanded install path.
    std::cerr << "kvpack: \"" << name << "\" cannot name an installation folder; give another with --name\n";
    return ExitBadInput;
  }
  // Only a missing path or an empty directory is accepted; a file of that name or a folder with
  // content is refused.
  if (fs::exists(folder, error) && !(fs::is_directory(folder, error) && fs::is_empty(folder, error))) {
    std::cerr << "kvpack: " << folder << " exists and is not an empty folder; kvpack new writes only into a new one\n";
    return ExitBadInput;
  }
  // The program is checked before any folder is made, so a bad --program leaves nothing behind.
  if (!program.empty() && !fs::is_regular_file(program, error)) {
    std::cerr << "kvpack: cannot read the program " << program << "\n";
    return ExitUsage;
  }
  const fs::path root(folder);
  // create_directories makes DIR itself as well. files/ is tried only when lang/ succeeded, so
  // error keeps the first failure.
  fs::create_directories(root / "lang", error);
  if (!error) fs::create_directories(root / "files", error);
  if (error) {
    std::cerr << "kvpack: cannot create " << folder << ": " << error.message() << "\n";
    return ExitBadInput;
  }
  // Only the file name reaches the project: "--program build/bin/Tool.exe" is copied to
  // files/Tool.exe and installed as %InstallPath%\Tool.exe.
  const std::string programName = program.empty() ? "" : fs::path(program).filename().string();
  // The readme is written with CR LF directly, as ProjectText's output is.
  const std::string readme = name + "\r\n\r\nThis file is installed into the installation folder. Replace it with your own.\r\n";
  // The && chain stops at the first failed write, and the copy runs only when a program was given.
  // Files written before a failure stay in DIR.
  const bool written =
      WriteWholeFile((root / "project.kvproj").string(), ProjectText(name, programName)) &&
      WriteWholeFile((root / "lang" / "ENU.lng").string(),
                     std::string(reinterpret_cast<const char*>(LanguageENU), LanguageENUSize)) &&
      WriteWholeFile((root / "lang" / "DEU.lng").string(),
                     std::string(reinterpret_cast<const char*>(LanguageDEU), LanguageDEUSize)) &&
      WriteWholeFile((root / "files" / "readme.txt").string(), readme) &&
      (program.empty() || fs::copy_file(program, root / "files" / programName, error));
  if (!written) {
    std::cerr << "kvpack: cannot write into " << folder << "\n";
    return ExitBadInput;
  }
  // Only paths containing a space are wrapped in double quotes, so the printed command can be
  // pasted into a shell.
  const auto quoted = [](const fs::path& path) {
    const std::string text = path.string();
    return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
  };
  // The out folder is suggested inside DIR. The stub path is left as a placeholder for the user's
  // own Windows build.
  std::cout << "Made " << quoted(root / "project.kvproj") << ", its language files (lang/) and files/. Build it with\n"
            << "  kvpack build " << quoted(root / "project.kvproj") << " -o " << quoted(root / "out")
            << " --stub <Windows build>/bin/setup.exe\n";
  return 0;
}

}  // namespace

// The explicit extern gives this namespace-scope const object external linkage, which a const
// would otherwise lack. The handler is RunNew.
extern const TCommand NewCommand = {
    "new", "new DIR [--name NAME] [--program FILE]",
    "Makes a project to start from in DIR, a new or empty folder: project.kvproj, the setup\n"
    "program's English and German texts (lang/ENU.lng, lang/DEU.lng) and files/readme.txt. It\n"
    "installs the readme into %ProgramFiles%\\NAME, with the standard wizard as its user\n"
    "interface and the standard uninstaller, and builds and installs as it stands.\n"
    "  --name NAME       the application's name (default: the folder's name)\n"
    "  --program FILE    the application's program, copied into files/: installed beside the\n"
    "                    readme, with a shortcut in the Start menu, and offered to be started\n"
    "                    when the installation ends",
    RunNew};

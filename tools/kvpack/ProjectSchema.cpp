/*
 * Builds, once per process, the schema that the project check walks: one TSchemaElement per class
 * and reference mode. Attributes come from the class's simple properties plus kvpack's build-only
 * attributes; children come from its object properties or, for a list, its item elements. The
 * shape comes from class reflection and a prototype object of each class. The texts and rules come
 * from the note tables here, matched by class and property name, with the nearest listed base
 * class filling gaps. Elements are cached in elements_, so a class reached along several paths, or
 * through itself, gets one shared element. TSchemaElement's static helpers check attribute values
 * against a property's names and a note's list of effective values.
 */
#include "ProjectSchema.h"

#include "database/KVClasses.h"
#include "lib/lvStrUtils.h"

namespace {

using U = TPropertyUse;
using R = TRequirement;

// What each property does, in the author's words. The texts say "expanded" where the run
// replaces %Name% references before it uses the value.
const std::vector<TPropertyNote> kNotes = {
    // The project's root: the main database.
    {"TkvMainDatabase", "", U::Author, R::Optional, nullptr, "start-up",
     "The project: the main package database, plus the build-only attributes of its packages, plug-ins and "
     "files. Any root element name is accepted; kvpack writes it into the main package as main.pdb."},
    {"TkvMainDatabase", "Version", U::Kept, R::Optional, nullptr, "—",
     "A version text of the project's own; kept in main.pdb, not read by the setup program."},
    {"TkvMainDatabase", "Variables", U::Author, R::Optional, nullptr, "variable look-up",
     "The variables that every package sees, after a package's own."},
    {"TkvMainDatabase", "Packages", U::Author, R::Optional, nullptr, "package loading",
     "The main package and the further packages. Without any, the project has an implicit main package."},
    {"TkvMainDatabase", "Components", U::Author, R::Optional, nullptr, "the installation run",
     "Every component of every package; a component's `package` names the package that carries its files."},
    {"TkvMainDatabase", "Features", U::Author, R::Optional, nullptr, "feature selection",
     "The tree of features the user chooses from. Without features, every component whose condition holds "
     "is installed."},
    {"TkvMainDatabase", "InstallTypes", U::Author, R::Optional, nullptr, "feature selection",
     "Ready selections of features that the wizard offers."},
    {"TkvMainDatabase", "LaunchConditions", U::Author, R::Optional, nullptr, "the launch checks",
     "Conditions the machine must meet before the wizard starts."},
    {"TkvMainDatabase", "TempFontsPath", U::SetupProgram, R::Optional, nullptr, "the file and font phases",
     "The run's temporary folder for fonts; made at start-up."},
    {"TkvMainDatabase", "TempGACPath", U::SetupProgram, R::Optional, nullptr, "the file phase",
     "The run's temporary folder for assemblies; made at start-up."},
    {"TkvMainDatabase", "TempBackupPath", U::SetupProgram, R::Optional, nullptr, "rollback",
     "The run's folder for the backups that rollback restores; made at start-up."},
    {"TkvMainDatabase", "InstallState", U::SetupProgram, R::Optional, nullptr, "resuming after a restart",
     "The phase a suspended installation resumes at; saved with the installation state."},
    {"TkvMainDatabase", "InstallStateData", U::SetupProgram, R::Optional, nullptr, "resuming after a restart",
     "The component and item a suspended application phase resumes after."},
    {"TkvMainDatabase", "ActiveInstallType", U::SetupProgram, R::Optional, nullptr, "feature selection",
     "The install type last chosen, saved with the installation state and the silent settings. To preselect "
     "an install type, give it `default=\"1\"`."},
    {"TkvMainDatabase", "RebootOnFinish", U::SetupProgram, R::Optional, nullptr, "resuming after a restart",
     "Saved with a suspended installation: restart Windows when the resumed run ends. A package asks for a "
     "restart with the variable `Reboot`."},

    // What every conditional object and installable item has.
    {"TkvConditionObject", "Condition", U::Author, R::Optional, nullptr, "wherever the object is used",
     "An expression (docs/expressions.md); the object counts only while it is true. Empty: always."},
    {"TkvInstallationItem", "Condition", U::Author, R::Optional, nullptr, "the phase that processes the item",
     "An expression (docs/expressions.md), evaluated when the phase reaches the item, in the scope of the "
     "component's package; the item is processed only while it is true. Empty: always."},
    {"TkvInstallationItem", "ID", U::Author, R::Optional, nullptr, "kvpack build",
     "A name for the item, unique among the component's items of its kind; kvpack's messages name the item "
     "by it. The setup program does not read it."},
    {"TkvInstallationItem", "Flags", U::Author, R::Optional, "", "the phase that processes the item",
     "Flags that change how the item is processed."},
    {"TkvInstallationItem", "Action", U::Author, R::Optional, "add", "the phase that processes the item",
     "Whether the item is installed (`add`) or removed (`remove`)."},

    // Files.
    {"TkvFile", "", U::Author, R::Optional, nullptr, "the file phase",
     "A file to install, packed into its package or copied from beside the setup program (`external`); or, "
     "with `action=\"remove\"`, files to delete."},
    {"TkvFile", "Action", U::Author, R::Optional, nullptr, "the file phase",
     "`add` installs the file at `dst`. `remove` deletes, before any file is copied, every file that the mask "
     "`dst` matches; rollback restores them."},
    {"TkvFile", "Flags", U::Author, R::Optional,
     "dont_log,no_version,reg_server,reg_font,dont_ask,dont_overwrite,external,shared", "the file phase",
     "`external`: copied from `src` on the installation medium instead of the package. `dont_overwrite`: an "
     "existing file is kept. `no_version`: copied whatever the versions and dates say. `dont_ask`: an "
     "installed newer file is kept without asking the user. `shared`: counted in the system's shared-file "
     "counts. `reg_server`: registered as a COM server by the server phase, also when it was up to date "
     "already. `reg_font`: installed and registered as a font by the font phase. `dont_log`: left out of the "
     "install log, so the uninstaller leaves the file."},
    {"TkvFile", "Src", U::Author, R::NeededToAdd, nullptr, "the file phase",
     "Packed file: its path inside the component's folder, folders separated by `\\` (packed as "
     "`data\\<component>\\<src>`); `*` and `?` in the file name take many files (Wildcard items in "
     "docs/project-format.md). External file: the source path at run time, expanded, usually below "
     "`%SourcePath%`."},
    {"TkvFile", "Dst", U::Author, R::Needed, nullptr, "the file phase",
     "The target path, expanded when the file phase reaches the item; for a wildcard item a folder ending in "
     "`\\` or a folder and a pattern. A target starting with `%GAC%\\` installs an assembly through the "
     "package's gacutil.exe. With `remove`, the mask of the files to delete."},

    // Registry values.
    {"TkvReg", "", U::Author, R::Optional, nullptr, "the registry phase", "A registry value to write or remove."},
    {"TkvReg", "Action", U::Author, R::Optional, nullptr, "the registry phase",
     "`add` writes the value; rollback restores the old one. `remove` deletes the value, or with an empty "
     "`param` the key and all its subkeys; removals are not undone."},
    {"TkvReg", "Flags", U::Author, R::Optional, "dont_log,dont_overwrite", "the registry phase",
     "`dont_overwrite`: an existing value is kept. `dont_log`: neither the value nor the keys made for it "
     "reach the install log."},
    {"TkvReg", "Key", U::Author, R::Needed, nullptr, "the registry phase",
     "The key, expanded: a root (`HKLM`, `HKCU`, `HKCR`, `HKU` or their `HKEY_` forms), `\\` and the "
     "subkey. Missing keys are made, and removed again by rollback."},
    {"TkvReg", "Param", U::Author, R::Optional, nullptr, "the registry phase",
     "The value's name, expanded; empty for the key's default value."},
    {"TkvReg", "Value", U::Author, R::Optional, nullptr, "the registry phase",
     "The data, expanded: the text for `str`; a decimal number for `int`; pairs of hexadecimal digits, "
     "blanks ignored, for `bin`; one string per line (`||` breaks a line) for `mstr`."},
    {"TkvReg", "ParamType", U::Author, R::Optional, nullptr, "the registry phase",
     "The value's type: `str` (REG_SZ), `int` (REG_DWORD), `bin` (REG_BINARY), `mstr` (REG_MULTI_SZ)."},

    // Ini entries.
    {"TkvIni", "", U::Author, R::Optional, nullptr, "the ini phase", "An ini-file parameter to write or delete."},
    {"TkvIni", "Action", U::Author, R::Optional, nullptr, "the ini phase",
     "`add` writes `param`=`value`; the file is backed up before its first change and restored by rollback. "
     "`remove` deletes the parameter; that is not undone."},
    {"TkvIni", "Flags", U::Author, R::Optional, "dont_log,dont_overwrite", "the ini phase",
     "`dont_overwrite`: an existing parameter, even an empty one, is kept. `dont_log`: left out of the "
     "install log."},
    {"TkvIni", "IniFile", U::Author, R::Needed, nullptr, "the ini phase",
     "The ini file, expanded. A file that the installation makes is deleted by the uninstaller."},
    {"TkvIni", "Section", U::Author, R::Needed, nullptr, "the ini phase", "The section, expanded."},
    {"TkvIni", "Param", U::Author, R::Advised, nullptr, "the ini phase", "The parameter's name, expanded."},
    {"TkvIni", "Value", U::Author, R::Optional, nullptr, "the ini phase", "The value, expanded."},

    // Shortcuts.
    {"TkvShortcut", "", U::Author, R::Optional, nullptr, "the shortcut phase",
     "A shell link (.lnk) to make or delete."},
    {"TkvShortcut", "Action", U::Author, R::Optional, nullptr, "the shortcut phase",
     "`add` writes the link; an existing one is backed up and restored by rollback. `remove` deletes it."},
    {"TkvShortcut", "Flags", U::Author, R::Optional, "dont_log,dont_overwrite", "the shortcut phase",
     "`dont_overwrite`: an existing link is kept, and no plug-in hears of the item. `dont_log`: the link and "
     "the folders made for it stay when the application is uninstalled."},
    {"TkvShortcut", "Name", U::Author, R::Needed, nullptr, "the shortcut phase",
     "The link's path without `.lnk`, expanded (`%ProgramsMenu%\\Example\\Example`). Missing folders are "
     "made, and removed by the uninstaller."},
    {"TkvShortcut", "CmdLine", U::Author, R::NeededToAdd, nullptr, "the shortcut phase",
     "The link's target, expanded; double quotes around it are dropped."},
    {"TkvShortcut", "Arg", U::Author, R::Optional, nullptr, "the shortcut phase",
     "The target's arguments, expanded; their quotes are kept."},
    {"TkvShortcut", "WorkDir", U::Author, R::Optional, nullptr, "the shortcut phase",
     "The folder the target starts in, expanded."},
    {"TkvShortcut", "ShowCmd", U::Author, R::Optional, nullptr, "the shortcut phase",
     "How the target's window opens: `normal`, `min` (minimised) or `max` (maximised); a link cannot start "
     "hidden, so `hide` gives a normal link."},
    {"TkvShortcut", "IconFile", U::Author, R::Optional, nullptr, "the shortcut phase",
     "The file that holds the link's icon, expanded."},
    {"TkvShortcut", "Icon", U::Author, R::Optional, nullptr, "the shortcut phase",
     "The icon's index in `iconfile`, from 0."},
    {"TkvShortcut", "Hotkey", U::Author, R::Optional, nullptr, "the shortcut phase",
     "The hot key: the virtual key in the low byte, the modifiers in the high byte (1 Shift, 2 Ctrl, 4 Alt); "
     "1604 is Ctrl+Alt+D."},
    {"TkvShortcut", "Description", U::Author, R::Optional, nullptr, "the shortcut phase",
     "The link's comment, expanded."},

    // Programs to run.
    {"TkvRunApp", "", U::Author, R::Optional, nullptr, "the application phases",
     "A program to start, or a document or folder to open, at the moment `whenstart` names. Programs run in "
     "component order, then list order."},
    {"TkvRunApp", "Action", U::Author, R::Optional, "add", "—", "Has no effect on a program to run."},
    {"TkvRunApp", "Flags", U::Author, R::Optional, "dont_wait,check_exitcode", "the application phases",
     "`dont_wait`: started without waiting for it; its outcome is ignored. `check_exitcode`: an exit code "
     "other than 0, or a program that cannot be started, fails the installation, which is then rolled back."},
    {"TkvRunApp", "CmdLine", U::Author, R::Needed, nullptr, "the application phases",
     "What to start, expanded: a program, or a document or folder that the shell opens with its program."},
    {"TkvRunApp", "Arg", U::Author, R::Optional, nullptr, "the application phases", "The arguments, expanded."},
    {"TkvRunApp", "WorkDir", U::Author, R::Optional, nullptr, "the application phases",
     "The folder it starts in, expanded; empty: the setup program's."},
    {"TkvRunApp", "ShowCmd", U::Author, R::Optional, nullptr, "the application phases",
     "How its window opens: `normal`, `min`, `max` or `hide`."},
    {"TkvRunApp", "Msg", U::Author, R::Optional, nullptr, "the plug-ins",
     "A text for the user interface, expanded and handed to the plug-ins with the item; the setup program "
     "does not show it."},
    {"TkvRunApp", "WhenStart", U::Author, R::Optional, nullptr, "the application phases",
     "`before_dialogs`: before the wizard (components of the main package only); `before_install`: before "
     "the files; `after_install`: after the environment step. `before_uninstall` and `after_uninstall` are "
     "not started by the setup program: they are written to the install log for the uninstaller."},

    // Variables.
    {"TkvVariable", "", U::Author, R::Optional, nullptr, "variable look-up; the environment step",
     "A variable: a named text that `%Name%` references, conditions and plug-ins read (docs/package-"
     "variables.md). With `type=\"envvar\"`, an environment variable that the installation sets."},
    {"TkvVariable", "Condition", U::Author, R::Optional, nullptr, "variable look-up",
     "A variable whose condition is false does not exist; an environment variable is not set."},
    {"TkvVariable", "ID", U::Kept, R::Optional, nullptr, "—", "Not read: variables are found by `name`."},
    {"TkvVariable", "Action", U::Author, R::Optional, "add", "—", "Has no effect on a variable."},
    {"TkvVariable", "Flags", U::Author, R::Optional,
     "dont_parse,dont_parse_identifiers,dont_log,dont_overwrite,add_path,sys_envvar",
     "variable look-up; the environment step",
     "`dont_parse`: the value is never expanded. `dont_parse_identifiers`: its `%Name%` references and `||` "
     "stay as written. For `envvar`: `dont_overwrite` keeps a value the environment variable has already; "
     "`add_path` adds the value's `;`-separated folders to the variable's list; `sys_envvar` sets the "
     "machine's variable instead of the user's; `dont_log`: the uninstaller leaves it."},
    {"TkvVariable", "Name", U::Author, R::Needed, nullptr, "variable look-up",
     "The name, ASCII letters compared without case. For `envvar`, the environment variable's name, "
     "expanded."},
    {"TkvVariable", "Value", U::Author, R::Optional, nullptr, "variable look-up",
     "The value of a `normal` or `envvar` variable; expanded whenever it is read, not when it is set."},
    {"TkvVariable", "DefValue", U::Author, R::Optional, nullptr, "variable look-up",
     "For `reg` and `ini`: the value when the registry value or the ini entry is missing."},
    {"TkvVariable", "RegKey", U::Author, R::Optional, nullptr, "variable look-up",
     "For `reg`: the key (`HKLM\\...`), expanded."},
    {"TkvVariable", "RegParam", U::Author, R::Optional, nullptr, "variable look-up",
     "For `reg`: the name of a string value under `regkey`, expanded."},
    {"TkvVariable", "IniFile", U::Author, R::Optional, nullptr, "variable look-up",
     "For `ini`: the ini file, expanded; a name without a folder is in the Windows folder."},
    {"TkvVariable", "IniSection", U::Author, R::Optional, nullptr, "variable look-up",
     "For `ini`: the section, expanded."},
    {"TkvVariable", "IniParam", U::Author, R::Optional, nullptr, "variable look-up",
     "For `ini`: the entry, expanded."},
    {"TkvVariable", "VarType", U::Author, R::Optional, nullptr, "variable look-up; the environment step",
     "`normal`: `value`. `reg`: the registry value, read each time the variable is used. `ini`: the ini "
     "entry, read each time. `envvar`: an environment variable that the environment step sets after the "
     "shortcuts; it is no variable by name."},

    // Packages.
    {"TkvPackage", "", U::Author, R::Optional, nullptr, "package loading",
     "A package: the main one, appended to setup.exe, or a further one, `FILENAME.kvp` beside it, which is "
     "looked for only when a selected component needs it. Its plug-ins and variables go into its own db.pdb."},
    {"TkvPackage", "ID", U::Author, R::Optional, nullptr, "kvpack build",
     "The package's name in kvpack's messages; unique."},
    {"TkvPackage", "Main", U::Author, R::Optional, nullptr, "kvpack build",
     "`1` for the main package, which becomes setup.exe. Without one, the project has an implicit main "
     "package with no plug-ins or variables of its own."},
    {"TkvPackage", "FileName", U::Author, R::Optional, nullptr, "package loading",
     "A further package's file name without folder or extension (needed): it becomes `FILENAME.kvp`, and "
     "components name it in `package`. The main package's is not written: at run time the main package "
     "takes the setup program's name."},
    {"TkvPackage", "Components", U::Refused, R::Optional, nullptr, "kvpack build",
     "Components stand in the project's top-level `components` and name their package in `package`."},
    {"TkvPackage", "Plugins", U::Author, R::Optional, nullptr, "the plug-in host",
     "The package's user-interface plug-ins, loaded in list order: the main package's before the launch "
     "checks, a further package's once the user's selection needs the package."},
    {"TkvPackage", "Variables", U::Author, R::Optional, nullptr, "variable look-up",
     "The package's own variables: its components' items and its plug-ins see them before those of the main "
     "database."},
    {"TkvPackage", "FileInfos", U::Builder, R::Optional, nullptr, "the file and font phases",
     "kvpack writes a record of every packed file into the package's db.pdb."},
    {"TkvPackage", "TempPath", U::SetupProgram, R::Optional, nullptr, "package loading",
     "The package's temporary folder at run time."},
    {"TkvPackage", "FullFileName", U::SetupProgram, R::Optional, nullptr, "package loading",
     "The package file's path at run time."},
    {"TkvPackage", "Needed", U::SetupProgram, R::Optional, nullptr, "package loading",
     "Whether a selected component needs the package."},
    {"TkvPackage", "Prepared", U::SetupProgram, R::Optional, nullptr, "package loading",
     "Whether the package's pre-setup files are unpacked."},
    {"TkvPackage", "PresetupSize", U::SetupProgram, R::Optional, nullptr, "package loading",
     "Taken from the package file's trailer, which kvpack writes."},
    {"TkvPackage", "DataSize", U::SetupProgram, R::Optional, nullptr, "package loading",
     "Taken from the package file's trailer, which kvpack writes."},
    {"TkvPackage", "Flags", U::SetupProgram, R::Optional, nullptr, "package loading",
     "Taken from the package file's trailer, which kvpack writes (see `kvpack build --help`)."},

    // Plug-ins.
    {"TkvPlugin", "", U::Author, R::Optional, nullptr, "the plug-in host",
     "A user-interface plug-in: a DLL whose GetPluginInfo reports this `id`. The plug-ins show everything "
     "the user sees after the pre-setup window; a package without any installs without a wizard, progress "
     "or questions."},
    {"TkvPlugin", "Condition", U::Author, R::Optional, nullptr, "the plug-in host",
     "A plug-in whose condition is false is not loaded, and that is no error."},
    {"TkvPlugin", "ID", U::Author, R::Needed, nullptr, "the plug-in host",
     "The ID the DLL reports. The setup program loads the first DLL of the plug-in's folder that reports it, "
     "and ends with \"Cannot load \"ID\" plug-in.\" when none does."},
    {"TkvPlugin", "ConfigFile", U::Author, R::Optional, nullptr, "the plug-in",
     "A configuration file relative to the plug-in's folder (pack it with `files`); the plug-in then reads "
     "its parameters from that ini file instead of `config`."},
    {"TkvPlugin", "DebugDll", U::Author, R::Optional, nullptr, "the plug-in host",
     "The path of a DLL that the setup program loads instead of the packed one, to debug a plug-in; the "
     "plug-in then needs no `from`."},
    {"TkvPlugin", "Config", U::Author, R::Optional, nullptr, "the plug-in",
     "Named groups of named parameters that the plug-in reads through the host."},
    {"TkvPlugin", "CustomConfig", U::Author, R::Optional, nullptr, "the plug-in",
     "Any elements and attributes: the host hands the element to the plug-in as XML text, as it stands."},
    {"TkvParamGroup", "", U::Author, R::Optional, nullptr, "the plug-in", "A named group of parameters."},
    {"TkvParamGroup", "Name", U::Author, R::Advised, nullptr, "the plug-in",
     "The group's name; letter case is ignored."},
    {"TkvParam", "", U::Author, R::Optional, nullptr, "the plug-in", "A parameter of the plug-in."},
    {"TkvParam", "Name", U::Author, R::Advised, nullptr, "the plug-in",
     "The parameter's name; letter case is ignored."},
    {"TkvParam", "Value", U::Author, R::Optional, nullptr, "the plug-in",
     "The value as written; the plug-in may expand it."},
    {"TkvFileInfo", "", U::Builder, R::Optional, nullptr, "the file and font phases",
     "A packed file's record, written by kvpack."},
    {"TkvFileInfo", "Name", U::Builder, R::Optional, nullptr, "the file phase",
     "The cabinet entry's name without `data\\`."},
    {"TkvFileInfo", "Size", U::Builder, R::Optional, nullptr, "the file phase", "The file's size in bytes."},
    {"TkvFileInfo", "Version", U::Builder, R::Optional, nullptr, "the file phase",
     "The file version of a program or library, compared with an installed file's."},
    {"TkvFileInfo", "FontName", U::Builder, R::Optional, nullptr, "the font phase",
     "A font's full name, under which the font phase registers it."},
    {"TkvFileInfo", "AssemblyData", U::Builder, R::Optional, nullptr, "the file phase",
     "Written to the install log with an assembly's reference."},

    // Components.
    {"TkvComponent", "", U::Author, R::Optional, nullptr, "every phase",
     "A component: what features select, holding the items to install."},
    {"TkvComponent", "Condition", U::Author, R::Optional, nullptr, "selection of the components",
     "A component whose condition is false is not installed, even when a selected feature names it."},
    {"TkvComponent", "ID", U::Author, R::Needed, nullptr, "every phase",
     "The component's name, unique: its files are packed in `data\\<id>\\`, and features name it by it."},
    {"TkvComponent", "KeyItemID", U::Kept, R::Optional, nullptr, "—",
     "Kept in the database; the setup program does not read it."},
    {"TkvComponent", "Name", U::Kept, R::Optional, nullptr, "—",
     "A display name, the `id` when empty; kept in the database, the setup program does not read it."},
    {"TkvComponent", "Package", U::Author, R::Optional, nullptr, "package loading",
     "The `filename` of the further package that carries the component's files; empty: the main package."},
    {"TkvComponent", "Files", U::Author, R::Optional, nullptr, "the file phase", "Files to install or remove."},
    {"TkvComponent", "Registry", U::Author, R::Optional, nullptr, "the registry phase",
     "Registry values to write or remove."},
    {"TkvComponent", "IniFiles", U::Author, R::Optional, nullptr, "the ini phase",
     "Ini-file parameters to write or delete."},
    {"TkvComponent", "Shortcuts", U::Author, R::Optional, nullptr, "the shortcut phase",
     "Shell links to make or delete."},
    {"TkvComponent", "RunApps", U::Author, R::Optional, nullptr, "the application phases",
     "Programs to start and documents to open."},
    {"TkvComponent", "ODBC", U::NotInstalled, R::Optional, nullptr, "—",
     "ODBC data sources, drivers and translators: kept in the database, but the setup program installs "
     "none."},
    {"TkvComponent", "Services", U::NotInstalled, R::Optional, nullptr, "—",
     "NT services: kept in the database, but the setup program installs none."},

    // Features and install types.
    {"TkvFeature", "", U::Author, R::Optional, nullptr, "feature selection",
     "A feature the user may choose: it installs the components it names, and holds sub-features."},
    {"TkvFeature", "Condition", U::Author, R::Optional, nullptr, "feature selection",
     "A feature whose condition is false takes no part: it is neither offered nor selected, nor are its "
     "sub-features."},
    {"TkvFeature", "ID", U::Author, R::Needed, nullptr, "feature selection",
     "Unique across the tree; install types, `depends`, `excepts` and the plug-ins name the feature by it."},
    {"TkvFeature", "Name", U::Author, R::Optional, nullptr, "the wizard", "The name the wizard shows, expanded."},
    {"TkvFeature", "Description", U::Author, R::Optional, nullptr, "the wizard",
     "The description the wizard shows, expanded."},
    {"TkvFeature", "Required", U::Author, R::Optional, nullptr, "feature selection",
     "`1`: the feature stays selected, unless a feature that excepts it is selected or one it depends on is "
     "deselected."},
    {"TkvFeature", "Features", U::Author, R::Optional, nullptr, "feature selection",
     "Sub-features, selected with the feature; the feature counts as selected when all are, as partly "
     "selected when some are."},
    {"TkvFeature", "Depends", U::Author, R::Optional, nullptr, "feature selection",
     "Features that selecting this one selects too; deselecting one of them deselects this one."},
    {"TkvFeature", "Excepts", U::Author, R::Optional, nullptr, "feature selection",
     "Features that selecting this one deselects."},
    {"TkvFeature", "Components", U::Author, R::Optional, nullptr, "selection of the components",
     "The components the feature installs when it is selected."},
    {"TkvInstallType", "", U::Author, R::Optional, nullptr, "feature selection",
     "A ready selection of features that the wizard offers: choosing it deselects every feature, then selects "
     "those it names."},
    {"TkvInstallType", "Condition", U::Author, R::Optional, nullptr, "feature selection",
     "An install type whose condition is false is not offered."},
    {"TkvInstallType", "ID", U::Author, R::Needed, nullptr, "feature selection",
     "Unique; the silent settings and the plug-ins name the install type by it."},
    {"TkvInstallType", "Name", U::Author, R::Optional, nullptr, "the wizard",
     "The name the wizard shows, expanded."},
    {"TkvInstallType", "Description", U::Author, R::Optional, nullptr, "the wizard",
     "The description the wizard shows, expanded."},
    {"TkvInstallType", "Features", U::Author, R::Optional, nullptr, "feature selection",
     "The features it selects."},
    {"TkvInstallType", "Default", U::Author, R::Optional, nullptr, "feature selection",
     "`1`: chosen at start (the first such one whose condition holds); without one, the first install type "
     "is."},
    {"TkvInstallType", "Custom", U::Author, R::Optional, nullptr, "the wizard",
     "`1`: the install type with which the user picks features himself; the wizard reads the mark."},

    // Launch conditions.
    {"TkvLaunchCondition", "", U::Author, R::Optional, nullptr, "the launch checks",
     "A check before the wizard starts, after the supported systems and the administrator rights: the first "
     "launch condition that is false ends the setup."},
    {"TkvLaunchCondition", "Condition", U::Author, R::Advised, nullptr, "the launch checks",
     "The expression that must be true for the setup to go on; empty is always true."},
    {"TkvLaunchCondition", "Msg", U::Author, R::Optional, nullptr, "the launch checks",
     "The warning shown when the condition is false, expanded; empty: the setup ends without a word."},
};

// What a reference (an item of a reference list) is; only its ID counts.
const std::vector<TPropertyNote> kReferenceNotes = {
    {"TkvFeature", "ID", U::Author, R::Needed, nullptr, "feature selection",
     "Names a feature of the project's tree, at any depth."},
    {"TkvComponent", "ID", U::Author, R::Needed, nullptr, "selection of the components",
     "Names a component of the project's `components`."},
};

// Lists whose items only name other items by ID.
const struct {
  // The owning class's name, matched exactly, and the object property whose list holds only
  // references.
  const char* Class;
  const char* Property;
} kReferenceLists[] = {
    {"TkvFeature", "Depends"}, {"TkvFeature", "Excepts"}, {"TkvFeature", "Components"}, {"TkvInstallType", "Features"}};

// Properties of items that the setup program keeps but never acts on.
const TPropertyNote kUnusedNote = {"", "", U::Kept, R::Optional, nullptr, "—",
                                   "Kept in the database; the setup program does not read it."};

// Attributes that only kvpack reads while building. They join the element's attributes with Build
// set and no property, so both the checker's value checks and its requirement checks pass them by.
const std::vector<TBuildAttribute> kBuildAttributes = {
    {"TkvFile", "from", "path",
     "Where a packed file comes from on the build machine; for a wildcard item a folder, or a folder and a "
     "file-name pattern (`payload/bin/*.dll`). Not needed by `external` and `remove` items."},
    {"TkvFile", "recurse", "`1` or `0`",
     "`1`: a wildcard item takes the files of the `from` folder's subfolders too, keeping their folders."},
    {"TkvPackage", "splash", "path",
     "The splash bitmap, shown while the package unpacks; its last 8 bytes give the display time and the "
     "opacity. Packed as splash.bmp."},
    {"TkvPackage", "splashrgn", "path", "A ready region file that shapes the splash window."},
    {"TkvPackage", "splashmask", "`#RRGGBB` or `R,G,B`",
     "The colour cut away from the `splash` bitmap to shape its window (see Window shapes in "
     "docs/project-format.md)."},
    {"TkvPackage", "presetupbmp", "path",
     "The pre-setup window's bitmap, shown with the unpacking progress. Packed as presetup.bmp."},
    {"TkvPackage", "presetuprgn", "path", "A ready region file that shapes the pre-setup window."},
    {"TkvPackage", "presetupmask", "`#RRGGBB` or `R,G,B`",
     "The colour cut away from the `presetupbmp` bitmap to shape its window."},
    {"TkvPackage", "languages", "paths separated by `;`",
     "The language files (`lang/ENU.lng`), packed as `lng\\<file name>`; the variable `Languages` says which "
     "are offered. They hold the setup program's own messages: without them its message boxes are empty."},
    {"TkvPackage", "uninstall", "path",
     "The uninstaller, packed as Uninstall.exe and installed into `%InstallPath%` when the variable "
     "`Uninstall` is 1. Without it, such a project gets the standard uninstaller (docs/uninstall.md)."},
    {"TkvPackage", "gacutil", "path",
     "The assembly tool, packed as gacutil.exe, that installs files whose `dst` starts with `%GAC%\\`."},
    {"TkvPackage", "regsvr32", "path",
     "A regsvr32.exe that the server phase copies into the system folder when it lacks one."},
    {"TkvPlugin", "from", "path",
     "The plug-in's DLL (named `*.dll`), packed as `plugins\\<n>\\<file name>`, n being the plug-in's "
     "position in its package from 0. Not needed with `debugdll`."},
    {"TkvPlugin", "files", "paths separated by `;`",
     "Further files of the plug-in (its language files and the like), packed beside its DLL."},
};

// Matches the exact class and compares the property with SameName; the first match in table order
// wins. No base class is tried here.
const TPropertyNote* FindIn(const std::vector<TPropertyNote>& notes, const std::string& cls,
                            const std::string& property)
{
  for (const TPropertyNote& note : notes)
    if (cls == note.Class && SameName(property, note.Property)) return &note;
  return nullptr;
}

// The note of the class or of its nearest base that has one. The properties of an element
// that the setup program only keeps do not take the notes of its bases, which speak of
// items that it processes.
const TPropertyNote* FindNote(const TXMLClass& cls, const std::string& property, bool unused)
{
  // Below a not-installed property, only notes written for the class itself apply, and everything
  // else gets kUnusedNote. So in this mode the result is never null.
  if (unused) {
    const TPropertyNote* own = FindIn(kNotes, cls.ClassName(), property);
    return own != nullptr ? own : &kUnusedNote;
  }
  // Otherwise walks from the class up through its bases and takes the first listed note; a class
  // with no Condition entry of its own takes its nearest listed base's. Null when no class in the
  // chain has one.
  for (const TXMLClass* c = &cls; c != nullptr; c = c->Base())
    if (const TPropertyNote* note = FindIn(kNotes, c->ClassName(), property)) return note;
  return nullptr;
}

// Both class and property must match an entry of kReferenceLists; the class must match exactly.
bool IsReferenceList(const TXMLClass& owner, const std::string& property)
{
  for (const auto& list : kReferenceLists)
    if (owner.ClassName() == list.Class && SameName(property, list.Property)) return true;
  return false;
}

// Whether the comma-separated list holds the word.
bool Contains(const char* commaList, const std::string& word)
{
  const TCharSet comma = CharSet(",");
  return IsWordPresent(word, commaList, comma, false);
}

// The value's name as the project writes it: the property's name with as many leading characters
// dropped as the prefix is long, then lowered. With prefix "ab", "abNormal" gives "normal". A name
// no longer than the prefix is kept whole, only lowered. Only the prefix's length is used; its
// characters are never compared.
std::string ValueName(const TXMLProp& prop, size_t ordinal, const std::string& prefix)
{
  const std::string& name = prop.Names[ordinal];
  return LowerCaseFast(name.size() > prefix.size() ? name.substr(prefix.size()) : name);
}

}  // namespace

// Case-insensitive: the index holds lowered names, and both names of an aliased attribute lead to
// the same entry.
const TSchemaAttribute* TSchemaElement::FindAttribute(const std::string& name) const
{
  const auto found = attributeIndex_.find(LowerCaseFast(name));
  return found == attributeIndex_.end() ? nullptr : &attributes_[found->second];
}

// Case-insensitive, through the lowered child index, as FindAttribute is.
const TSchemaChild* TSchemaElement::FindChild(const std::string& name) const
{
  const auto found = childIndex_.find(LowerCaseFast(name));
  return found == childIndex_.end() ? nullptr : &children_[found->second];
}

// True when the binding can read the value. For a bad enum or set word, `unknownName` receives
// that word for the message; it is left alone for other kinds.
bool TSchemaElement::ValidValue(const TSchemaAttribute& attribute, const std::string& value,
                                std::string& unknownName)
{
  const TXMLProp* prop = attribute.Prop;
  // Build-only attributes and empty values always pass; whether a value is missing is checked
  // elsewhere.
  if (prop == nullptr || value.empty()) return true;
  int32_t number = 0;
  switch (prop->Kind) {
    // `number` only receives the parse; the result is whether ParseXMLInteger accepts the text as
    // a 32-bit integer.
    case TXMLPropKind::Integer: return ParseXMLInteger(value, number);
    // Exactly "0" or "1": "true" or " 1" fail.
    case TXMLPropKind::Bool: return value == "0" || value == "1";
    case TXMLPropKind::Enum:
      // Set before the test, so it holds the whole value even when the name turns out valid; the
      // checker reads it only on failure.
      unknownName = value;
      return XMLOrdinalOf(*prop, attribute.Prefix, value) >= 0;
    case TXMLPropKind::Set: {
      const TCharSet comma = CharSet(",");
      // Each comma-separated word is trimmed; empty words, as in "a,,b" or after a trailing comma,
      // are skipped.
      for (int i = 1; i <= WordCount(value, comma); ++i) {
        const std::string word = Trim(ExtractWord(i, value, comma));
        const int64_t ordinal = XMLOrdinalOf(*prop, attribute.Prefix, word);
        // A word with a negative ordinal (an unknown name) or one above 31 fails, and the first
        // such word is reported.
        if (!word.empty() && (ordinal < 0 || ordinal > 31)) {
          unknownName = word;
          return false;
        }
      }
      return true;
    }
    // Strings and every other kind take any text.
    default: return true;
  }
}

// Every value name in the property's order, stripped and lowered; empty for a build-only
// attribute.
std::vector<std::string> TSchemaElement::ValueNames(const TSchemaAttribute& attribute)
{
  std::vector<std::string> names;
  if (attribute.Prop != nullptr)
    for (size_t i = 0; i < attribute.Prop->Names.size(); ++i)
      names.push_back(ValueName(*attribute.Prop, i, attribute.Prefix));
  return names;
}

// Whether a value name does something for this element. It is true when the note sets no Effective
// list, or when the name is unknown, since ValidValue reports those; otherwise it depends on
// whether the list names it. A TkvRunApp's Action note lists only add, so remove has no effect
// there, while TkvFile's Action note sets no list and every action counts.
bool TSchemaElement::HasEffect(const TSchemaAttribute& attribute, const std::string& name)
{
  if (attribute.Note == nullptr || attribute.Note->Effective == nullptr) return true;
  const int64_t ordinal = XMLOrdinalOf(*attribute.Prop, attribute.Prefix, Trim(name));
  return ordinal < 0 ||
         Contains(attribute.Note->Effective, ValueName(*attribute.Prop, size_t(ordinal), attribute.Prefix));
}

// The root is the main database class, neither a reference nor unused; building it builds every
// element reachable from it.
TProjectSchema::TProjectSchema() { root_ = Element(TkvMainDatabase::StaticClass(), false, false); }

// Returns the element for a class in the given mode and builds it on the first request. Each
// element is owned by the elements_ map for the schema's lifetime.
const TSchemaElement* TProjectSchema::Element(const TXMLClass& cls, bool reference, bool unused)
{
  // Keyed by class and reference mode only. `unused` is not part of the key, so a class reached
  // again in the same mode gets the element built on its first visit, with that visit's notes.
  auto& slot = elements_[{&cls, reference}];
  if (slot) return slot.get();
  // Filled before any recursion below, so a chain of classes that leads back here returns this
  // element, still being built, instead of recursing forever.
  slot = std::make_unique<TSchemaElement>();
  TSchemaElement& element = *slot;
  // order_ records elements in the order they are first built: the root first, then depth-first.
  order_.push_back(&element);
  // A throwaway instance of the class, asked for XML names, enum prefixes and whether it is a
  // list; it is freed when this call returns.
  const std::unique_ptr<TXMLObject> prototype = cls.New(nullptr);
  element.class_ = &cls;
  element.reference_ = reference;
  // The element's own note, filed under the empty property name.
  element.note_ = FindNote(cls, "", unused);
  const auto* list = dynamic_cast<const TXMLObjectList*>(prototype.get());
  element.list_ = list != nullptr;

  // Each simple property becomes an attribute; in a reference only ID does.
  for (const TXMLProp* prop : cls.SimpleProps()) {
    const std::string property = LowerCaseFast(prop->Name);
    if (reference && !SameName(property, "ID")) continue;
    TSchemaAttribute attribute;
    // The XML name can differ from the property's name; both lead to the attribute, with the
    // property's name kept as OtherName.
    attribute.Name = LowerCaseFast(prototype->XmlName(property, false));
    if (attribute.Name != property) attribute.OtherName = property;
    attribute.Prop = prop;
    // Reference attributes take only the reference notes, matched on the exact class, with no
    // fallback to a base and no unused note.
    attribute.Note = reference ? FindIn(kReferenceNotes, cls.ClassName(), property) : FindNote(cls, property, unused);
    // The enum prefix is what ValueName strips from the property's value names.
    attribute.Prefix = prototype->EnumPrefix(property);
    // Positions rather than pointers, because attributes_ may reallocate while it grows; both
    // names map to the same position.
    element.attributeIndex_[attribute.Name] = element.attributes_.size();
    if (!attribute.OtherName.empty()) element.attributeIndex_[attribute.OtherName] = element.attributes_.size();
    element.attributes_.push_back(std::move(attribute));
  }
  // A reference that is not a list is done, holding only its ID. A reference list goes on to its
  // items, which are built as references too.
  if (reference && list == nullptr) return &element;
  // Build-only attributes are added only to elements whose class name matches an entry exactly.
  for (const TBuildAttribute& build : kBuildAttributes) {
    if (cls.ClassName() != build.Class) continue;
    TSchemaAttribute attribute;
    attribute.Name = build.Name;
    // Build set and Prop left null: this is how build-only attributes are told apart elsewhere.
    attribute.Build = &build;
    element.attributeIndex_[attribute.Name] = element.attributes_.size();
    element.attributes_.push_back(std::move(attribute));
  }

  std::vector<TSchemaChild> children;
  // One child per item element name, with no property or note, pointing to the item class's
  // element in the same reference and unused modes.
  if (list != nullptr) {
    // A list reads its item elements; its own object properties are never filled from a document.
    for (const std::string& name : list->ItemElements())
      children.push_back({name, nullptr, nullptr, Element(*list->ItemClass(name), reference, unused)});
  } else {
    // Each object property becomes a child named by its XML name, carrying the property's note.
    for (const TXMLProp* prop : cls.ObjectProps()) {
      const std::string property = LowerCaseFast(prop->Name);
      TSchemaChild child{LowerCaseFast(prototype->XmlName(property, true)), prop, FindNote(cls, property, unused),
                         nullptr};
      // Below a property whose note says NotInstalled, such as a component's ODBC or Services, the
      // whole subtree takes kUnusedNote wherever a class has no note of its own.
      const bool childUnused = unused || (child.Note != nullptr && child.Note->Use == U::NotInstalled);
      // Only object-valued properties get an element to walk; a child of any other kind keeps a
      // null Element, and the checker does not descend into it. For a reference list such as a
      // feature's depends, the child's class is built in reference mode.
      if (prop->Kind == TXMLPropKind::Object)
        child.Element = Element(*prop->ObjClass(), IsReferenceList(cls, property), childUnused);
      children.push_back(std::move(child));
    }
  }
  // Children are indexed only once all are collected, by position and under their lowered XML
  // names, as attributes are.
  for (TSchemaChild& child : children) {
    element.childIndex_[child.Name] = element.children_.size();
    element.children_.push_back(std::move(child));
  }
  return &element;
}

// Built on the first call and shared afterwards; C++ initialises a function-local static once,
// even when several threads call.
const TProjectSchema& ProjectSchema()
{
  static const TProjectSchema schema;
  return schema;
}

// The tables themselves, returned by reference; they live for the whole program.
const std::vector<TPropertyNote>& PropertyNotes() { return kNotes; }
const std::vector<TBuildAttribute>& BuildAttributes() { return kBuildAttributes; }

/*
 * Loads the main database fixture and smaller documents into the typed KV classes, then checks
 * that attribute values reach typed fields, that writing gives one canonical CR LF form, and that
 * look-ups, merges and list ownership behave. Fixtures come through FixturePath and ReadText, and
 * a main database is built as the set-up program builds it: parse to a tag tree, then merge. Small
 * documents go through LoadOne or Assign instead. Expected writer output is built with Doc or
 * normalised with Crlf. Look-up tests run a list through a series of edits, comparing the indexed
 * find against a linear scan after each one.
 */
#include <doctest/doctest.h>

#include "database/DbTestSupport.h"
#include "database/KVClasses.h"
#include "lib/lvStrUtils.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The writer ends lines with CR LF whatever the checkout did to the fixture.
std::string Crlf(const std::string& text)
{
  std::string out;
  // Every CR is dropped and one is put back before each LF, so "a\r\nb\n" and "a\nb\n" both become
  // "a\r\nb\r\n"; a lone CR not followed by LF disappears.
  for (char c : text) {
    if (c == '\r')
      continue;
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

// Each line gets CR LF, the last one included, because the writer ends its output with a line
// break (compare the "+ \"\\r\\n\"" on single-element results below).
std::string Doc(std::vector<std::string> lines)
{
  std::string s;
  for (const auto& l : lines)
    s += l + "\r\n";
  return s;
}

// Goes through LoadMainDatabase, so the fixture is merged from a parsed tree whatever its root
// name, not read by LoadFromString.
std::unique_ptr<TkvMainDatabase> LoadMainFixture()
{
  return LoadMainDatabase(ReadText("maindb.xml"));
}

// The root name is passed through unchanged; the tests pass "" to load documents whose root is
// <pdb> or <x>, and a named root where the element name must match.
template <class T> std::unique_ptr<T> LoadOne(const std::string& xml, const std::string& rootName)
{
  auto obj = TXMLObject::Create<T>(nullptr);
  obj->LoadFromString(xml, rootName);
  return obj;
}

}  // namespace

TEST_CASE("main database: fixture written in canonical form and read back to the same objects")
{
  auto db = LoadMainFixture();
  const std::string expected = Crlf(ReadText("maindb_canonical.xml"));
  // The fixture text is normalised with Crlf first, because the writer always emits CR LF while
  // the checkout may have changed the file's endings.
  const std::string written = db->SaveToString("kv2project");
  CHECK(written == expected);

  auto again = TXMLObject::Create<TkvMainDatabase>(nullptr);
  // Reading the written text back and writing it again must give the same bytes, so the canonical
  // form is a fixed point of load and save.
  again->LoadFromString(written, "kv2project");
  CHECK(again->SaveToString("kv2project") == expected);

  // A different root name leaves the state document unread.
  auto other = TXMLObject::Create<TkvMainDatabase>(nullptr);
  other->LoadFromString(written, "setup");
  // The Components list exists but is empty and Version keeps its default, so the whole document
  // was skipped, not partly read.
  CHECK(other->Components->Count() == 0);
  CHECK(other->Version.empty());
}

TEST_CASE("main database: loaded values reach the typed objects")
{
  auto db = LoadMainFixture();
  CHECK(db->Version == "2.1");
  CHECK(db->InstallState == TkvInstallState::isRunAppBeforeInstall);
  CHECK(db->RebootOnFinish);
  CHECK(db->ActiveInstallType == "typical");

  // Index 3 is the environment variable; indices 1 and 2 are the registry and ini kinds, and index
  // 0 is the plain one with a flag.
  REQUIRE(db->Variables->Count() == 4);
  const TkvVariable* envVar = db->Variables->Items(3);
  REQUIRE(envVar != nullptr);
  CHECK(envVar->VarType == TkvVarType::vtEnvVar);
  CHECK(envVar->Action == TkvInstallAction::remove);
  // Flags is a bit set built from FlagBit values; equality means exactly these two bits are set
  // and no others.
  CHECK(envVar->Flags == (FlagBit(TkvFlag::sys_envvar) | FlagBit(TkvFlag::add_path)));
  CHECK(db->Variables->Items(1)->VarType == TkvVarType::vtReg);
  CHECK(db->Variables->Items(2)->VarType == TkvVarType::vtIni);
  CHECK(db->Variables->Items(0)->Flags == FlagBit(TkvFlag::dont_parse_identifiers));

  REQUIRE(db->Components->Count() == 2);
  const TkvComponent* core = db->Components->Items(0);
  REQUIRE(core != nullptr);
  CHECK(core->ID() == "core");
  CHECK(core->Name == "core");
  CHECK(db->Components->Items(1)->Name == "Docs");
  REQUIRE(core->Files->Count() == 2);
  CHECK(core->Files->Items(0)->ID == "f1");
  CHECK(core->Files->Items(1)->Action == TkvInstallAction::remove);
  CHECK(core->Registry->Items(1)->ParamType == TkvRegType::bin);
  CHECK(core->IniFiles->Items(0)->IniFile == "%WinDir%\\demo.ini");
  const TkvShortcut* s1 = core->Shortcuts->Items(0);
  CHECK(s1->ShowCmd == TkvShowCmd::scMax);
  CHECK(s1->Icon == 2);
  CHECK(s1->Hotkey == 577);
  CHECK(core->RunApps->Items(0)->WhenStart == TkvWhenStart::before_dialogs);
  CHECK(core->RunApps->Items(0)->ShowCmd == TkvShowCmd::scHide);

  // ODBC is only made when the component has an <odbc> element, so it must be tested before it is
  // dereferenced.
  REQUIRE(core->ODBC);
  REQUIRE(core->ODBC->DataSources->Count() == 1);
  const TkvODBCDataSource* ds = core->ODBC->DataSources->Items(0);
  CHECK(ds->DSType == TkvDSType::dstSystem);
  REQUIRE(ds->Attributes->Count() == 2);
  // A condition is kept as text at load time; "0" is stored, not evaluated.
  CHECK(ds->Attributes->Items(1)->Condition == "0");
  CHECK(core->ODBC->Drivers->Items(0)->Attributes->Items(0)->Value == "1");
  CHECK(core->ODBC->Translators->Items(0)->TranslatorDLL == "demotr.dll");

  REQUIRE(core->Services->Count() == 1);
  const TkvNTService* svc = core->Services->Items(0);
  CHECK(svc->ServiceType == TkvNTServiceType::stWin32Share);
  CHECK(svc->Start == TkvNTServiceStartType::stManual);
  CHECK(svc->ErrorControl == TkvNTServiceErrorControl::ecSevere);
  CHECK(svc->Interactive);
  CHECK(svc->Tag == 7);
  // Action sets are bit masks built from ActionBit; install and uninstall are read from separate
  // attributes.
  CHECK(svc->InstallActions == (ActionBit(TkvNTServiceAction::saInstall) | ActionBit(TkvNTServiceAction::saStart)));
  CHECK(svc->UninstallActions == (ActionBit(TkvNTServiceAction::saUninstall) | ActionBit(TkvNTServiceAction::saStop)));
  REQUIRE(svc->Depends->Count() == 2);
  CHECK_FALSE(svc->Depends->Items(0)->Group);
  CHECK(svc->Depends->Items(1)->Group);

  REQUIRE(db->Features->Count() == 1);
  const TkvFeature* mainFeature = db->Features->Items(0);
  CHECK(mainFeature->Required);
  CHECK(mainFeature->Components->Items(0)->ID() == "core");
  const TkvFeature* help = mainFeature->Features->Items(0);
  REQUIRE(help != nullptr);
  CHECK(help->Depends->Items(0)->ID == "main");
  // A dependency keeps its own nested Features list as objects, so the nested ID is reachable two
  // levels down.
  CHECK(help->Depends->Items(0)->Features->Items(0)->ID == "ignored");
  CHECK(help->Excepts->Items(0)->ID == "nohelp");
  // A nested feature's owner is the Features list that holds it, not the parent feature itself.
  CHECK(help->Owner() == mainFeature->Features.get());

  REQUIRE(db->InstallTypes->Count() == 2);
  CHECK(db->InstallTypes->Items(0)->Default);
  CHECK(db->InstallTypes->Items(1)->Custom);
  CHECK_FALSE(db->InstallTypes->Items(1)->Default);
  CHECK(db->LaunchConditions->Items(0)->Msg == "Administrator rights are needed.");

  REQUIRE(db->Packages->Count() == 2);
  const TkvPackage* pkg = db->Packages->Items(0);
  CHECK(pkg->Main);
  CHECK(pkg->PresetupSize == 1024);
  CHECK(pkg->DataSize == 65536);
  CHECK(pkg->Flags == 3);
  CHECK(pkg->FileInfos->Items(1)->Size == 256);
  CHECK(pkg->Variables->Items(0)->Name == "PkgVar");
  CHECK(db->Packages->Items(1)->Prepared);
  const TkvPlugin* plugin = pkg->Plugins->Items(0);
  REQUIRE(plugin != nullptr);
  CHECK(plugin->Config->Count() == 2);
  // Config itself holds the two parameter groups, while its ParamGroup member exists but stays
  // empty after loading.
  CHECK(plugin->Config->ParamGroup);
  CHECK(plugin->Config->ParamGroup->Count() == 0);
  REQUIRE(plugin->CustomConfig);
  CHECK(plugin->CustomConfig->Name() == "customconfig");
  // The custom configuration keeps its element as raw XML, written back with tab indentation and
  // CR LF lines.
  CHECK(plugin->CustomConfig->XML() == Doc({"<customconfig mode=\"wizard\">", "\t<page n=\"1\"/>", "</customconfig>"}));
}

TEST_CASE("merging a second document adds to the database")
{
  auto db = LoadMainFixture();
  TXMLTag more;
  more.Parse("<db version=\"3\"><components><component id=\"late\"/></components></db>");
  // Version is overwritten ("2.1" becomes "3") and the new component is appended after the two
  // existing ones at index 2; Variables keeps its 4 items because the second document has no
  // variables element.
  db->MergeFrom(more);
  CHECK(db->Version == "3");
  REQUIRE(db->Components->Count() == 3);
  CHECK(db->Components->Items(2)->ID() == "late");
  CHECK(db->Variables->Count() == 4);
}

TEST_CASE("a package database loads into a package")
{
  // The root is <pdb>, and "" is passed so its name is not compared with anything.
  auto pkg = LoadOne<TkvPackage>(
      "<pdb id=\"p\" filename=\"p.kvp\"><variables><var name=\"v\" value=\"1\"/></variables></pdb>", "");
  CHECK(pkg->ID == "p");
  CHECK(pkg->FileName == "p.kvp");
  REQUIRE(pkg->Variables->Count() == 1);
  CHECK(pkg->Variables->Items(0)->Value == "1");
}

TEST_CASE("renamed and prefixed attributes: read either spelling, written one way")
{
  struct Case {
    std::string xml;
    std::string written;
  };
  // Older spellings "paramtype" and "ParamType" are read, but only "type" is written, in lower
  // case; "str" and an unknown value both give the default, which the writer omits.
  const std::vector<Case> regs = {
      {"<reg type=\"bin\"/>", "<reg type=\"bin\"/>"},
      {"<reg paramtype=\"bin\"/>", "<reg type=\"bin\"/>"},
      {"<reg ParamType=\"MSTR\"/>", "<reg type=\"mstr\"/>"},
      {"<reg type=\"int\"/>", "<reg type=\"int\"/>"},
      {"<reg type=\"str\"/>", "<reg/>"},
      {"<reg type=\"nonsense\"/>", "<reg/>"},
  };
  for (const Case& c : regs) {
    CAPTURE(c.xml);
    CHECK(LoadOne<TkvReg>(c.xml, "reg")->SaveToString("reg") == c.written + "\r\n");
  }
  CHECK(LoadOne<TkvReg>("<reg paramtype=\"bin\"/>", "reg")->ParamType == TkvRegType::bin);
  // The enumerator is int_ while the document value is plain "int".
  CHECK(LoadOne<TkvReg>("<reg type=\"int\"/>", "reg")->ParamType == TkvRegType::int_);

  // Values are read case-insensitively; "normal" is the default and is not written; the enumerator
  // name with its "sc" prefix is not accepted and falls back to the default.
  const std::vector<Case> shortcuts = {
      {"<shortcut showcmd=\"Max\"/>", "<shortcut showcmd=\"max\"/>"},
      {"<shortcut showcmd=\"normal\"/>", "<shortcut/>"},
      {"<shortcut showcmd=\"MIN\"/>", "<shortcut showcmd=\"min\"/>"},
      {"<shortcut showcmd=\"scMax\"/>", "<shortcut/>"},  // the prefix is not part of the document value
  };
  for (const Case& c : shortcuts) {
    CAPTURE(c.xml);
    CHECK(LoadOne<TkvShortcut>(c.xml, "shortcut")->SaveToString("shortcut") == c.written + "\r\n");
  }
  CHECK(LoadOne<TkvShortcut>("<shortcut showcmd=\"Max\"/>", "shortcut")->ShowCmd == TkvShowCmd::scMax);

  const std::vector<Case> others = {
      {"<ini file=\"a.ini\"/>", "<ini file=\"a.ini\"/>"},
      {"<ini inifile=\"a.ini\"/>", "<ini file=\"a.ini\"/>"},
      {"<var type=\"Reg\"/>", "<var type=\"reg\"/>"},
      {"<var vartype=\"normal\"/>", "<var/>"},
      {"<datasource dstype=\"System\"/>", "<datasource type=\"system\"/>"},
      {"<service servicetype=\"kerneldrv\" start=\"Disabled\" errorcontrol=\"critical\"/>",
       "<service errorcontrol=\"critical\" type=\"kerneldrv\" start=\"disabled\"/>"},
      {"<service installactions=\"Start, install\" uninstallactions=\"stop,bogus\"/>",
       "<service installactions=\"install,start\" uninstallactions=\"stop\"/>"},
      {"<runapp whenstart=\"AFTER_UNINSTALL\" showcmd=\"hide\"/>",
       "<runapp showcmd=\"hide\" whenstart=\"after_uninstall\"/>"},
      {"<file flags=\"encrypt,dont_log,unknown_flag\" action=\"ADD\"/>", "<file flags=\"dont_log,encrypt\"/>"},
  };
  for (const Case& c : others) {
    CAPTURE(c.xml);
    TXMLTag tag;
    tag.Parse(c.xml);
    std::unique_ptr<TXMLObject> obj;
    // The class is chosen from the element name, and anything unmatched becomes a TkvFile; Assign
    // then binds straight from the parsed tag instead of from a string.
    if (tag.Name() == "ini")
      obj = TXMLObject::Create<TkvIni>(nullptr);
    else if (tag.Name() == "var")
      obj = TXMLObject::Create<TkvVariable>(nullptr);
    else if (tag.Name() == "datasource")
      obj = TXMLObject::Create<TkvODBCDataSource>(nullptr);
    else if (tag.Name() == "service")
      obj = TXMLObject::Create<TkvNTService>(nullptr);
    else if (tag.Name() == "runapp")
      obj = TXMLObject::Create<TkvRunApp>(nullptr);
    else
      obj = TXMLObject::Create<TkvFile>(nullptr);
    obj->Assign(tag);
    CHECK(obj->SaveToString(tag.Name()) == c.written + "\r\n");
  }
}

TEST_CASE("skipped elements: only the list's own item element is taken")
{
  auto c = LoadOne<TkvComponent>(
      "<component id=\"c\"><file id=\"direct\"/><files><reg id=\"r\"/><file id=\"ok\"/><files id=\"nested\"/>"
      "</files></component>",
      "component");
  REQUIRE(c->Files->Count() == 1);
  CHECK(c->Files->Items(0)->ID == "ok");
  // The misplaced <reg> does not reach the registry list either.
  CHECK(c->Registry->Count() == 0);
}

TEST_CASE("component ID names a component without a name")
{
  struct Case {
    std::string xml;
    std::string name;
  };
  // Name is filled from ID only when it is empty after reading, whatever the attribute order, so
  // name="" followed by id="a" still gives "a".
  const std::vector<Case> cases = {
      {"<component id=\"a\"/>", "a"},
      {"<component id=\"a\" name=\"N\"/>", "N"},
      {"<component name=\"N\" id=\"a\"/>", "N"},
      {"<component name=\"\" id=\"a\"/>", "a"},
      {"<component/>", ""},
  };
  for (const Case& c : cases) {
    CAPTURE(c.xml);
    CHECK(LoadOne<TkvComponent>(c.xml, "component")->Name == c.name);
  }
  auto comp = TXMLObject::Create<TkvComponent>(nullptr);
  comp->SetID("x");
  CHECK(comp->Name == "x");
  // SetID copies the ID into Name only while Name is empty, so a second SetID changes the ID
  // alone.
  comp->SetID("y");  // the name is no longer empty
  CHECK(comp->Name == "x");
  CHECK(comp->ID() == "y");
}

TEST_CASE("lists exist from construction; ODBC and custom configuration only with their element")
{
  auto comp = TXMLObject::Create<TkvComponent>(nullptr);
  CHECK(comp->Files);
  CHECK(comp->Services);
  CHECK_FALSE(comp->ODBC);
  // Empty lists are not written, so a fresh component saves as a bare element.
  CHECK(comp->SaveToString("component") == "<component/>\r\n");

  auto withOdbc = LoadOne<TkvComponent>("<component><odbc/></component>", "component");
  REQUIRE(withOdbc->ODBC);
  CHECK(withOdbc->ODBC->Drivers);
  // An <odbc> element is written back even when all its lists are empty, unlike an empty list.
  CHECK(withOdbc->SaveToString("component") == Doc({"<component>", "\t<odbc/>", "</component>"}));

  auto plugin = TXMLObject::Create<TkvPlugin>(nullptr);
  CHECK(plugin->Config);
  CHECK(plugin->Config->ParamGroup);
  CHECK_FALSE(plugin->CustomConfig);
}

TEST_CASE("predefined variables are not written; read ones are")
{
  auto db = LoadMainFixture();
  // SetParam gives WinDir a value that the next save writes out, as the find on "WINDOWS" shows.
  db->Variables->SetParam("WinDir", "C:\\WINDOWS");
  TkvVariable* win = dynamic_cast<TkvVariable*>(db->Variables->FindByProp("Name", "windir", false));
  REQUIRE(win != nullptr);
  CHECK(db->SaveToString("kv2project").find("WINDOWS") != std::string::npos);
  // Marking the variable predefined keeps it out of the output, which again equals the canonical
  // fixture byte for byte.
  win->Predefined = true;
  const std::string written = db->SaveToString("kv2project");
  CHECK(written.find("WINDOWS") == std::string::npos);
  CHECK(written == Crlf(ReadText("maindb_canonical.xml")));
}

TEST_CASE("TkvFileInfos.FindByName and TkvPackages.FindByFileName fold ASCII letters only")
{
  auto db = LoadMainFixture();
  const TkvFileInfos& infos = *db->Packages->Items(0)->FileInfos;
  struct Case {
    std::string name;
    int index;  // -1: not found
  };
  // Only ASCII case is folded and the whole name must match: a missing extension, a trailing space
  // or an empty name all give no match.
  const std::vector<Case> infoCases = {
      {"Demo.exe", 0}, {"DEMO.EXE", 0}, {"demo.exe", 0}, {"demo.TTF", 1}, {"Demo.DLL", 2},
      {"demo", -1},    {"demo.exe ", -1}, {"", -1},
  };
  for (const Case& c : infoCases) {
    CAPTURE(c.name);
    const TkvFileInfo* found = infos.FindByName(c.name);
    CHECK(found == (c.index < 0 ? nullptr : infos.Items(c.index)));
  }

  const TkvPackages& pkgs = *db->Packages;
  const std::vector<Case> pkgCases = {
      {"Setup.exe", 0}, {"SETUP.EXE", 0}, {"Extra.KVP", 1}, {"extra", -1}, {"", -1},
  };
  for (const Case& c : pkgCases) {
    CAPTURE(c.name);
    CHECK(pkgs.FindByFileName(c.name) == (c.index < 0 ? nullptr : pkgs.Items(c.index)));
  }

  // Letters beyond ASCII must match exactly (code page 1251: 0xC0 upper, 0xE0 lower).
  auto list = LoadOne<TkvFileInfos>("<fileinfos><fileinfo name=\"\xC0.txt\"/></fileinfos>", "fileinfos");
  // The ASCII extension folds while the 0xC0 byte matches itself; the 0xE0 spelling is a different
  // name here.
  CHECK(list->FindByName("\xC0.TXT") == list->Items(0));
  CHECK(list->FindByName("\xE0.txt") == nullptr);
  auto none = TXMLObject::Create<TkvPackages>(nullptr);
  // A list that was never loaded simply finds nothing.
  CHECK(none->FindByFileName("Setup.exe") == nullptr);
}

TEST_CASE("plug-in configuration lookups")
{
  auto db = LoadMainFixture();
  const TkvPluginSimpleConfig& cfg = *db->Packages->Items(0)->Plugins->Items(0)->Config;

  CHECK(cfg.GroupNames() == std::vector<std::string>{"Colors", "Texts"});

  struct NamesCase {
    std::string group;
    std::vector<std::string> names;
  };
  // Group names match case-insensitively; an unknown or empty group gives an empty name list.
  const std::vector<NamesCase> names = {
      {"Colors", {"Back", "Fore"}}, {"colors", {"Back", "Fore"}}, {"TEXTS", {"Title"}}, {"Missing", {}}, {"", {}},
  };
  for (const NamesCase& c : names) {
    CAPTURE(c.group);
    CHECK(cfg.ParamNames(c.group) == c.names);
  }

  struct ValueCase {
    std::string group, param, def, value;
  };
  // Group and parameter names both fold case; a missing group or parameter returns the given
  // default, so an empty parameter with an empty default gives "".
  const std::vector<ValueCase> values = {
      {"Colors", "Back", "d", "#fff"}, {"COLORS", "fore", "d", "#000"}, {"texts", "TITLE", "d", "Demo"},
      {"Colors", "Title", "d", "d"},   {"Nope", "Back", "dflt", "dflt"}, {"Texts", "", "", ""},
  };
  for (const ValueCase& c : values) {
    CAPTURE(c.group);
    CAPTURE(c.param);
    CHECK(cfg.ParamValue(c.group, c.param, c.def) == c.value);
  }

  // Code page 1251 letters fold too: 0xC0 is the upper case of 0xE0.
  auto cyr = LoadOne<TkvPluginSimpleConfig>(
      "<config><paramgroup name=\"\xC0\"><param name=\"\xC1\" value=\"v\"/></paramgroup></config>", "config");
  // Unlike FindByName, these look-ups fold code page 1251 letters as well.
  CHECK(cyr->ParamValue("\xE0", "\xE1", "none") == "v");
  CHECK(cyr->ParamNames("\xE0") == std::vector<std::string>{"\xC1"});
}

TEST_CASE("silent settings and action scripts")
{
  auto silent = TXMLObject::Create<TkvSilentSettings>(nullptr);
  // LoadFromFile reports success, so the test stops here if the fixture cannot be read.
  REQUIRE(silent->LoadFromFile(FixturePath("silent.xml"), "silentsettings"));
  CHECK(silent->ActiveInstallType == "custom");
  REQUIRE(silent->Features->Count() == 2);
  CHECK(silent->Features->Items(1)->ID == "help");
  CHECK(silent->Variables->Items(0)->Value == "D:\\Apps\\Demo");
  const std::string silentText = Doc({
      "<silentsettings activeinstalltype=\"custom\">",
      "\t<features>",
      "\t\t<feature id=\"main\"/>",
      "\t\t<feature id=\"help\"/>",
      "\t</features>",
      "\t<variables>",
      "\t\t<var name=\"AppDir\" value=\"D:\\Apps\\Demo\"/>",
      "\t</variables>",
      "</silentsettings>",
  });
  CHECK(silent->SaveToString("silentsettings") == silentText);
  // Loading the written text and writing it again gives the same text.
  CHECK(LoadOne<TkvSilentSettings>(silentText, "silentsettings")->SaveToString("silentsettings") == silentText);

  auto actions = TXMLObject::Create<TkvActions>(nullptr);
  REQUIRE(actions->LoadFromFile(FixturePath("actions.xml"), "actions"));
  REQUIRE(actions->Count() == 2);
  CHECK(actions->Items(0)->Expression == "SetVar('A', '1')");
  CHECK(actions->Items(1)->Condition == "OSPlatform = 'NT'");
  // Actions keep Expression and Condition through a save and reload, and the second save equals
  // the first.
  auto reread = LoadOne<TkvActions>(actions->SaveToString("actions"), "actions");
  REQUIRE(reread->Count() == 2);
  CHECK(reread->Items(1)->Expression == "SetVar('B', '2')");
  CHECK(reread->SaveToString("actions") == actions->SaveToString("actions"));
}

TEST_CASE("run-time fields are outside the document")
{
  auto db = LoadMainFixture();
  const std::string before = db->SaveToString("kv2project");
  db->Components->Items(0)->Marked = true;
  db->Features->Items(0)->Selected = true;
  db->Features->Items(0)->Partial = true;
  db->InstallTypes->Active = db->InstallTypes->Items(1);
  // None of these run-time fields changes the written document.
  CHECK(db->SaveToString("kv2project") == before);
  // Find returns nullptr for names with no binding, so these fields cannot be read from or written
  // to a document.
  CHECK(TkvComponent::StaticClass().Find("Marked") == nullptr);
  CHECK(TkvFeature::StaticClass().Find("Selected") == nullptr);
  CHECK(TkvVariable::StaticClass().Find("Predefined") == nullptr);

  // Reloading frees the install types, so the active one must not dangle.
  db->InstallTypes->LoadFromString("<installtypes/>", "installtypes");
  CHECK(db->InstallTypes->Active == nullptr);
}

namespace {

// The object property `propName` of `object` as the binding sees it: nullptr until made.
const TXMLObject* MadeProperty(const TXMLObject& object, const std::string& propName)
{
  // The name must be bound, otherwise the test fails here; GetObj then returns the object the
  // property currently holds, nullptr if none has been made.
  const TXMLProp* p = object.Class().Find(propName);
  REQUIRE(p != nullptr);
  return p->GetObj(object);
}

}  // namespace

TEST_CASE("a list is made when first used, owned by its object, and written only with items")
{
  auto db = LoadMainDatabase("<kv2project><components><component id=\"c\"><files><file id=\"f\"/></files>"
                             "</component></components></kv2project>");
  TkvComponent& comp = *db->Components->Items(0);
  // Loading made Files because the document contains it; the lists that are absent stay unmade.
  CHECK(MadeProperty(comp, "Files") == comp.Files.get());
  for (const std::string unused : {"Registry", "IniFiles", "Shortcuts", "RunApps", "Services"}) {
    CAPTURE(unused);
    CHECK(MadeProperty(comp, unused) == nullptr);
  }
  for (const std::string unused : {"Features", "InstallTypes", "LaunchConditions", "Packages", "Variables"}) {
    CAPTURE(unused);
    CHECK(MadeProperty(*db, unused) == nullptr);
  }

  // First use makes an empty list that belongs to the component.
  TkvRegistry* registry = comp.Registry.get();
  CHECK(MadeProperty(comp, "Registry") == registry);
  CHECK(registry->Owner() == &comp);
  CHECK(registry->Count() == 0);
  CHECK(comp.Registry.get() == registry);
  // The component writes name="c" because Name was filled from the ID, and the empty registry list
  // is still left out.
  const std::string written = Doc({"<component id=\"c\" name=\"c\">", "\t<files>", "\t\t<file id=\"f\"/>",
                                   "\t</files>", "</component>"});
  CHECK(comp.SaveToString("component") == written);
  registry->Add(TXMLObject::Create<TkvReg>(nullptr));
  // Once it has an item, the registry list is written.
  CHECK(comp.SaveToString("component").find("<registry>") != std::string::npos);
}

namespace {

// After each step of a list's life, the indexed look-up finds exactly what a scan finds.
template <class List, class Find, class Scan>
void CheckIndexedLookups(List& list, const std::vector<std::pair<std::string, std::function<void(List&)>>>& steps,
                         const std::vector<std::string>& probes, Find find, Scan scan)
{
  // Steps build on each other: each one acts on the list as the steps before it left it.
  for (const auto& [what, step] : steps) {
    CAPTURE(what);
    step(list);
    for (const std::string& probe : probes) {
      CAPTURE(probe);
      const TXMLObject* expected = nullptr;
      // The scan stops at the first match, so with duplicate names the expected result is the
      // earliest item, and the indexed find must also prefer it.
      for (int i = 0; i < list.Count() && expected == nullptr; ++i)
        if (scan(*list.Items(i), probe))
          expected = list.Items(i);
      CHECK(find(list, probe) == expected);
    }
  }
}

}  // namespace

TEST_CASE("TkvFileInfos.FindByName stays right through adds, deletes, renames and loads")
{
  auto infos = LoadOne<TkvFileInfos>("<fileinfos><fileinfo name=\"A.txt\"/><fileinfo name=\"b.TXT\"/>"
                                     "<fileinfo name=\"a.TXT\"/><fileinfo name=\"C.dat\"/></fileinfos>",
                                     "fileinfos");
  auto add = [](const std::string& name) {
    return [name](TkvFileInfos& list) {
      auto info = TXMLObject::Create<TkvFileInfo>(nullptr);
      info->SetName(name);
      list.Add(std::move(info));
    };
  };
  using TStep = std::pair<std::string, std::function<void(TkvFileInfos&)>>;
  // Worked example: after "added" the list is A.txt, b.TXT, a.TXT, C.dat, D.txt; deleting item 0
  // makes the probe "a.txt" find the former third item; renaming C.dat to "d.TXT" puts it ahead of
  // D.txt, so "D.txt" must now find index 2.
  const std::vector<TStep> steps = {
      {"as loaded", [](TkvFileInfos&) {}},
      {"added", add("D.txt")},
      {"first of two equal names deleted", [](TkvFileInfos& l) { l.Delete(0); }},
      {"renamed to a later item's name", [](TkvFileInfos& l) { l.Items(2)->SetName("d.TXT"); }},
      {"renamed away", [](TkvFileInfos& l) { l.Items(0)->SetName(""); }},
      {"renamed through the binding",
       [](TkvFileInfos& l) { TXMLObject::SetPropertyFromString(*l.Items(1), "Name", "B.txt", ""); }},
      {"item reloaded", [](TkvFileInfos& l) {
         TXMLTag tag;
         tag.Parse("<fileinfo name=\"\xC0.txt\"/>");
         l.Items(0)->Assign(tag);
       }},
      {"merged", [](TkvFileInfos& l) { l.MergeFrom(*LoadOne<TkvFileInfos>("<x><fileinfo name=\"e\"/></x>", "")); }},
      {"removed", [](TkvFileInfos& l) { l.Remove(l.Items(1)); }},
      {"cleared", [](TkvFileInfos& l) { l.Clear(); }},
      {"added after clearing", add("a.txt")},
      {"added item renamed", [](TkvFileInfos& l) { l.Items(0)->SetName("zzz"); }},
  };
  // The probes include names that only appear later and both the upper and lower 0xC0 and 0xE0
  // spellings, so stale index entries and wrong case folding would both show up.
  const std::vector<std::string> probes = {"a.txt", "B.TXT", "c.dat", "D.txt", "", "E", "\xC0.TXT", "\xE0.txt", "zzz"};
  CheckIndexedLookups<TkvFileInfos>(
      *infos, steps, probes, [](const TkvFileInfos& l, const std::string& n) { return l.FindByName(n); },
      [](const TkvFileInfo& f, const std::string& n) { return SameTextAscii(f.Name(), n); });
}

TEST_CASE("component look-up by ID stays right through adds, deletes, renames and loads")
{
  // "Core" and "CORE" are equal IDs, so the earlier one must be found until it is deleted.
  auto db = LoadMainDatabase("<kv2project><components><component id=\"Core\"/><component id=\"docs\"/>"
                             "<component id=\"CORE\"/><component id=\"\xC0pp\"/></components></kv2project>");
  auto add = [](const std::string& id) {
    return [id](TkvComponents& list) {
      auto comp = TXMLObject::Create<TkvComponent>(nullptr);
      comp->SetID(id);
      list.Add(std::move(comp));
    };
  };
  using TStep = std::pair<std::string, std::function<void(TkvComponents&)>>;
  // Worked example: after adding Extra and deleting item 0 the list is docs, CORE, 0xC0pp, Extra;
  // renaming docs to "extra" means the probe "extra" must find index 0, not Extra at index 3.
  const std::vector<TStep> steps = {
      {"as loaded", [](TkvComponents&) {}},
      {"added", add("Extra")},
      {"first of two equal IDs deleted", [](TkvComponents& l) { l.Delete(0); }},
      {"renamed to a later item's ID", [](TkvComponents& l) { l.Items(0)->SetID("extra"); }},
      {"renamed through the binding",
       [](TkvComponents& l) { TXMLObject::SetPropertyFromString(*l.Items(2), "ID", "Docs", ""); }},
      {"item reloaded", [](TkvComponents& l) {
         TXMLTag tag;
         tag.Parse("<component id=\"core\"/>");
         l.Items(1)->Assign(tag);
       }},
      {"cleared", [](TkvComponents& l) { l.Clear(); }},
      {"added after clearing", add("docs")},
      {"added item renamed", [](TkvComponents& l) { l.Items(0)->SetID("none"); }},
  };
  // Code page 1251 letters fold as in every other name comparison: 0xC0 and 0xE0 are one letter.
  const std::vector<std::string> probes = {"core", "DOCS", "extra", "\xE0PP", "", "none"};
  // The reference is taken before the steps run; at the end the list holds one component renamed
  // "none".
  const TkvComponents& list = *db->Components;
  CheckIndexedLookups<TkvComponents>(
      *db->Components, steps, probes,
      [](const TkvComponents& l, const std::string& id) { return l.FindByID(id); },
      [](const TkvComponent& c, const std::string& id) { return SameName(c.ID(), id); });
  // Through the list's base, as generic callers reach it.
  CHECK(static_cast<const TXMLObjectList&>(list).FindByID("NONE") == list.Items(0));
}

TEST_CASE("a database bound while it is read equals the one bound from its tree")
{
  const std::string package =
      "<pdb id=\"p\" main=\"1\"><components><component id=\"c1\"><files><file id=\"f1\" src=\"a\\x.dat\"/>"
      "<file id=\"f2\" src=\"b\\y.dat\" flags=\"shared\"/></files><registry><reg key=\"k\"/></registry>"
      "<odbc><drivers><driver name=\"d\"><attributes><attribute name=\"n\" value=\"v\"/></attributes></driver>"
      "</drivers></odbc></component><component id=\"c2\"/></components><plugins><plugin id=\"ui\"><config>"
      "<paramgroup name=\"g\"><param name=\"a\" value=\"1\"/></paramgroup></config><customconfig><x y=\"1\"/>"
      "</customconfig></plugin></plugins><fileinfos><fileinfo name=\"c1\\a\\x.dat\" size=\"3\"/></fileinfos></pdb>";
  // A streamed bind and a tree bind must give the same written document and the same class and
  // line:column positions for every object.
  CHECK(MergedForm<TkvPackage>("", package, true) == MergedForm<TkvPackage>("", package, false));
  for (const char* fixture : {"maindb.xml", "features.xml"}) {
    CAPTURE(fixture);
    const std::string text = ReadText(fixture);
    CHECK(MergedForm<TkvMainDatabase>("", text, true) == MergedForm<TkvMainDatabase>("", text, false));
    // Loading a document and then merging the same text again must also agree between the two
    // paths, covering merges into items that already exist.
    CHECK(MergedForm<TkvMainDatabase>(text, text, true) == MergedForm<TkvMainDatabase>(text, text, false));
  }
}

// The package database object model. Every class is bound to its element through its
// property table (see lvXMLObject.h); the tables are in KVClasses.cpp.
#pragma once

#include "database/lvXMLObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Declares the binding of a class: its table and the virtual accessor.
#define TKV_BOUND_CLASS(T, ...)                                   \
public:                                                           \
  explicit T(TXMLObject* owner) : __VA_ARGS__(owner) {}           \
  static const TXMLClass& StaticClass();                          \
  const TXMLClass& Class() const override { return StaticClass(); }

// What a list taking exactly one item element, of the class `item` gives, answers; out of
// line, so that each such list adds no more than the calls.
const TXMLClass* SingleItemClass(const std::string& elementName, const char* element, const TXMLClass& (*item)());
std::string SingleItemTagName(const TXMLClass& itemClass, const char* element, const TXMLClass& (*item)());
std::vector<std::string> SingleItemElements(const char* element);

// A list taking exactly one item element; Items(i) gives the item class (nullptr for a
// foreign object added by hand).
template <class Item, class Base = TXMLObjectList>
class TkvListOf : public Base {
public:
  // Forwards the owner unchanged to Base, so the list is attached to the same owner as any other
  // TXMLObjectList or TXMLParamList.
  explicit TkvListOf(TXMLObject* owner) : Base(owner) {}
  // Maps an element name to the item class by passing Item's own element name and class accessor
  // to the shared helper, so every list type shares one out-of-line body. This requires Item to
  // declare a static ItemElement and a StaticClass.
  const TXMLClass* ItemClass(const std::string& elementName) const override
  {
    return SingleItemClass(elementName, Item::ItemElement, &Item::StaticClass);
  }
  // The reverse of ItemClass: from a class back to the element name to write, again through the
  // shared helper with Item's element name and class accessor.
  std::string ItemTagName(const TXMLClass& itemClass) const override
  {
    return SingleItemTagName(itemClass, Item::ItemElement, &Item::StaticClass);
  }
  // Lists the element names this list accepts, built only from Item::ItemElement.
  std::vector<std::string> ItemElements() const override { return SingleItemElements(Item::ItemElement); }
  // The dynamic_cast is checked on every call, so callers must test the result before use. This
  // overload hides Base::Items by name in this class and takes the same index.
  Item* Items(int index) const { return dynamic_cast<Item*>(Base::Items(index)); }
};

// Each enumerator is a bit position in TkvFlags: dont_log is 0 and dont_parse_identifiers is 14.
// With 15 positions used, only bit 15 of the 16-bit set is left for a new flag.
enum class TkvFlag : uint8_t {
  dont_log, no_version, reg_server, reg_font, dont_ask, dont_overwrite, external, shared,
  dont_wait, check_exitcode, encrypt, add_path, sys_envvar, dont_parse, dont_parse_identifiers
};
using TkvFlags = uint16_t;
// Example: encrypt is position 10, so FlagBit gives 1 << 10 = 0x0400.
constexpr TkvFlags FlagBit(TkvFlag f) { return static_cast<TkvFlags>(1u << static_cast<unsigned>(f)); }
// Example: for flags 0x0401, dont_log (bit 0) and encrypt (bit 10) both test true, while
// no_version (bit 1) tests false.
constexpr bool HasFlag(TkvFlags flags, TkvFlag f) { return (flags & FlagBit(f)) != 0; }

// An item's Action defaults to add in TkvInstallationItem.
enum class TkvInstallAction : uint8_t { add, remove };
// "int" is a C++ keyword; the document value is still "int".
enum class TkvRegType : uint8_t { str, int_, bin, mstr };
// The enumerators carry an sc prefix, unlike TkvWhenStart's, which have none.
enum class TkvShowCmd : uint8_t { scNormal, scMin, scMax, scHide };
enum class TkvWhenStart : uint8_t { after_install, before_install, before_uninstall, after_uninstall, before_dialogs };
enum class TkvDSType : uint8_t { dstUser, dstSystem };
enum class TkvNTServiceType : uint8_t { stWin32Own, stWin32Share, stKernelDrv, stFileDrv };
enum class TkvNTServiceStartType : uint8_t { stAuto, stBoot, stManual, stSystem, stDisabled };
enum class TkvNTServiceErrorControl : uint8_t { ecNormal, ecIgnore, ecSevere, ecCritical };
// The enumerators are bit positions 0 to 3, combined by ActionBit into a TkvNTServiceActions set.
enum class TkvNTServiceAction : uint8_t { saInstall, saUninstall, saStart, saStop };
using TkvNTServiceActions = uint8_t;
// Example: saStart is position 2, so ActionBit gives 4. A set of 5 then means install (1) plus
// start (4).
constexpr TkvNTServiceActions ActionBit(TkvNTServiceAction a)
{
  return static_cast<TkvNTServiceActions>(1u << static_cast<unsigned>(a));
}
enum class TkvVarType : uint8_t { vtNormal, vtReg, vtIni, vtEnvVar };
// TkvMainDatabase starts with isUnknown and keeps any extra data in InstallStateData.
enum class TkvInstallState : uint8_t {
  isUnknown, isRunAppBeforeDialogs, isRunAppBeforeInstall, isRegServers, isRunAppAfterInstall
};

// Base of every item that carries a Condition string. TkvVariables::FindParam, for one, skips
// variables whose condition does not hold.
class TkvConditionObject : public TXMLObject {
  TKV_BOUND_CLASS(TkvConditionObject, TXMLObject)
  std::string Condition;
};

// Adds an ID, a TkvFlag bit set tested with HasFlag, and whether the item is added or removed.
// Flags starts empty and Action starts as add.
class TkvInstallationItem : public TkvConditionObject {
  TKV_BOUND_CLASS(TkvInstallationItem, TkvConditionObject)
  std::string ID;
  TkvFlags Flags = 0;
  TkvInstallAction Action = TkvInstallAction::add;
};

// ItemElement is the element name that TkvListOf uses both to read and to write items of this
// class.
class TkvFile : public TkvInstallationItem {
  TKV_BOUND_CLASS(TkvFile, TkvInstallationItem)
  static constexpr const char* ItemElement = "file";
  std::string Src, Dst;
};
class TkvFiles : public TkvListOf<TkvFile> {
  TKV_BOUND_CLASS(TkvFiles, TkvListOf<TkvFile>)
};

// PropertyName and XmlName are both overridden, for elements and attributes alike (isElement), so
// the document names of this class differ from the default mapping in both directions.
class TkvReg : public TkvInstallationItem {
  TKV_BOUND_CLASS(TkvReg, TkvInstallationItem)
  static constexpr const char* ItemElement = "reg";
  std::string Key, Param, Value;
  TkvRegType ParamType = TkvRegType::str;
  std::string PropertyName(const std::string& xmlName, bool isElement) const override;
  std::string XmlName(const std::string& propName, bool isElement) const override;
};
class TkvRegistry : public TkvListOf<TkvReg> {
  TKV_BOUND_CLASS(TkvRegistry, TkvListOf<TkvReg>)
};

class TkvIni : public TkvInstallationItem {
  TKV_BOUND_CLASS(TkvIni, TkvInstallationItem)
  static constexpr const char* ItemElement = "ini";
  std::string IniFile, Section, Param, Value;
  std::string PropertyName(const std::string& xmlName, bool isElement) const override;
  std::string XmlName(const std::string& propName, bool isElement) const override;
};
class TkvIniFiles : public TkvListOf<TkvIni> {
  TKV_BOUND_CLASS(TkvIniFiles, TkvListOf<TkvIni>)
};

class TkvShortcut : public TkvInstallationItem {
  TKV_BOUND_CLASS(TkvShortcut, TkvInstallationItem)
  static constexpr const char* ItemElement = "shortcut";
  std::string Name, CmdLine, Arg, WorkDir;
  TkvShowCmd ShowCmd = TkvShowCmd::scNormal;
  std::string IconFile;
  int32_t Icon = 0;
  int32_t Hotkey = 0;
  std::string Description;
  // EnumPrefix is answered per property name, which lets each enum-typed property such as ShowCmd
  // have its own answer.
  std::string EnumPrefix(const std::string& propName) const override;
};
class TkvShortcuts : public TkvListOf<TkvShortcut> {
  TKV_BOUND_CLASS(TkvShortcuts, TkvListOf<TkvShortcut>)
};

class TkvRunApp : public TkvInstallationItem {
  TKV_BOUND_CLASS(TkvRunApp, TkvInstallationItem)
  static constexpr const char* ItemElement = "runapp";
  std::string CmdLine, Arg, WorkDir;
  TkvShowCmd ShowCmd = TkvShowCmd::scNormal;
  std::string Msg;
  TkvWhenStart WhenStart = TkvWhenStart::after_install;
  // This class has two enum properties with different naming: ShowCmd values start with sc, while
  // WhenStart values have no prefix.
  std::string EnumPrefix(const std::string& propName) const override;
};
class TkvRunApps : public TkvListOf<TkvRunApp> {
  TKV_BOUND_CLASS(TkvRunApps, TkvListOf<TkvRunApp>)
};

class TkvODBCAttribute : public TkvConditionObject {
  TKV_BOUND_CLASS(TkvODBCAttribute, TkvConditionObject)
  static constexpr const char* ItemElement = "attribute";
  std::string Name, Value;
};
// Built on TXMLParamList rather than the default base. ParamClass names TkvODBCAttribute as the
// class of each parameter it holds.
class TkvODBCAttributes : public TkvListOf<TkvODBCAttribute, TXMLParamList> {
  TKV_BOUND_CLASS(TkvODBCAttributes, TkvListOf<TkvODBCAttribute, TXMLParamList>)
  const TXMLClass& ParamClass() const override { return TkvODBCAttribute::StaticClass(); }
};

class TkvODBCDataSource : public TkvInstallationItem {
  TKV_BOUND_CLASS(TkvODBCDataSource, TkvInstallationItem)
  static constexpr const char* ItemElement = "datasource";
  // Defaults to dstUser. EnumPrefix is overridden for this class.
  TkvDSType DSType = TkvDSType::dstUser;
  std::string Driver, Name;
  // Created lazily and tied to this data source as owner. TkvODBCDriver holds its own separate
  // list of the same type.
  TXMLLazy<TkvODBCAttributes> Attributes{this};
  std::string PropertyName(const std::string& xmlName, bool isElement) const override;
  std::string XmlName(const std::string& propName, bool isElement) const override;
  std::string EnumPrefix(const std::string& propName) const override;
};
class TkvODBCDataSources : public TkvListOf<TkvODBCDataSource> {
  TKV_BOUND_CLASS(TkvODBCDataSources, TkvListOf<TkvODBCDataSource>)
};

class TkvODBCDriver : public TkvInstallationItem {
  TKV_BOUND_CLASS(TkvODBCDriver, TkvInstallationItem)
  static constexpr const char* ItemElement = "driver";
  std::string Name, DriverDLL, SetupDLL;
  TXMLLazy<TkvODBCAttributes> Attributes{this};
};
class TkvODBCDrivers : public TkvListOf<TkvODBCDriver> {
  TKV_BOUND_CLASS(TkvODBCDrivers, TkvListOf<TkvODBCDriver>)
};

class TkvODBCTranslator : public TkvInstallationItem {
  TKV_BOUND_CLASS(TkvODBCTranslator, TkvInstallationItem)
  static constexpr const char* ItemElement = "translator";
  std::string Name, TranslatorDLL, SetupDLL;
};
class TkvODBCTranslators : public TkvListOf<TkvODBCTranslator> {
  TKV_BOUND_CLASS(TkvODBCTranslators, TkvListOf<TkvODBCTranslator>)
};

// Has no ItemElement, so it is never an item of a TkvListOf. TkvComponent holds it through a
// unique_ptr, which stays null until one is set.
class TkvODBC : public TXMLObject {
  TKV_BOUND_CLASS(TkvODBC, TXMLObject)
  TXMLLazy<TkvODBCDataSources> DataSources{this};
  TXMLLazy<TkvODBCDrivers> Drivers{this};
  TXMLLazy<TkvODBCTranslators> Translators{this};
};

class TkvNTServiceDepend : public TkvConditionObject {
  TKV_BOUND_CLASS(TkvNTServiceDepend, TkvConditionObject)
  static constexpr const char* ItemElement = "depend";
  std::string Name;
  // Defaults to false, so by default a dependency names a single service rather than a group.
  bool Group = false;
};
class TkvNTServiceDepends : public TkvListOf<TkvNTServiceDepend> {
  TKV_BOUND_CLASS(TkvNTServiceDepends, TkvListOf<TkvNTServiceDepend>)
};

// Carries both the setup data and the action sets to run on install and on uninstall. The
// dependency list is lazy, like the other sub-lists here.
class TkvNTService : public TkvInstallationItem {
  TKV_BOUND_CLASS(TkvNTService, TkvInstallationItem)
  static constexpr const char* ItemElement = "service";
  std::string Name, DisplayName;
  TkvNTServiceType ServiceType = TkvNTServiceType::stWin32Own;
  bool Interactive = false;
  TkvNTServiceStartType Start = TkvNTServiceStartType::stAuto;
  TkvNTServiceErrorControl ErrorControl = TkvNTServiceErrorControl::ecNormal;
  std::string CmdLine, Arg, Group;
  int32_t Tag = 0;
  std::string Account, Password, Description;
  TXMLLazy<TkvNTServiceDepends> Depends{this};
  // A bit set built with ActionBit, for example ActionBit(saInstall) | ActionBit(saStart). It
  // starts at 0, meaning no actions.
  TkvNTServiceActions InstallActions = 0;
  TkvNTServiceActions UninstallActions = 0;
  std::string PropertyName(const std::string& xmlName, bool isElement) const override;
  std::string XmlName(const std::string& propName, bool isElement) const override;
  std::string EnumPrefix(const std::string& propName) const override;
};
class TkvNTServices : public TkvListOf<TkvNTService> {
  TKV_BOUND_CLASS(TkvNTServices, TkvListOf<TkvNTService>)
};

class TkvComponent : public TkvConditionObject {
  TKV_BOUND_CLASS(TkvComponent, TkvConditionObject)
  static constexpr const char* ItemElement = "component";
  // The ID is kept private, so any change must go through SetID and its naming step.
  const std::string& ID() const { return id_; }
  // A new ID also names a component that has no name yet.
  void SetID(const std::string& value);
  std::string KeyItemID, Name, Package;
  TXMLLazy<TkvFiles> Files{this};
  TXMLLazy<TkvRegistry> Registry{this};
  TXMLLazy<TkvIniFiles> IniFiles{this};
  TXMLLazy<TkvShortcuts> Shortcuts{this};
  TXMLLazy<TkvRunApps> RunApps{this};
  // May be null, unlike the TXMLLazy members around it.
  std::unique_ptr<TkvODBC> ODBC;
  TXMLLazy<TkvNTServices> Services{this};
  // Starts false. It is not used to decide whether an item is written.
  bool Marked = false;  // run time: chosen for installation

private:
  std::string id_;
};
// FindByID is overridden to use an index. Per the comment below, its matching must stay the same
// as that of FindByProp.
class TkvComponents : public TkvListOf<TkvComponent> {
  TKV_BOUND_CLASS(TkvComponents, TkvListOf<TkvComponent>)
  // Indexed (see FindByKey); IDs compare as FindByProp compares them.
  TkvComponent* FindByID(const std::string& id) const override;
};

// A forward declaration is needed because TkvFeature holds lists of TkvFeatures before that class
// is defined.
class TkvFeatures;
class TkvFeature : public TkvConditionObject {
  TKV_BOUND_CLASS(TkvFeature, TkvConditionObject)
  static constexpr const char* ItemElement = "feature";
  // Declared here and defined elsewhere, because the TXMLLazy<TkvFeatures> members are destroyed
  // in it while TkvFeatures is still incomplete at this point.
  ~TkvFeature() override;
  // Unlike TkvComponent, the ID here is a plain field, with no setter side effects.
  std::string ID, Name, Description;
  bool Required = false;
  TXMLLazy<TkvFeatures> Features{this};  // sub-features
  TXMLLazy<TkvFeatures> Depends{this};   // references: only ID counts
  TXMLLazy<TkvFeatures> Excepts{this};   // references
  TXMLLazy<TkvComponents> Components{this};  // references
  // Selected and Partial both start false.
  bool Selected = false;  // run time
  bool Partial = false;   // run time
};
class TkvFeatures : public TkvListOf<TkvFeature> {
  TKV_BOUND_CLASS(TkvFeatures, TkvListOf<TkvFeature>)
};

class TkvInstallType : public TkvConditionObject {
  TKV_BOUND_CLASS(TkvInstallType, TkvConditionObject)
  static constexpr const char* ItemElement = "installtype";
  std::string ID, Name, Description;
  TXMLLazy<TkvFeatures> Features{this};  // references
  bool Default = false;
  bool Custom = false;
};
// Active is not owned. If it names one of this list's items, removing that item leaves it dangling
// unless it is reset.
class TkvInstallTypes : public TkvListOf<TkvInstallType> {
  TKV_BOUND_CLASS(TkvInstallTypes, TkvListOf<TkvInstallType>)
  TkvInstallType* Active = nullptr;  // run time; not owned
  // Overridden rather than inherited, so clearing the list can also deal with the Active pointer.
  void Clear() override;
};

class TkvVariable : public TkvInstallationItem {
  TKV_BOUND_CLASS(TkvVariable, TkvInstallationItem)
  static constexpr const char* ItemElement = "var";
  // Which of these fields matter depends on VarType: the Reg fields for vtReg and the Ini fields
  // for vtIni.
  std::string Name, Value, DefValue, RegKey, RegParam, IniFile, IniSection, IniParam;
  TkvVarType VarType = TkvVarType::vtNormal;
  bool Predefined = false;  // run time: defined by the program, never written
  // Returns false for predefined variables, so they are left out when the document is saved,
  // whatever the tag.
  bool CanSave(const TXMLTag& /*tag*/) const override { return !Predefined; }
  std::string PropertyName(const std::string& xmlName, bool isElement) const override;
  std::string XmlName(const std::string& propName, bool isElement) const override;
  std::string EnumPrefix(const std::string& propName) const override;
};
// Variables are parameters of a TXMLParamList. ParamClass tells that list to build TkvVariable for
// each one.
class TkvVariables : public TkvListOf<TkvVariable, TXMLParamList> {
  TKV_BOUND_CLASS(TkvVariables, TkvListOf<TkvVariable, TXMLParamList>)
  const TXMLClass& ParamClass() const override { return TkvVariable::StaticClass(); }
  // First variable other than an environment entry whose name equals `name` ignoring the
  // case of ASCII letters and whose condition holds (KVServices.cpp).
  TkvVariable* FindParam(const std::string& name) const override;
};

class TkvLaunchCondition : public TkvConditionObject {
  TKV_BOUND_CLASS(TkvLaunchCondition, TkvConditionObject)
  static constexpr const char* ItemElement = "launchcondition";
  std::string Msg;
};
class TkvLaunchConditions : public TkvListOf<TkvLaunchCondition> {
  TKV_BOUND_CLASS(TkvLaunchConditions, TkvListOf<TkvLaunchCondition>)
};

class TkvParam : public TXMLObject {
  TKV_BOUND_CLASS(TkvParam, TXMLObject)
  static constexpr const char* ItemElement = "param";
  std::string Name, Value;
};
// A list of params that is itself an item, stored under the paramgroup element of
// TkvPluginSimpleConfig.
class TkvParamGroup : public TkvListOf<TkvParam> {
  TKV_BOUND_CLASS(TkvParamGroup, TkvListOf<TkvParam>)
  static constexpr const char* ItemElement = "paramgroup";
  std::string Name;
};

// Named groups of named parameters; names compare ignoring case (code page 1251).
class TkvPluginSimpleConfig : public TkvListOf<TkvParamGroup> {
  // The groups are this list's own items, so lookups go through the list rather than through
  // ParamGroup.
  TKV_BOUND_CLASS(TkvPluginSimpleConfig, TkvListOf<TkvParamGroup>)
  // Never filled from a document: the paramgroup elements are the list's items.
  TXMLLazy<TkvParamGroup> ParamGroup{this};
  // Gives group names only; use ParamNames to go into a group.
  std::vector<std::string> GroupNames() const;
  // Empty when there is no such group.
  std::vector<std::string> ParamNames(const std::string& group) const;
  // Takes a fallback value from the caller. Names are matched without regard to case, as the class
  // comment says.
  std::string ParamValue(const std::string& group, const std::string& param, const std::string& defaultValue) const;
  // Returns a group that the list keeps; it is not a copy.
  TkvParamGroup* FindGroup(const std::string& group) const;
};

class TkvPlugin : public TkvConditionObject {
  TKV_BOUND_CLASS(TkvPlugin, TkvConditionObject)
  static constexpr const char* ItemElement = "plugin";
  // ConfigFile and DebugDll are plain strings. Config holds the parsed parameter groups.
  std::string ID, ConfigFile, DebugDll;
  TXMLLazy<TkvPluginSimpleConfig> Config{this};
  // A raw tag for configuration that is not in simple form. It may be null.
  std::unique_ptr<TXMLTag> CustomConfig;
};
class TkvPlugins : public TkvListOf<TkvPlugin> {
  TKV_BOUND_CLASS(TkvPlugins, TkvListOf<TkvPlugin>)
};

class TkvFileInfo : public TXMLObject {
  TKV_BOUND_CLASS(TkvFileInfo, TXMLObject)
  static constexpr const char* ItemElement = "fileinfo";
  // The name is kept private, so every change goes through SetName and the FindByName index stays
  // current.
  const std::string& Name() const { return name_; }
  // Through the setter, so that TkvFileInfos.FindByName sees the new name.
  void SetName(const std::string& value);
  // Size starts at 0; Version, FontName and AssemblyData start empty.
  int32_t Size = 0;
  std::string Version, FontName, AssemblyData;

private:
  std::string name_;
};
class TkvFileInfos : public TkvListOf<TkvFileInfo> {
  TKV_BOUND_CLASS(TkvFileInfos, TkvListOf<TkvFileInfo>)
  // First item whose Name equals `name` ignoring the case of ASCII letters; nullptr if none.
  // Indexed (see FindByKey).
  TkvFileInfo* FindByName(const std::string& name) const;
};

// Document fields come first; TempPath, FullFileName, Needed, Prepared and the sizes are
// at-run-time state set during setup.
class TkvPackage : public TXMLObject {
  TKV_BOUND_CLASS(TkvPackage, TXMLObject)
  static constexpr const char* ItemElement = "package";
  // ID and Main describe the package; FileName is what TkvPackages::FindByFileName matches.
  std::string ID;
  bool Main = false;
  std::string FileName;
  TXMLLazy<TkvComponents> Components{this};
  TXMLLazy<TkvPlugins> Plugins{this};
  TXMLLazy<TkvVariables> Variables{this};
  TXMLLazy<TkvFileInfos> FileInfos{this};
  // Runtime paths, empty until setup fills them.
  std::string TempPath, FullFileName;
  bool Needed = false;
  bool Prepared = false;
  // The sizes and Flags are 32-bit signed and start at 0. Flags is a plain int32_t, not a TkvFlags
  // set.
  int32_t PresetupSize = 0;
  int32_t DataSize = 0;
  int32_t Flags = 0;
};
class TkvPackages : public TkvListOf<TkvPackage> {
  TKV_BOUND_CLASS(TkvPackages, TkvListOf<TkvPackage>)
  // First package whose FileName equals `fileName` ignoring the case of ASCII letters.
  TkvPackage* FindByFileName(const std::string& fileName) const;
};

// Expression is a plain string; nothing in this class evaluates it.
class TkvAction : public TkvConditionObject {
  TKV_BOUND_CLASS(TkvAction, TkvConditionObject)
  static constexpr const char* ItemElement = "action";
  std::string Expression;
};
class TkvActions : public TkvListOf<TkvAction> {
  TKV_BOUND_CLASS(TkvActions, TkvListOf<TkvAction>)
};

// Values for a setup with no dialogs: variables, selected features, and the install type to use,
// named by string.
class TkvSilentSettings : public TXMLObject {
  TKV_BOUND_CLASS(TkvSilentSettings, TXMLObject)
  TXMLLazy<TkvVariables> Variables{this};
  TXMLLazy<TkvFeatures> Features{this};
  std::string ActiveInstallType;
};

// The root of the document. It owns the top-level lists, each created lazily with this database as
// owner.
class TkvMainDatabase : public TXMLObject {
  TKV_BOUND_CLASS(TkvMainDatabase, TXMLObject)
  std::string Version;
  TXMLLazy<TkvVariables> Variables{this};
  TXMLLazy<TkvPackages> Packages{this};
  TXMLLazy<TkvComponents> Components{this};
  TXMLLazy<TkvFeatures> Features{this};
  TXMLLazy<TkvInstallTypes> InstallTypes{this};
  TXMLLazy<TkvLaunchConditions> LaunchConditions{this};
  // Temporary directories used during installation.
  std::string TempFontsPath, TempGACPath, TempBackupPath;
  TkvInstallState InstallState = TkvInstallState::isUnknown;
  // ActiveInstallType is kept as a string, whereas TkvInstallTypes::Active is a pointer.
  std::string InstallStateData, ActiveInstallType;
  bool RebootOnFinish = false;
  // Run time, set by the set-up driver.
  void (*OnInstallTypeChanged)(TkvInstallType* installType) = nullptr;
  // Receives the feature whose state changed.
  void (*OnFeatureChanged)(TkvFeature* feature) = nullptr;
};

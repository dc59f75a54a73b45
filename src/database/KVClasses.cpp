/*
 * Registers the property description of each installer-database class: each StaticClass builds,
 * once, a TXMLClass naming the class, its base and its properties with their kinds (strings,
 * integers, booleans, enumerations, sets, child objects). A few classes rename attributes, mapping
 * an XML attribute "type" or "file" to a longer property name through ToProperty and ToAttribute,
 * and EnumPrefix reports the prefix shared by an enumeration's value names. Component IDs and
 * file-info names feed folded index keys that FindByID and FindByName look up, and their setters
 * call KeyChanged when a key changes. The remaining helpers are linear look-ups over lists.
 */
#include "database/KVClasses.h"

#include "lib/lvStrUtils.h"

#include <optional>

namespace {

using P = TXMLProp;

// The document calls some attributes "type" or "file"; the property's own name is read too.
std::string ToProperty(const std::string& xmlName, bool isElement, const char* attr, const char* prop)
{
  // Only attributes are renamed; an element keeps its name. Example for TkvReg: the attribute
  // "type" becomes "paramtype", while an attribute already called "paramtype", or an element
  // "type", passes through unchanged.
  return !isElement && SameName(xmlName, attr) ? std::string(prop) : xmlName;
}

std::string ToAttribute(const std::string& propName, bool isElement, const char* prop, const char* attr)
{
  // The reverse of ToProperty: the property "paramtype" goes back out as the attribute "type", and
  // an element name stays as it is.
  return !isElement && SameName(propName, prop) ? std::string(attr) : propName;
}

// Shared by TkvShortcut and TkvRunApp; every name starts with the "sc" their EnumPrefix reports
// for ShowCmd.
constexpr std::initializer_list<const char*> kShowCmdNames{"scNormal", "scMin", "scMax", "scHide"};
// Used for both action sets of TkvNTService; every name starts with "sa".
constexpr std::initializer_list<const char*> kServiceActionNames{"saInstall", "saUninstall", "saStart", "saStop"};

// Folds only A to Z; every other byte, including those above 127, stays as it is.
std::string AsciiLower(std::string text)
{
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Index keys: equal keys exactly where SameName, or SameTextAscii, finds the texts equal.
std::optional<std::string> ComponentIDKey(const TXMLObject& item)
{
  // Other item types give nullopt. A component's key is its ID through LowerCaseFast, the same
  // folding FindByID applies to the query, so the two must change together.
  const auto* component = dynamic_cast<const TkvComponent*>(&item);
  return component != nullptr ? std::optional(LowerCaseFast(component->ID())) : std::nullopt;
}

std::optional<std::string> FileInfoNameKey(const TXMLObject& item)
{
  // Uses AsciiLower, not LowerCaseFast; FindByName folds the query with the same function.
  const auto* info = dynamic_cast<const TkvFileInfo*>(&item);
  return info != nullptr ? std::optional(AsciiLower(info->Name())) : std::nullopt;
}

}  // namespace

const TXMLClass* SingleItemClass(const std::string& elementName, const char* element, const TXMLClass& (*item)())
{
  // An exact, case-sensitive comparison of the whole name; any other element name gives null.
  return elementName == element ? &item() : nullptr;
}

std::string SingleItemTagName(const TXMLClass& itemClass, const char* element, const TXMLClass& (*item)())
{
  // A class derived from the item class also gets the element name; any other class gets the empty
  // string.
  return itemClass.InheritsFrom(item()) ? element : "";
}

std::vector<std::string> SingleItemElements(const char* element)
{
  // A list holding exactly one element name.
  return {element};
}

// ---- items and lists ----

const TXMLClass& TkvConditionObject::StaticClass()
{
  // A function-local static: built on the first call, then the same object is returned every time.
  // Most item classes below name TkvConditionObject or TkvInstallationItem as their base.
  static const TXMLClass cls = TXMLClass::Of<TkvConditionObject, TXMLObject>(
      "TkvConditionObject", {P::Str("Condition", &TkvConditionObject::Condition)});
  return cls;
}

const TXMLClass& TkvInstallationItem::StaticClass()
{
  // Flags is a set over fifteen names and Action an enumeration of two; the classes built on this
  // one add their own properties after these.
  static const TXMLClass cls = TXMLClass::Of<TkvInstallationItem, TkvConditionObject>(
      "TkvInstallationItem",
      {P::Str("ID", &TkvInstallationItem::ID),
       P::Set("Flags", &TkvInstallationItem::Flags,
              {"dont_log", "no_version", "reg_server", "reg_font", "dont_ask", "dont_overwrite", "external",
               "shared", "dont_wait", "check_exitcode", "encrypt", "add_path", "sys_envvar", "dont_parse",
               "dont_parse_identifiers"}),
       P::Enum("Action", &TkvInstallationItem::Action, {"add", "remove"})});
  return cls;
}

const TXMLClass& TkvFile::StaticClass()
{
  // Adds the source and destination strings to what TkvInstallationItem registers.
  static const TXMLClass cls = TXMLClass::Of<TkvFile, TkvInstallationItem>(
      "TkvFile", {P::Str("Src", &TkvFile::Src), P::Str("Dst", &TkvFile::Dst)});
  return cls;
}

const TXMLClass& TkvFiles::StaticClass()
{
  // List classes register no properties of their own; the empty braces are the property list.
  static const TXMLClass cls = TXMLClass::Of<TkvFiles, TXMLObjectList>("TkvFiles", {});
  return cls;
}

const TXMLClass& TkvReg::StaticClass()
{
  // ParamType is an enumeration of four names; its attribute in the document is "type", through
  // the renaming below.
  static const TXMLClass cls = TXMLClass::Of<TkvReg, TkvInstallationItem>(
      "TkvReg", {P::Str("Key", &TkvReg::Key), P::Str("Param", &TkvReg::Param), P::Str("Value", &TkvReg::Value),
                 P::Enum("ParamType", &TkvReg::ParamType, {"str", "int", "bin", "mstr"})});
  return cls;
}

std::string TkvReg::PropertyName(const std::string& xmlName, bool isElement) const
{
  // An attribute "type" is read into ParamType; all other names pass through.
  return ToProperty(xmlName, isElement, "type", "paramtype");
}

std::string TkvReg::XmlName(const std::string& propName, bool isElement) const
{
  return ToAttribute(propName, isElement, "paramtype", "type");
}

const TXMLClass& TkvRegistry::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvRegistry, TXMLObjectList>("TkvRegistry", {});
  return cls;
}

const TXMLClass& TkvIni::StaticClass()
{
  // IniFile appears in the document as the attribute "file", through the renaming below.
  static const TXMLClass cls = TXMLClass::Of<TkvIni, TkvInstallationItem>(
      "TkvIni", {P::Str("IniFile", &TkvIni::IniFile), P::Str("Section", &TkvIni::Section),
                 P::Str("Param", &TkvIni::Param), P::Str("Value", &TkvIni::Value)});
  return cls;
}

std::string TkvIni::PropertyName(const std::string& xmlName, bool isElement) const
{
  return ToProperty(xmlName, isElement, "file", "inifile");
}

std::string TkvIni::XmlName(const std::string& propName, bool isElement) const
{
  return ToAttribute(propName, isElement, "inifile", "file");
}

const TXMLClass& TkvIniFiles::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvIniFiles, TXMLObjectList>("TkvIniFiles", {});
  return cls;
}

const TXMLClass& TkvShortcut::StaticClass()
{
  // ShowCmd uses the shared list; Icon and Hotkey are registered as integers.
  static const TXMLClass cls = TXMLClass::Of<TkvShortcut, TkvInstallationItem>(
      "TkvShortcut",
      {P::Str("Name", &TkvShortcut::Name), P::Str("CmdLine", &TkvShortcut::CmdLine), P::Str("Arg", &TkvShortcut::Arg),
       P::Str("WorkDir", &TkvShortcut::WorkDir), P::Enum("ShowCmd", &TkvShortcut::ShowCmd, kShowCmdNames),
       P::Str("IconFile", &TkvShortcut::IconFile), P::Int("Icon", &TkvShortcut::Icon),
       P::Int("Hotkey", &TkvShortcut::Hotkey), P::Str("Description", &TkvShortcut::Description)});
  return cls;
}

std::string TkvShortcut::EnumPrefix(const std::string& propName) const
{
  // Only ShowCmd has a prefix; every other property gets the empty string.
  return SameName(propName, "showcmd") ? "sc" : "";
}

const TXMLClass& TkvShortcuts::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvShortcuts, TXMLObjectList>("TkvShortcuts", {});
  return cls;
}

const TXMLClass& TkvRunApp::StaticClass()
{
  // WhenStart is an enumeration of five names; EnumPrefix below gives a prefix for ShowCmd only.
  static const TXMLClass cls = TXMLClass::Of<TkvRunApp, TkvInstallationItem>(
      "TkvRunApp",
      {P::Str("CmdLine", &TkvRunApp::CmdLine), P::Str("Arg", &TkvRunApp::Arg), P::Str("WorkDir", &TkvRunApp::WorkDir),
       P::Enum("ShowCmd", &TkvRunApp::ShowCmd, kShowCmdNames), P::Str("Msg", &TkvRunApp::Msg),
       P::Enum("WhenStart", &TkvRunApp::WhenStart,
               {"after_install", "before_install", "before_uninstall", "after_uninstall", "before_dialogs"})});
  return cls;
}

std::string TkvRunApp::EnumPrefix(const std::string& propName) const
{
  return SameName(propName, "showcmd") ? "sc" : "";
}

const TXMLClass& TkvRunApps::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvRunApps, TXMLObjectList>("TkvRunApps", {});
  return cls;
}

// ---- ODBC ----

const TXMLClass& TkvODBCAttribute::StaticClass()
{
  // An ODBC name and value pair, with its own condition through the TkvConditionObject base.
  static const TXMLClass cls = TXMLClass::Of<TkvODBCAttribute, TkvConditionObject>(
      "TkvODBCAttribute", {P::Str("Name", &TkvODBCAttribute::Name), P::Str("Value", &TkvODBCAttribute::Value)});
  return cls;
}

const TXMLClass& TkvODBCAttributes::StaticClass()
{
  // Built on TXMLParamList rather than TXMLObjectList, as TkvVariables is.
  static const TXMLClass cls = TXMLClass::Of<TkvODBCAttributes, TXMLParamList>("TkvODBCAttributes", {});
  return cls;
}

const TXMLClass& TkvODBCDataSource::StaticClass()
{
  // Every DSType name starts with "dst"; Attributes is a child object holding the pairs above.
  static const TXMLClass cls = TXMLClass::Of<TkvODBCDataSource, TkvInstallationItem>(
      "TkvODBCDataSource",
      {P::Enum("DSType", &TkvODBCDataSource::DSType, {"dstUser", "dstSystem"}),
       P::Str("Driver", &TkvODBCDataSource::Driver), P::Str("Name", &TkvODBCDataSource::Name),
       P::Obj("Attributes", &TkvODBCDataSource::Attributes)});
  return cls;
}

std::string TkvODBCDataSource::PropertyName(const std::string& xmlName, bool isElement) const
{
  // An attribute "type" is read into DSType.
  return ToProperty(xmlName, isElement, "type", "dstype");
}

std::string TkvODBCDataSource::XmlName(const std::string& propName, bool isElement) const
{
  // DSType goes back out as the attribute "type".
  return ToAttribute(propName, isElement, "dstype", "type");
}

std::string TkvODBCDataSource::EnumPrefix(const std::string& propName) const
{
  // Only DSType has a prefix.
  return SameName(propName, "dstype") ? "dst" : "";
}

const TXMLClass& TkvODBCDataSources::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvODBCDataSources, TXMLObjectList>("TkvODBCDataSources", {});
  return cls;
}

const TXMLClass& TkvODBCDriver::StaticClass()
{
  // A driver carries its own Attributes child object, like a data source.
  static const TXMLClass cls = TXMLClass::Of<TkvODBCDriver, TkvInstallationItem>(
      "TkvODBCDriver", {P::Str("Name", &TkvODBCDriver::Name), P::Str("DriverDLL", &TkvODBCDriver::DriverDLL),
                        P::Str("SetupDLL", &TkvODBCDriver::SetupDLL),
                        P::Obj("Attributes", &TkvODBCDriver::Attributes)});
  return cls;
}

const TXMLClass& TkvODBCDrivers::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvODBCDrivers, TXMLObjectList>("TkvODBCDrivers", {});
  return cls;
}

const TXMLClass& TkvODBCTranslator::StaticClass()
{
  // The only ODBC item with no Attributes child.
  static const TXMLClass cls = TXMLClass::Of<TkvODBCTranslator, TkvInstallationItem>(
      "TkvODBCTranslator",
      {P::Str("Name", &TkvODBCTranslator::Name), P::Str("TranslatorDLL", &TkvODBCTranslator::TranslatorDLL),
       P::Str("SetupDLL", &TkvODBCTranslator::SetupDLL)});
  return cls;
}

const TXMLClass& TkvODBCTranslators::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvODBCTranslators, TXMLObjectList>("TkvODBCTranslators", {});
  return cls;
}

const TXMLClass& TkvODBC::StaticClass()
{
  // Groups the three ODBC lists; its base is TXMLObject, so it has no Condition of its own.
  static const TXMLClass cls = TXMLClass::Of<TkvODBC, TXMLObject>(
      "TkvODBC", {P::Obj("DataSources", &TkvODBC::DataSources), P::Obj("Drivers", &TkvODBC::Drivers),
                  P::Obj("Translators", &TkvODBC::Translators)});
  return cls;
}

// ---- NT services ----

const TXMLClass& TkvNTServiceDepend::StaticClass()
{
  // A dependency name, with Group as a boolean.
  static const TXMLClass cls = TXMLClass::Of<TkvNTServiceDepend, TkvConditionObject>(
      "TkvNTServiceDepend", {P::Str("Name", &TkvNTServiceDepend::Name), P::Bool("Group", &TkvNTServiceDepend::Group)});
  return cls;
}

const TXMLClass& TkvNTServiceDepends::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvNTServiceDepends, TXMLObjectList>("TkvNTServiceDepends", {});
  return cls;
}

const TXMLClass& TkvNTService::StaticClass()
{
  // ServiceType and Start share the "st" prefix, ErrorControl uses "ec", and both action sets use
  // the shared "sa" list; Depends is a child object.
  static const TXMLClass cls = TXMLClass::Of<TkvNTService, TkvInstallationItem>(
      "TkvNTService",
      {P::Str("Name", &TkvNTService::Name), P::Str("DisplayName", &TkvNTService::DisplayName),
       P::Enum("ServiceType", &TkvNTService::ServiceType, {"stWin32Own", "stWin32Share", "stKernelDrv", "stFileDrv"}),
       P::Bool("Interactive", &TkvNTService::Interactive),
       P::Enum("Start", &TkvNTService::Start, {"stAuto", "stBoot", "stManual", "stSystem", "stDisabled"}),
       P::Enum("ErrorControl", &TkvNTService::ErrorControl, {"ecNormal", "ecIgnore", "ecSevere", "ecCritical"}),
       P::Str("CmdLine", &TkvNTService::CmdLine), P::Str("Arg", &TkvNTService::Arg),
       P::Str("Group", &TkvNTService::Group), P::Int("Tag", &TkvNTService::Tag),
       P::Str("Account", &TkvNTService::Account), P::Str("Password", &TkvNTService::Password),
       P::Str("Description", &TkvNTService::Description), P::Obj("Depends", &TkvNTService::Depends),
       P::Set("InstallActions", &TkvNTService::InstallActions, kServiceActionNames),
       P::Set("UninstallActions", &TkvNTService::UninstallActions, kServiceActionNames)});
  return cls;
}

std::string TkvNTService::PropertyName(const std::string& xmlName, bool isElement) const
{
  // An attribute "type" is read into ServiceType; "start" keeps its own name.
  return ToProperty(xmlName, isElement, "type", "servicetype");
}

std::string TkvNTService::XmlName(const std::string& propName, bool isElement) const
{
  return ToAttribute(propName, isElement, "servicetype", "type");
}

std::string TkvNTService::EnumPrefix(const std::string& propName) const
{
  // Both enumerations whose names start with "st" share this branch.
  if (SameName(propName, "servicetype") || SameName(propName, "start"))
    return "st";
  if (SameName(propName, "errorcontrol"))
    return "ec";
  if (SameName(propName, "installactions") || SameName(propName, "uninstallactions"))
    return "sa";
  // Any property without a prefix gets the empty string.
  return "";
}

const TXMLClass& TkvNTServices::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvNTServices, TXMLObjectList>("TkvNTServices", {});
  return cls;
}

// ---- components, features, install types ----

void TkvComponent::SetID(const std::string& value)
{
  // Example: a new component with an empty Name given the ID "core" also gets the Name "core"; a
  // later ID "base" leaves Name as "core". Setting the same ID again changes nothing and calls
  // nothing.
  if (value != id_ && Name.empty())
    Name = value;
  // KeyChanged runs before id_ takes the new value.
  if (value != id_)
    KeyChanged();
  id_ = value;
}

const TXMLClass& TkvComponent::StaticClass()
{
  // ID is registered through its getter and SetID, so writes to this property go through the Name
  // default and KeyChanged above.
  static const TXMLClass cls = TXMLClass::Of<TkvComponent, TkvConditionObject>(
      "TkvComponent",
      {P::StrFn<&TkvComponent::ID, &TkvComponent::SetID>("ID"),
       P::Str("KeyItemID", &TkvComponent::KeyItemID), P::Str("Name", &TkvComponent::Name),
       P::Str("Package", &TkvComponent::Package), P::Obj("Files", &TkvComponent::Files),
       P::Obj("Registry", &TkvComponent::Registry), P::Obj("IniFiles", &TkvComponent::IniFiles),
       P::Obj("Shortcuts", &TkvComponent::Shortcuts), P::Obj("RunApps", &TkvComponent::RunApps),
       P::Obj("ODBC", &TkvComponent::ODBC), P::Obj("Services", &TkvComponent::Services)});
  return cls;
}

const TXMLClass& TkvComponents::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvComponents, TXMLObjectList>("TkvComponents", {});
  return cls;
}

TkvComponent* TkvComponents::FindByID(const std::string& id) const
{
  // The query is folded with LowerCaseFast to match ComponentIDKey.
  return static_cast<TkvComponent*>(FindByKey(ComponentIDKey, LowerCaseFast(id)));
}

TkvFeature::~TkvFeature() = default;

const TXMLClass& TkvFeature::StaticClass()
{
  // A feature nests further Features and holds Depends, Excepts and Components as child objects.
  static const TXMLClass cls = TXMLClass::Of<TkvFeature, TkvConditionObject>(
      "TkvFeature",
      {P::Str("ID", &TkvFeature::ID), P::Str("Name", &TkvFeature::Name),
       P::Str("Description", &TkvFeature::Description), P::Bool("Required", &TkvFeature::Required),
       P::Obj("Features", &TkvFeature::Features), P::Obj("Depends", &TkvFeature::Depends),
       P::Obj("Excepts", &TkvFeature::Excepts), P::Obj("Components", &TkvFeature::Components)});
  return cls;
}

const TXMLClass& TkvFeatures::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvFeatures, TXMLObjectList>("TkvFeatures", {});
  return cls;
}

const TXMLClass& TkvInstallType::StaticClass()
{
  // Default and Custom are independent booleans; nothing here stops several types from setting
  // them.
  static const TXMLClass cls = TXMLClass::Of<TkvInstallType, TkvConditionObject>(
      "TkvInstallType",
      {P::Str("ID", &TkvInstallType::ID), P::Str("Name", &TkvInstallType::Name),
       P::Str("Description", &TkvInstallType::Description), P::Obj("Features", &TkvInstallType::Features),
       P::Bool("Default", &TkvInstallType::Default), P::Bool("Custom", &TkvInstallType::Custom)});
  return cls;
}

const TXMLClass& TkvInstallTypes::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvInstallTypes, TXMLObjectList>("TkvInstallTypes", {});
  return cls;
}

void TkvInstallTypes::Clear()
{
  // The active type is one of the items being freed.
  Active = nullptr;
  // Runs after Active is cleared.
  TkvListOf<TkvInstallType>::Clear();
}

// ---- variables, launch conditions ----

const TXMLClass& TkvVariable::StaticClass()
{
  // Every VarType name starts with "vt"; the Reg and Ini fields sit beside Value and DefValue
  // whatever the type.
  static const TXMLClass cls = TXMLClass::Of<TkvVariable, TkvInstallationItem>(
      "TkvVariable",
      {P::Str("Name", &TkvVariable::Name), P::Str("Value", &TkvVariable::Value),
       P::Str("DefValue", &TkvVariable::DefValue), P::Str("RegKey", &TkvVariable::RegKey),
       P::Str("RegParam", &TkvVariable::RegParam), P::Str("IniFile", &TkvVariable::IniFile),
       P::Str("IniSection", &TkvVariable::IniSection), P::Str("IniParam", &TkvVariable::IniParam),
       P::Enum("VarType", &TkvVariable::VarType, {"vtNormal", "vtReg", "vtIni", "vtEnvVar"})});
  return cls;
}

std::string TkvVariable::PropertyName(const std::string& xmlName, bool isElement) const
{
  // An attribute "type" is read into VarType.
  return ToProperty(xmlName, isElement, "type", "vartype");
}

std::string TkvVariable::XmlName(const std::string& propName, bool isElement) const
{
  return ToAttribute(propName, isElement, "vartype", "type");
}

std::string TkvVariable::EnumPrefix(const std::string& propName) const
{
  return SameName(propName, "vartype") ? "vt" : "";
}

const TXMLClass& TkvVariables::StaticClass()
{
  // Built on TXMLParamList rather than TXMLObjectList.
  static const TXMLClass cls = TXMLClass::Of<TkvVariables, TXMLParamList>("TkvVariables", {});
  return cls;
}

const TXMLClass& TkvLaunchCondition::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvLaunchCondition, TkvConditionObject>(
      "TkvLaunchCondition", {P::Str("Msg", &TkvLaunchCondition::Msg)});
  return cls;
}

const TXMLClass& TkvLaunchConditions::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvLaunchConditions, TXMLObjectList>("TkvLaunchConditions", {});
  return cls;
}

// ---- plug-ins ----

const TXMLClass& TkvParam::StaticClass()
{
  // A plain name and value pair, with TXMLObject as base, so it has no Condition.
  static const TXMLClass cls = TXMLClass::Of<TkvParam, TXMLObject>(
      "TkvParam", {P::Str("Name", &TkvParam::Name), P::Str("Value", &TkvParam::Value)});
  return cls;
}

const TXMLClass& TkvParamGroup::StaticClass()
{
  // One of only two list classes in this file that register a property of their own; the other is
  // TkvPluginSimpleConfig.
  static const TXMLClass cls =
      TXMLClass::Of<TkvParamGroup, TXMLObjectList>("TkvParamGroup", {P::Str("Name", &TkvParamGroup::Name)});
  return cls;
}

const TXMLClass& TkvPluginSimpleConfig::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvPluginSimpleConfig, TXMLObjectList>(
      "TkvPluginSimpleConfig", {P::Obj("ParamGroup", &TkvPluginSimpleConfig::ParamGroup)});
  return cls;
}

TkvParamGroup* TkvPluginSimpleConfig::FindGroup(const std::string& group) const
{
  // Linear: the first group whose Name matches under SameName wins, and null items are skipped;
  // null when none matches.
  for (int i = 0; i < Count(); ++i)
    if (TkvParamGroup* g = Items(i); g != nullptr && SameName(g->Name, group))
      return g;
  return nullptr;
}

std::vector<std::string> TkvPluginSimpleConfig::GroupNames() const
{
  std::vector<std::string> names;
  // Every non-null group in list order, duplicates included.
  for (int i = 0; i < Count(); ++i)
    if (const TkvParamGroup* g = Items(i))
      names.push_back(g->Name);
  return names;
}

std::vector<std::string> TkvPluginSimpleConfig::ParamNames(const std::string& group) const
{
  std::vector<std::string> names;
  // An unknown group gives an empty list.
  if (const TkvParamGroup* g = FindGroup(group))
    for (int i = 0; i < g->Count(); ++i)
      if (const TkvParam* p = g->Items(i))
        names.push_back(p->Name);
  return names;
}

std::string TkvPluginSimpleConfig::ParamValue(const std::string& group, const std::string& param,
                                              const std::string& defaultValue) const
{
  // The first matching parameter of the first matching group is used, and its value is returned
  // even when empty; defaultValue comes back only when the group or the parameter is missing.
  if (const TkvParamGroup* g = FindGroup(group))
    for (int i = 0; i < g->Count(); ++i)
      if (const TkvParam* p = g->Items(i); p != nullptr && SameName(p->Name, param))
        return p->Value;
  return defaultValue;
}

const TXMLClass& TkvPlugin::StaticClass()
{
  // Config is a child object, while CustomConfig is registered as a Tag.
  static const TXMLClass cls = TXMLClass::Of<TkvPlugin, TkvConditionObject>(
      "TkvPlugin", {P::Str("ID", &TkvPlugin::ID), P::Str("ConfigFile", &TkvPlugin::ConfigFile),
                    P::Str("DebugDll", &TkvPlugin::DebugDll), P::Obj("Config", &TkvPlugin::Config),
                    P::Tag("CustomConfig", &TkvPlugin::CustomConfig)});
  return cls;
}

const TXMLClass& TkvPlugins::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvPlugins, TXMLObjectList>("TkvPlugins", {});
  return cls;
}

// ---- packages ----

const TXMLClass& TkvFileInfo::StaticClass()
{
  // Name is registered through its getter and SetName, so writes reach KeyChanged.
  static const TXMLClass cls = TXMLClass::Of<TkvFileInfo, TXMLObject>(
      "TkvFileInfo", {P::StrFn<&TkvFileInfo::Name, &TkvFileInfo::SetName>("Name"),
                      P::Int("Size", &TkvFileInfo::Size),
                      P::Str("Version", &TkvFileInfo::Version), P::Str("FontName", &TkvFileInfo::FontName),
                      P::Str("AssemblyData", &TkvFileInfo::AssemblyData)});
  return cls;
}

const TXMLClass& TkvFileInfos::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvFileInfos, TXMLObjectList>("TkvFileInfos", {});
  return cls;
}

void TkvFileInfo::SetName(const std::string& value)
{
  // KeyChanged is called only when the name really changes, before name_ is updated; a rename that
  // differs only in case still calls it.
  if (value != name_)
    KeyChanged();
  name_ = value;
}

TkvFileInfo* TkvFileInfos::FindByName(const std::string& name) const
{
  // The query is folded with AsciiLower, the same function FileInfoNameKey uses.
  return static_cast<TkvFileInfo*>(FindByKey(FileInfoNameKey, AsciiLower(name)));
}

const TXMLClass& TkvPackage::StaticClass()
{
  // Components, Plugins, Variables and FileInfos are child objects; PresetupSize, DataSize and
  // Flags are integers.
  static const TXMLClass cls = TXMLClass::Of<TkvPackage, TXMLObject>(
      "TkvPackage",
      {P::Str("ID", &TkvPackage::ID), P::Bool("Main", &TkvPackage::Main), P::Str("FileName", &TkvPackage::FileName),
       P::Obj("Components", &TkvPackage::Components), P::Obj("Plugins", &TkvPackage::Plugins),
       P::Obj("Variables", &TkvPackage::Variables), P::Obj("FileInfos", &TkvPackage::FileInfos),
       P::Str("TempPath", &TkvPackage::TempPath), P::Str("FullFileName", &TkvPackage::FullFileName),
       P::Bool("Needed", &TkvPackage::Needed), P::Bool("Prepared", &TkvPackage::Prepared),
       P::Int("PresetupSize", &TkvPackage::PresetupSize), P::Int("DataSize", &TkvPackage::DataSize),
       P::Int("Flags", &TkvPackage::Flags)});
  return cls;
}

const TXMLClass& TkvPackages::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvPackages, TXMLObjectList>("TkvPackages", {});
  return cls;
}

TkvPackage* TkvPackages::FindByFileName(const std::string& fileName) const
{
  // A linear scan with SameTextAscii, not SameName, and no index; the first match wins, null when
  // none.
  for (int i = 0; i < Count(); ++i)
    if (TkvPackage* p = Items(i); p != nullptr && SameTextAscii(p->FileName, fileName))
      return p;
  return nullptr;
}

// ---- action scripts, silent settings, main database ----

const TXMLClass& TkvAction::StaticClass()
{
  // An expression string, with its own condition through the TkvConditionObject base.
  static const TXMLClass cls = TXMLClass::Of<TkvAction, TkvConditionObject>(
      "TkvAction", {P::Str("Expression", &TkvAction::Expression)});
  return cls;
}

const TXMLClass& TkvActions::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TkvActions, TXMLObjectList>("TkvActions", {});
  return cls;
}

const TXMLClass& TkvSilentSettings::StaticClass()
{
  // Variables and Features are child objects; ActiveInstallType is held as a string.
  static const TXMLClass cls = TXMLClass::Of<TkvSilentSettings, TXMLObject>(
      "TkvSilentSettings",
      {P::Obj("Variables", &TkvSilentSettings::Variables), P::Obj("Features", &TkvSilentSettings::Features),
       P::Str("ActiveInstallType", &TkvSilentSettings::ActiveInstallType)});
  return cls;
}

const TXMLClass& TkvMainDatabase::StaticClass()
{
  // Gathers the top-level lists as child objects; InstallState is an enumeration of five names,
  // and ActiveInstallType is a string as in TkvSilentSettings.
  static const TXMLClass cls = TXMLClass::Of<TkvMainDatabase, TXMLObject>(
      "TkvMainDatabase",
      {P::Str("Version", &TkvMainDatabase::Version), P::Obj("Variables", &TkvMainDatabase::Variables),
       P::Obj("Packages", &TkvMainDatabase::Packages), P::Obj("Components", &TkvMainDatabase::Components),
       P::Obj("Features", &TkvMainDatabase::Features), P::Obj("InstallTypes", &TkvMainDatabase::InstallTypes),
       P::Obj("LaunchConditions", &TkvMainDatabase::LaunchConditions),
       P::Str("TempFontsPath", &TkvMainDatabase::TempFontsPath), P::Str("TempGACPath", &TkvMainDatabase::TempGACPath),
       P::Str("TempBackupPath", &TkvMainDatabase::TempBackupPath),
       P::Enum("InstallState", &TkvMainDatabase::InstallState,
               {"isUnknown", "isRunAppBeforeDialogs", "isRunAppBeforeInstall", "isRegServers", "isRunAppAfterInstall"}),
       P::Str("InstallStateData", &TkvMainDatabase::InstallStateData),
       P::Str("ActiveInstallType", &TkvMainDatabase::ActiveInstallType),
       P::Bool("RebootOnFinish", &TkvMainDatabase::RebootOnFinish)});
  return cls;
}

// Identifiers of the uninstaller's resources (shared by the code, Uninstall.rc and the tests,
// which also know the wizard's). The dialogs are named, as the install log's sections for
// their texts are.
#pragma once

#define IDC_UNINSTALL_TEXT 2001
#define IDC_UNINSTALL_REPAIRTEXT 2002
#define IDC_UNINSTALL_REMOVE 2003
#define IDC_UNINSTALL_REPAIR 2004
#define IDC_UNINSTALL_ITEM 2005
#define IDC_UNINSTALL_PROGRESS 2006

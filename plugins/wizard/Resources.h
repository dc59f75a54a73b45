// Identifiers of the wizard's dialogs and controls (shared by the code and wizard.rc).
#pragma once

// Dialog templates: the frame, then the seven pages in TPage order as ShowPage's table lists them,
// then the version conflict dialog.
#define IDD_FRAME 100
#define IDD_WELCOME 101
#define IDD_LICENCE 102
#define IDD_FOLDER 103
#define IDD_FEATURES 104
#define IDD_READY 105
#define IDD_PROGRESS 106
#define IDD_FINISH 107
#define IDD_CONFLICT 108

// Controls of the frame: the header titles, the page placeholder, the buttons and the picture
// holders.
#define IDC_TITLE 1001
#define IDC_SUBTITLE 1002
#define IDC_PAGE 1003
#define IDC_BACK 1004
#define IDC_NEXT 1005
#define IDC_SIDE 1006
#define IDC_HEADER 1007

// Controls of the pages. Several page templates and the conflict dialog reuse IDC_TEXT for their
// main text.
#define IDC_TEXT 1010
#define IDC_LANGLABEL 1011
#define IDC_LANGUAGE 1012
#define IDC_LICENCE 1013
#define IDC_ACCEPT 1014
#define IDC_FOLDER 1015
#define IDC_BROWSE 1016
#define IDC_SPACE 1017
#define IDC_TYPELABEL 1018
#define IDC_INSTALLTYPE 1019
#define IDC_FEATURES 1020
#define IDC_DESCRIPTION 1021
#define IDC_SUMMARY 1022
#define IDC_STATUS 1023
#define IDC_ITEM 1024
#define IDC_FILEBAR 1025
#define IDC_TOTALBAR 1026
#define IDC_LAUNCH 1027
// Buttons of the version conflict dialog.
#define IDC_OVERWRITE 1030
#define IDC_KEEP 1031
#define IDC_OVERWRITEALL 1032
#define IDC_KEEPALL 1033

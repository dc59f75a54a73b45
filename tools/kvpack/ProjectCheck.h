// The build's checks of a project against its schema, for what the binding would drop or
// misread without a word: unknown elements, attributes and values, items lacking what they
// need, references to variables that nothing defines, conditions that do not read.
#pragma once

#include <string>
#include <vector>

#include "database/lvXMLParser.h"

struct TProjectIssue {
  bool Error = false;  // breaks the package; otherwise doubtful
  int Line = 0;
  std::string Message;  // names the item
};

// `rootLine` is the line of the root element, which the parser does not keep.
std::vector<TProjectIssue> CheckProject(const TXMLTag& root, int rootLine);

// The line of a document's root element: of the first start tag after comments and
// processing instructions; 0 when there is none.
int RootLine(const std::string& text);

// Whether the setup program defines the variable itself, sets it while it runs, or finds it
// in every Windows environment: a reference to it needs no definition in the project.
bool IsRunTimeVariable(const std::string& name);

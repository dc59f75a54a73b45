// kvpack eval: an expression evaluated as the setup program would.
#pragma once

#include <string>
#include <vector>

extern const char* const EvalSynopsis;
extern const char* const EvalHelp;
int RunEval(const std::vector<std::string>& args);

// kvpack: the package builder's command line for package authors.
#include <iostream>
#include <string>
#include <vector>

#include "database/Gost.h"
#include "database/KVClasses.h"
#include "database/lvXMLParser.h"
#include "KvpackCommon.h"
#include "KvpackEval.h"

namespace {

// The nonzero status from ParseDocument becomes the exit status, so nothing is written when
// parsing fails.
int RunTree(const std::vector<std::string>& args)
{
  if (args.size() != 1) return Usage("tree", "tree takes one FILE");
  TXMLTag root;
  if (int status = ParseDocument(args[0], root)) return status;
  WriteStdout(root.XML());
  return 0;
}

int RunDecrypt(const std::vector<std::string>& args)
{
  if (args.size() != 1) return Usage("decrypt", "decrypt takes one FILE");
  std::string text;
  // LoadDatabaseText does the deciphering; a file that cannot be read counts as a missing file
  // (status 2), not as bad input.
  if (!LoadDatabaseText(args[0], text)) {
    std::cerr << "kvpack: cannot read " << args[0] << "\n";
    return ExitUsage;
  }
  WriteStdout(text);
  return 0;
}

int RunEncrypt(const std::vector<std::string>& args)
{
  std::string input;
  std::string output;
  // FILE and "-o OUT" may come in either order: "encrypt -o b.pdb a.xml" reads a.xml and writes
  // b.pdb. A "-o" at the end or a second bare argument is a usage error.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) output = args[++i];
    else if (args[i] == "-o") return Usage("encrypt", "-o needs a file name");
    else if (input.empty()) input = args[i];
    else return Usage("encrypt", "encrypt takes one FILE");
  }
  if (input.empty() || output.empty()) return Usage("encrypt", "encrypt needs FILE and -o OUT");
  std::string text;
  if (!ReadWholeFile(input, text)) {
    std::cerr << "kvpack: cannot read " << input << "\n";
    return ExitUsage;
  }
  // The passphrase depends only on the text's length, as DatabasePassphrase receives nothing else.
  if (!WriteWholeFile(output, EncipherText(text, DatabasePassphrase(text.size())))) {
    std::cerr << "kvpack: cannot write " << output << "\n";
    // A failed write is exit status 1, as PrintHelp describes.
    return ExitBadInput;
  }
  return 0;
}

int RunDb(const std::vector<std::string>& args)
{
  if (args.size() != 1) return Usage("db", "db takes one FILE");
  TXMLTag root;
  if (int status = ParseDocument(args[0], root)) return status;
  // Merged, as the set-up program loads a main database, whatever the root is called.
  auto db = TXMLObject::Create<TkvMainDatabase>(nullptr);
  db->MergeFrom(root);
  WriteStdout(db->SaveToString("kv2project"));
  return 0;
}

// Commands are listed in help in this order, and main takes the first entry whose Name equals the
// command word.
const TCommand Commands[] = {
    {"tree", "tree FILE",
     "Reads FILE as an XML document and writes its tree back to standard output exactly as the\n"
     "package database writer would (CR LF line ends, one tab per level). A syntax error is\n"
     "reported with its line and position (exit status 1).",
     RunTree},
    {"decrypt", "decrypt FILE",
     "Writes the deciphered text of an enciphered package database file (db.pdb, main.pdb) to\n"
     "standard output.",
     RunDecrypt},
    {"encrypt", "encrypt FILE -o OUT",
     "Enciphers FILE the way packages carry their databases and writes the result to OUT.\n"
     "The ciphertext has the length of the text.",
     RunEncrypt},
    {"db", "db FILE",
     "Loads FILE (plain XML, any root element name) as a main package database and writes it\n"
     "to standard output as an installation-state document (root element \"kv2project\"):\n"
     "attributes and children in name order, default values left out, unknown elements\n"
     "dropped. A syntax error is reported with its line and position (exit status 1).",
     RunDb},
    BuildCommand,
    InfoCommand,
    RegionCommand,
    {"eval", EvalSynopsis, EvalHelp, RunEval},
    SchemaCommand,
    CheckCommand,
    NewCommand,
};

void PrintHelp()
{
  std::cout << "Usage: kvpack COMMAND [ARGS...]\n\n"
               "Builds and inspects Tarvex installation packages.\n\nCommands:\n";
  for (const TCommand& command : Commands) std::cout << "  kvpack " << command.Synopsis << "\n";
  std::cout << "\n'kvpack COMMAND --help' describes one command.\n"
               "Exit status: 0 on success, 1 for bad input or a failed write, 2 for usage errors or missing\n"
               "files.\n";
}

}  // namespace

int main(int argc, char** argv)
{
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help is printed, but a missing command still ends with the usage status.
  if (args.empty()) {
    PrintHelp();
    return ExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp();
    return 0;
  }
  for (const TCommand& command : Commands) {
    if (args[0] != command.Name) continue;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // "--help" or "-h" anywhere among a command's arguments shows that command's help instead of
    // running it. For example, "encrypt a -o --help" prints help rather than taking "--help" as
    // the output name.
    for (const std::string& arg : rest) {
      if (arg == "--help" || arg == "-h") {
        std::cout << "Usage: kvpack " << command.Synopsis << "\n\n" << command.Help << "\n";
        return 0;
      }
    }
    return command.Run(rest);
  }
  // No table entry matched the first argument.
  return Usage("", "unknown command '" + args[0] + "'");
}

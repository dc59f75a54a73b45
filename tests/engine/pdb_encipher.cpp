// Enciphers package database documents as the package builder stores them, for the
// package fixtures: pdb_encipher IN OUT [IN OUT ...]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "database/Gost.h"

int main(int argc, char** argv)
{
  if (argc < 3 || argc % 2 != 1) {
    std::fprintf(stderr, "usage: pdb_encipher IN OUT [IN OUT ...]\n");
    return 2;
  }
  for (int i = 1; i < argc; i += 2) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(argv[i + 1], std::ios::binary);
    out << EncipherText(text, DatabasePassphrase(text.size()));
    if (!in || !out) {
      std::fprintf(stderr, "pdb_encipher: cannot encipher %s\n", argv[i]);
      return 1;
    }
  }
  return 0;
}

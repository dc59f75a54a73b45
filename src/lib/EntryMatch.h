// How the setup program takes a cabinet entry for a file item: by its src, exactly or, when
// its file name holds wildcards ("lib\*.dll"), by that pattern. The package builder judges
// by the same rule: it packs exactly the files that an item will take, and refuses a
// project whose entries an earlier item would take instead.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

// The folder part of `src`, with its trailing "\" ("" for a name alone).
std::string SrcFolder(const std::string& src);
// The file-name part of `src`: what follows the last "\".
std::string SrcName(const std::string& src);

// Whether the file name `name` matches `mask` as the setup program matches entry names:
// letter case ignored, and a name without an extension counts as ending in ".".
bool SetupNameMatches(const std::string& name, const std::string& mask);

// Whether the setup program takes the entry `rest` (its name below the component's
// folder, "lib\sub\a.dll") for an item whose `src` holds wildcards in its file-name part:
// the name matches that pattern and the entry lies in the src folder or below it.
bool WildcardSrcTakes(const std::string& src, const std::string& rest);

// Whether the setup program takes the entry `rest` for an item of `src`: by the pattern
// when its file name holds wildcards, otherwise when both name the same file (letter case
// ignored, a name without an extension ending in ".").
bool SrcTakes(const std::string& src, const std::string& rest);

// The items of a list by their src, so that the items that may take an entry are found
// without testing every item of a large component: those whose src names the entry's
// file, and those whose src's file name holds wildcards.
class TSrcIndex {
public:
  // Items are added in ascending order.
  void Add(int item, const std::string& src);
  // The items that may take `rest`, ascending; SrcTakes decides.
  std::vector<int> Candidates(const std::string& rest) const;

private:
  std::unordered_map<std::string, std::vector<int>> ByFile_;
  std::vector<int> Patterns_;
};

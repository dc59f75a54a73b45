// A shell link (.lnk file) written through the shell's own link object.
#pragma once

#include <cstdint>
#include <string>

class TlvShellLink {
public:
  std::string FileName;  // the .lnk file
  std::string Path;      // the link's target
  std::string Arguments;
  std::string WorkingDirectory;
  std::string Description;
  std::string IconFile;
  uint8_t ShowCmd = 0;  // 0 normal, 1 minimised, 2 maximised
  uint16_t Hotkey = 0;  // virtual key in the low byte, modifiers in the high byte
  int32_t IconIndex = 0;

  // Writes the link to `fileName` and tells the shell. Paths given in double quotes are
  // stored without them; the arguments keep theirs. COM must be initialised.
  bool Save(const std::string& fileName);
};

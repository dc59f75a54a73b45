// Writes a cabinet (one MSZIP folder) with its entries in the given order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TCabinetEntry {
  std::string Name;        // inside the cabinet, "\" separated
  std::string SourcePath;  // a file on disk, read while the cabinet is written ...
  std::string Bytes;       // ... or, when SourcePath is empty, these bytes
  int64_t ModTime = 0;     // seconds since 1970, stored as a UTC date and time
  uint64_t Size = 0;
};

// Called as the compressed stream grows: bytes of input consumed so far, and the total.
using TCabinetProgress = std::function<void(uint64_t done, uint64_t total)>;

// False, with `error` set, when a source cannot be read or the output not written.
bool WriteCabinet(const std::vector<TCabinetEntry>& entries, const std::string& outputPath,
                  const TCabinetProgress& progress, std::string& error);

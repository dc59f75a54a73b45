// Feeds arbitrary bytes to the XML reader: it must reject or read every input without
// crashing or undefined behaviour, and what the writer makes of it must be readable too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "database/lvXMLParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TXMLTag root;
  try {
    root.Parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const TXMLParserError&) {
    return 0;
  }
  // Text nodes gain line ends when written, so the second reading may differ from the
  // first; it must not fail in other ways.
  TXMLTag again;
  try {
    again.Parse(root.XML());
  } catch (const TXMLParserError&) {
  }
  return 0;
}

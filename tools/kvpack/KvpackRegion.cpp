// kvpack region: a window shape made from a bitmap and its transparent colour.
#include <iostream>

#include "BitmapRegion.h"
#include "KvpackCommon.h"

namespace {

// Reads the whole bitmap and turns it into region bytes with BitmapRegion, then writes them to
// FILE. An unreadable IMAGE returns ExitUsage; a refused bitmap or a failed write returns
// ExitBadInput.
int RunRegion(const std::vector<std::string>& args)
{
  std::string image, color, output;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A trailing -o or --transparent is refused before args[++i] could read past the end.
    if ((arg == "-o" || arg == "--transparent") && i + 1 == args.size()) return Usage("region", arg + " needs a value");
    if (arg == "-o") output = args[++i];
    else if (arg == "--transparent") color = args[++i];
    else if (!arg.empty() && arg[0] == '-') return Usage("region", "region: unknown option '" + arg + "'");
    else if (image.empty()) image = arg;
    else return Usage("region", "region takes one IMAGE");
  }
  // All three are required, in any order; the first non-option argument is IMAGE.
  if (image.empty() || color.empty() || output.empty())
    return Usage("region", "region needs IMAGE, --transparent COLOR and -o FILE");
  TRgbColor transparent;
  // The colour is parsed before the image is read, so a bad COLOR fails without touching the file.
  if (!ParseColor(color, transparent))
    return Usage("region", "--transparent takes #RRGGBB or R,G,B (each 0 to 255), not '" + color + "'");
  std::string bitmap;
  if (!ReadWholeFile(image, bitmap)) {
    std::cerr << "kvpack: cannot read " << image << "\n";
    return ExitUsage;
  }
  std::string region, error;
  // BitmapRegion reports why a file is no usable bitmap through error, which is printed after the
  // image's path.
  if (!BitmapRegion(bitmap, transparent, region, error)) {
    std::cerr << "kvpack: " << image << ": " << error << "\n";
    return ExitBadInput;
  }
  // FILE is only written once a region was made, so a refused bitmap writes nothing.
  if (!WriteWholeFile(output, region)) {
    std::cerr << "kvpack: cannot write " << output << "\n";
    return ExitBadInput;
  }
  return 0;
}

}  // namespace

extern const TCommand RegionCommand = {
    "region", "region IMAGE --transparent COLOR -o FILE",
    "Writes the shape of a window to FILE as a region file (a package's splash.rgn or\n"
    "presetup.rgn): the pixels of the bitmap IMAGE whose colour is not COLOR belong to the\n"
    "window, the others are cut away. COLOR is #RRGGBB (hexadecimal) or R,G,B (decimal).\n"
    "IMAGE is a Windows bitmap (.bmp), uncompressed: 1, 4 or 8 bits with a palette, or 24 or\n"
    "32 bits (a 32-bit bitmap's alpha is not looked at); rows bottom-up or top-down. Bytes\n"
    "after the pixel data, such as a splash bitmap's display time and opacity, are ignored.\n"
    "The region holds one rectangle per run of such pixels in a row, rows with the same runs\n"
    "merged into one band, so a plain rectangle gives one rectangle. A project can have the\n"
    "region made while it is built instead (package attributes splashmask, presetupmask).\n"
    "A file that is no such bitmap is reported (exit status 1).",
    RunRegion};

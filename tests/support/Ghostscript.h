#pragma once
// Pages drawn by Ghostscript from PostScript, in the formats that clients
// and cups-filters send a printer: PDF, PWG raster, Apple raster, JPEG, PNG.

#include <string>
#include <vector>

namespace Brindle::Testing {

// The device arguments for 300 dpi PWG raster of 8-bit sRGB.
inline const std::vector<std::string> pwgRasterSrgb300 = {"-sDEVICE=pwgraster", "-r300", "-dcupsColorSpace=19",
                                                          "-dcupsBitsPerColor=8"};

// Draws the PostScript file into `output` with the device's arguments; the
// empty text on success, else what Ghostscript said.
std::string DrawWithGhostscript(const std::string& postscript, const std::vector<std::string>& device,
                                const std::string& output);

}  // namespace Brindle::Testing

#pragma once
// Printed pages and reference renders as RGB pictures, and the test printer
// that the fidelity tests print on: one medium, 4 x 6 in, portrait, at 300
// dpi, so that every page is fitted into 1200 x 1800 pixels.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Brindle::Testing {

struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;  // rows back to back, R, G, B per pixel
};

// A PNG file as 8-bit RGB, anything transparent laid onto white.
bool ReadPng(const std::filesystem::path& path, Rgb& image);
bool WritePng(const std::filesystem::path& path, const Rgb& image);

// A printed page through the project's JPEG decoder, as RGB.
bool ReadPage(const std::filesystem::path& path, Rgb& image);

// The top-left width x height blocks of `factor` x `factor` pixels, each
// averaged into one pixel (rounded to nearest).
Rgb BoxReduce(const Rgb& image, int width, int height, int factor);

bool NearlyWhite(const Rgb& image);

// Page, reference and their difference (eight times amplified, dark where
// they differ) side by side.
Rgb SideBySide(const Rgb& page, const Rgb& reference);

inline constexpr const char* FittingPrinterName = "Fidelity 4x6";

// Makes that printer's folder (capabilities and the built-in default
// ticket) under `config`, the folder BRINDLE_CONFIG_DIR is to name.
void WriteFittingPrinter(const std::filesystem::path& config);

}  // namespace Brindle::Testing

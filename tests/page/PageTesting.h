#pragma once
// What the page tests share: a scratch drive for the diagnostic copy, and
// a scope that turns the debug-mode flag on or off for one test.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/DebugMode.h"
#include "support/ScopedEnvironment.h"

namespace Brindle::Testing {

// Points drive c: at a fresh folder for the test's lifetime. With
// makeTempFolder the diagnostic copy's folder exists; else it does not.
class ScratchDrive {
public:
    explicit ScratchDrive(bool makeTempFolder = true);
    ~ScratchDrive();
    ScratchDrive(const ScratchDrive&) = delete;
    ScratchDrive& operator=(const ScratchDrive&) = delete;

    std::filesystem::path DumpPath() const { return root / "windows" / "temp" / "test1.jpg"; }
    bool DumpExists() const { return std::filesystem::exists(DumpPath()); }
    std::string Dump() const {
        std::ifstream in(DumpPath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path root;

private:
    ScopedEnvironment environment;
};

class DebugModeScope {
public:
    explicit DebugModeScope(std::int32_t value) : saved(DebugMode.load()) { DebugMode = value; }
    ~DebugModeScope() { DebugMode = saved; }

private:
    std::int32_t saved;
};

inline ScratchDrive::ScratchDrive(bool makeTempFolder) {
    static int counter = 0;
    root = std::filesystem::temp_directory_path() /
           ("brindle-page-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(makeTempFolder ? root / "windows" / "temp" : root);
    environment.Set("BRINDLE_DRIVE_C", root.string());
}

inline ScratchDrive::~ScratchDrive() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

}  // namespace Brindle::Testing

// `brindle inspect OUTPUT [--extract DIR]`: checks a filter's output stream
// whole and prints one line per page and the totals; with --extract, a
// stream found whole also has its images written to DIR as page-1.jpg,
// page-2.jpg and so on. A malformed stream is named by its field and byte
// offset, and exits with 1.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "OutputStreamReader.h"
#include "platform/Com.h"

namespace Brindle::Cli {
namespace {

constexpr const char* usage = "usage: brindle inspect OUTPUT|- [--extract DIR]\n";

bool ReadAll(std::FILE* file, std::vector<std::uint8_t>& bytes) {
    std::uint8_t chunk[64 * 1024];
    std::size_t read;
    while ((read = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + read);
    return !std::ferror(file);
}

bool WriteFileWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

std::string Dpi(double x, double y) {
    char text[64];
    if (x == y) {
        std::snprintf(text, sizeof text, "%g dpi", x);
    } else {
        std::snprintf(text, sizeof text, "%g x %g dpi", x, y);
    }
    return text;
}

}  // namespace

int RunInspectCommand(Arguments arguments) {
    std::string input, extractTo;
    bool extract = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--extract" && i + 1 < arguments.size()) {
            extract = true;
            extractTo = std::string(arguments[++i]);
        } else if (input.empty() && (arguments[i] == "-" || !arguments[i].starts_with("-"))) {
            input = std::string(arguments[i]);
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (input.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    std::vector<std::uint8_t> stream;
    if (input == "-") {
        if (!ReadAll(stdin, stream)) {
            std::fprintf(stderr, "brindle inspect: cannot read standard input: %s\n", std::strerror(errno));
            return 2;
        }
    } else {
        std::FILE* file = std::fopen(input.c_str(), "rb");
        const bool read = file && ReadAll(file, stream);
        const int error = errno;
        if (file) std::fclose(file);
        if (!read) {
            std::fprintf(stderr, "brindle inspect: cannot read %s: %s\n", input.c_str(), std::strerror(error));
            return 2;
        }
    }

    // Decoding uses the imaging service, which lives in an apartment.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    StreamContents contents;
    StreamFault fault;
    const bool whole = ReadOutputStream(stream, contents, fault);
    CoUninitialize();
    if (!whole) {
        std::fprintf(stderr, "brindle inspect: %s: %s at byte %llu: %s\n", input.c_str(), fault.field.c_str(),
                     static_cast<unsigned long long>(fault.offset), fault.message.c_str());
        return 1;
    }

    for (std::size_t i = 0; i < contents.pages.size(); ++i) {
        const StreamPage& page = contents.pages[i];
        std::printf("page %zu: offset %llu, length %llu, %u x %u pixels, %s\n", i + 1,
                    static_cast<unsigned long long>(page.offset), static_cast<unsigned long long>(page.length),
                    page.width, page.height, Dpi(page.dpiX, page.dpiY).c_str());
    }
    if (contents.pageCount > 0)
        std::printf("%d page%s, copy count %d (header %d), %llu bytes\n", contents.pageCount,
                    contents.pageCount == 1 ? "" : "s", contents.copyCount, contents.headerCopies,
                    static_cast<unsigned long long>(contents.size));
    else
        std::printf("0 pages, copy count %d, %llu bytes\n", contents.copyCount,
                    static_cast<unsigned long long>(contents.size));

    if (extract) {
        for (std::size_t i = 0; i < contents.pages.size(); ++i) {
            const std::string path = extractTo + "/page-" + std::to_string(i + 1) + ".jpg";
            const StreamPage& page = contents.pages[i];
            if (!WriteFileWhole(path, stream.data() + page.offset, page.length)) {
                std::fprintf(stderr, "brindle inspect: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
                return 2;
            }
        }
    }
    return 0;
}

}  // namespace Brindle::Cli

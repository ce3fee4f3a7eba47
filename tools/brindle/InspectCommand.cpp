// `brindle inspect OUTPUT [--extract DIR]`: checks a filter's output stream
// whole and prints one line per page and the totals; with --extract, a
// stream found whole also has its images written to DIR as page-1.jpg,
// page-2.jpg and so on. A malformed stream is named by its field and byte
// offset, and exits with 1.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Commands.h"
#include "OutputStreamReader.h"
#include "platform/Com.h"
#include "runtime/com/Status.h"

namespace Brindle::Cli {
namespace {

constexpr const char* usage = "usage: brindle inspect OUTPUT|- [--extract DIR]\n";

// The largest stream read, in bytes: past a JPEG file's 4 GiB, which the
// reader refuses anyway.
constexpr std::uint64_t longestStream = 4ull << 30;

constexpr std::string_view headerPrefix = "{\"copycount\":";

// In more than 8 bytes, where the first ones stop matching the text
// {"copycount":; npos while they match (or for 8 bytes or fewer).
std::size_t NotAStreamAt(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() <= 8) return std::string_view::npos;
    for (std::size_t i = 0; i < std::min(bytes.size(), headerPrefix.size()); ++i)
        if (bytes[i] != static_cast<std::uint8_t>(headerPrefix[i])) return i;
    return std::string_view::npos;
}

// Reads the stream whole. From a pipe or a device, stops early once the
// bytes can be no stream (NotAStreamAt, and *cutShort), so that endless
// input such as /dev/zero is answered at once; a file is read whole for the
// reader to name its fault. Fails past `longestStream`, or when memory runs
// out.
Runtime::Status ReadAll(int file, std::vector<std::uint8_t>* bytes, bool* cutShort) {
    struct stat status {};
    const bool regular = fstat(file, &status) == 0 && S_ISREG(status.st_mode);
    std::uint8_t chunk[64 * 1024];
    try {
        for (;;) {
            const ssize_t got = read(file, chunk, sizeof chunk);
            if (got == 0) return S_OK;
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return Runtime::Status(STG_E_READFAULT, std::strerror(errno));
            if (bytes->size() + static_cast<std::size_t>(got) > longestStream)
                return Runtime::Status(E_INVALIDARG, "it is longer than the 4 GiB a stream is read to");
            bytes->insert(bytes->end(), chunk, chunk + got);
            if (!regular && NotAStreamAt(*bytes) != std::string_view::npos) {
                *cutShort = true;
                return S_OK;
            }
        }
    } catch (const std::bad_alloc&) {
        bytes->clear();
        bytes->shrink_to_fit();
        return Runtime::Status(E_OUTOFMEMORY, "out of memory");
    }
}

// The stream from the file named, or from standard input for "-" (see
// ReadAll).
Runtime::Status ReadInput(const std::string& input, std::vector<std::uint8_t>* bytes, bool* cutShort) {
    const std::string name = input == "-" ? "standard input" : input;
    const int file = input == "-" ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (file < 0) return Runtime::Status(STG_E_READFAULT, "cannot read " + name + ": " + std::strerror(errno));
    const Runtime::Status read = ReadAll(file, bytes, cutShort);
    if (file > STDIN_FILENO) close(file);
    if (read.Failed()) return Runtime::Status(read.Code(), "cannot read " + name + ": " + read.Reason());
    return S_OK;
}

// An extracted page, created new: an existing file, or a symbolic link
// planted at its name, is left alone and the extraction fails.
Runtime::Status WriteFileWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const auto fault = [&] {
        return Runtime::Status(STG_E_WRITEFAULT, "cannot write " + path + ": " + std::strerror(errno));
    };
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) return fault();
    for (std::size_t done = 0; done < size;) {
        const ssize_t put = write(file, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            const Runtime::Status failed = fault();
            close(file);
            unlink(path.c_str());
            return failed;
        }
        done += static_cast<std::size_t>(put);
    }
    if (close(file) != 0) return fault();
    return S_OK;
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
    bool cutShort = false;
    if (const Runtime::Status read = ReadInput(input, &stream, &cutShort); read.Failed()) {
        std::fprintf(stderr, "brindle inspect: %s\n", read.Reason().c_str());
        return 2;
    }

    if (const std::size_t at = NotAStreamAt(stream); cutShort) {
        std::fprintf(stderr,
                     "brindle inspect: %s: header at byte %zu: expected '%c' of {\"copycount\":N}, found "
                     "byte 0x%02X\n",
                     input.c_str(), at, headerPrefix[at], stream[at]);
        return 1;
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
            if (const Runtime::Status written = WriteFileWhole(path, stream.data() + page.offset, page.length);
                written.Failed()) {
                std::fprintf(stderr, "brindle inspect: %s\n", written.Reason().c_str());
                return 2;
            }
        }
    }
    return 0;
}

}  // namespace Brindle::Cli

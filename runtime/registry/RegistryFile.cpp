/* The .reg text format as the registry editor writes it:

       Windows Registry Editor Version 5.00

       [HKEY_LOCAL_MACHINE\Software\Corvix\Tessera]
       "IsDebugMode"="TRUE"
       "Count"=dword:00000001
       "Blob"=hex:01,02,\
         03
       @="the key's default value"

   The editor saves files as UTF-16LE with a byte order mark; people write
   them as UTF-8, with or without one. Both are read. Sections of other
   hives are ignored; `[-KEY]` and `"Name"=-` remove what the file gave
   earlier, as they do on import. */

#include "registry/RegistryFile.h"

#include "com/Text.h"
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace Brindle::Runtime::Registry {
namespace {

constexpr const char* DefaultRegistryFile = "/etc/brindle/registry.reg";
constexpr std::u16string_view Header = u"Windows Registry Editor Version 5.00";

// ---- Problems -------------------------------------------------------------

// The file is read again for every key opened; a problem is told once.
struct ProblemLog {
    std::mutex mutex;
    std::set<std::string> told;
};

ProblemLog& Problems() {
    static ProblemLog* log = new ProblemLog;  // never destroyed: keys may be opened during exit
    return *log;
}

// `line` 0 is a problem of the whole file. The line's text is part of what
// identifies the problem, so that an edited file has its new faults told
// even where they land on an old line number.
void Report(const std::string& path, std::size_t line, std::u16string_view lineText, const std::string& what) {
    std::string identity = path + '\n' + std::to_string(line) + '\n' + what + '\n';
    for (char16_t unit : lineText) {
        identity += static_cast<char>(unit & 0xFF);
        identity += static_cast<char>(unit >> 8);
    }
    ProblemLog& log = Problems();
    std::lock_guard lock(log.mutex);
    if (!log.told.insert(std::move(identity)).second) return;
    if (line == 0) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), what.c_str());
    } else {
        std::fprintf(stderr, "%s:%zu: %s\n", path.c_str(), line, what.c_str());
    }
}

// ---- Text -------------------------------------------------------------------

// Blanks of a line: tabs and spaces, and the carriage return of a file
// written with CRLF line ends.
std::u16string_view Trim(std::u16string_view text) { return Text::Trim(text, u" \t\r"); }

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && FoldCase(text.substr(0, prefix.size())) == FoldCase(prefix);
}

// One to `maxDigits` hexadecimal digits and nothing else.
bool ParseHex(std::u16string_view digits, std::size_t maxDigits, DWORD& value) {
    if (digits.empty() || digits.size() > maxDigits) return false;
    value = 0;
    for (char16_t unit : digits) {
        const int digit = Text::HexDigitValue(unit);
        if (digit < 0) return false;
        value = value << 4 | static_cast<DWORD>(digit);
    }
    return true;
}

// ---- The file's lines ---------------------------------------------------------

struct Line {
    std::size_t number;
    std::u16string text;
    bool decoded;  // false: not valid UTF-8, and `text` holds the bytes one per unit
};

std::string CannotRead(int error) {
    return std::string("cannot be read (") + std::strerror(error) + "); the registry is read as empty";
}

// False, having told why where that is news, when there is nothing to read.
bool ReadBytes(const std::string& path, std::string& bytes) {
    // Not blocking on open: a FIFO put in the file's place must not hang
    // the job that opens a key.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        if (errno != ENOENT && errno != ENOTDIR) Report(path, 0, {}, CannotRead(errno));
        return false;
    }
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(file);
        Report(path, 0, {}, "not a regular file; the registry is read as empty");
        return false;
    }
    const std::string tooLarge = "larger than the " + std::to_string(maximumFileSize >> 10) +
                                 " KiB a registry file may have; the registry is read as empty";
    if (static_cast<std::uint64_t>(status.st_size) > maximumFileSize) {
        close(file);
        Report(path, 0, {}, tooLarge);
        return false;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(file, chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            close(file);
            Report(path, 0, {}, CannotRead(error));
            return false;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
        if (bytes.size() > maximumFileSize) {  // grown since it was measured
            close(file);
            Report(path, 0, {}, tooLarge);
            return false;
        }
    }
    close(file);
    return true;
}

std::vector<Line> SplitLines(const std::string& path, std::string_view bytes) {
    std::vector<Line> lines;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        bytes.remove_prefix(2);
        if (bytes.size() % 2 != 0) {
            Report(path, 0, {}, "the file ends in the middle of a UTF-16 character; its last byte is ignored");
        }
        std::u16string current;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    static_cast<unsigned char>(bytes[i + 1]) << 8);
            if (unit == u'\n') {
                lines.push_back({lines.size() + 1, std::move(current), true});
                current.clear();
            } else {
                current += unit;
            }
        }
        lines.push_back({lines.size() + 1, std::move(current), true});
        return lines;
    }

    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    for (;;) {
        const std::size_t end = bytes.find('\n');
        const std::string_view raw = bytes.substr(0, end);
        std::u16string text;
        const bool decoded = Text::ToUtf16Strict(raw, text);
        if (!decoded) text.assign(raw.begin(), raw.end());
        lines.push_back({lines.size() + 1, std::move(text), decoded});
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

// ---- Sections and values ----------------------------------------------------

// Reads the quoted text at the start of `text` (which starts with a quote),
// knowing the escapes \\ and \", and leaves `text` after the closing quote.
const char* ParseQuoted(std::u16string_view& text, std::u16string& out) {
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit == u'"') {
            text.remove_prefix(i + 1);
            return nullptr;
        }
        if (unit == u'\\') {
            if (i + 1 == text.size()) break;
            const char16_t escaped = text[++i];
            if (escaped != u'\\' && escaped != u'"') return "unknown escape in quoted text (only \\\\ and \\\" are known)";
            out += escaped;
        } else {
            out += unit;
        }
    }
    return "quoted text without its closing quote";
}

void AppendLittleEndian(std::vector<BYTE>& data, std::uint32_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) data.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// `hex:` is REG_BINARY, `hex(N):` type N; then bytes as hexadecimal pairs
// separated by commas (the continuation lines already joined).
const char* ParseHexData(std::u16string_view text, Value& value) {
    text.remove_prefix(3);  // "hex"
    value.type = REG_BINARY;
    if (!text.empty() && text.front() == u'(') {
        const std::size_t close = text.find(u')');
        if (close == std::u16string_view::npos || !ParseHex(text.substr(1, close - 1), 8, value.type)) {
            return "hex(...) needs a hexadecimal type number";
        }
        text.remove_prefix(close + 1);
    }
    if (text.empty() || text.front() != u':') return "':' is missing after hex";
    text = Trim(text.substr(1));
    while (!text.empty()) {
        const std::size_t comma = text.find(u',');
        DWORD byte = 0;
        if (!ParseHex(Trim(text.substr(0, comma)), 2, byte)) return "hex data must be hexadecimal bytes separated by commas";
        value.data.push_back(static_cast<BYTE>(byte));
        if (comma == std::u16string_view::npos) break;
        text = Trim(text.substr(comma + 1));  // a trailing comma ends the list
    }
    return nullptr;
}

// A value line, continuation lines joined; sets or removes the value in `key`.
const char* ParseValue(std::u16string_view text, Key& key) {
    std::u16string name;
    if (text.front() == u'@') {
        text.remove_prefix(1);
    } else if (const char* problem = ParseQuoted(text, name)) {
        return problem;
    }
    text = Trim(text);
    if (text.empty() || text.front() != u'=') return "'=' is missing after the value name";
    text = Trim(text.substr(1));

    Value value{};
    if (text == u"-") {
        key.values.erase(FoldCase(name));
        return nullptr;
    }
    if (!text.empty() && text.front() == u'"') {
        std::u16string content;
        if (const char* problem = ParseQuoted(text, content)) return problem;
        if (!Trim(text).empty()) return "text follows the closing quote of the value";
        value.type = REG_SZ;
        for (char16_t unit : content) AppendLittleEndian(value.data, unit, 2);
        AppendLittleEndian(value.data, 0, 2);
    } else if (StartsWithIgnoringCase(text, u"dword:")) {
        DWORD number = 0;
        if (!ParseHex(text.substr(6), 8, number)) return "dword: needs one to eight hexadecimal digits";
        value.type = REG_DWORD;
        AppendLittleEndian(value.data, number, 4);
    } else if (StartsWithIgnoringCase(text, u"hex")) {
        if (const char* problem = ParseHexData(text, value)) return problem;
    } else {
        return "the data is none of \"text\", dword:, hex: or -";
    }
    key.values[FoldCase(name)] = std::move(value);
    return nullptr;
}

enum class Section { None, Local, Ignored };

// Makes the key. Its ancestors exist through it (KeyExists), not as
// entries of their own: a copy of every ancestor's path would cost the
// square of the path's length.
Key& AddKey(Keys& keys, const std::u16string& path) { return keys[path]; }

void RemoveKey(Keys& keys, const std::u16string& path) {
    if (path.empty()) {
        keys.clear();
        keys[u""];
        return;
    }
    const std::u16string below = path + u'\\';
    for (auto it = keys.lower_bound(path); it != keys.end() && (it->first == path || it->first.starts_with(below));) {
        it = keys.erase(it);
    }
}

bool IsOtherHive(std::u16string_view foldedRoot) {
    return foldedRoot == u"hkey_current_user" || foldedRoot == u"hkey_classes_root" ||
           foldedRoot == u"hkey_users" || foldedRoot == u"hkey_current_config";
}

void ParseLines(const std::string& path, const std::vector<Line>& lines, Keys& keys) {
    std::size_t i = 0;
    while (i < lines.size() && lines[i].decoded && Trim(lines[i].text).empty()) ++i;
    if (i == lines.size()) return;
    if (!lines[i].decoded || Trim(lines[i].text) != Header) {
        Report(path, 0, {},
               "not a registry file: it does not start with \"Windows Registry Editor Version 5.00\"; the "
               "registry is read as empty");
        return;
    }

    Section section = Section::None;
    Key* current = nullptr;
    for (++i; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (!line.decoded) {
            Report(path, line.number, line.text, "not valid UTF-8; the line is ignored");
            continue;
        }
        const std::u16string_view text = Trim(line.text);
        if (text.empty() || text.front() == u';') continue;

        if (text.front() == u'[') {
            current = nullptr;
            section = Section::Ignored;
            if (text.back() != u']') {
                Report(path, line.number, text,
                       "a key name needs its closing ']'; the key and its values are ignored");
                continue;
            }
            std::u16string_view name = text.substr(1, text.size() - 2);
            const bool remove = !name.empty() && name.front() == u'-';
            if (remove) name.remove_prefix(1);
            const std::size_t slash = name.find(u'\\');
            const std::u16string root = FoldCase(name.substr(0, slash));
            const std::u16string_view below = slash == std::u16string_view::npos ? u"" : name.substr(slash + 1);
            if (root == u"hkey_local_machine") {
                const std::u16string keyPath = NormalizeKeyPath(below);
                if (!keyPath.empty() &&
                    static_cast<std::size_t>(std::count(keyPath.begin(), keyPath.end(), u'\\')) + 1 > maximumKeyDepth) {
                    Report(path, line.number, text,
                           "the key is more than " + std::to_string(maximumKeyDepth) +
                               " levels deep; the key and its values are ignored");
                    continue;
                }
                if (remove) {
                    RemoveKey(keys, keyPath);
                } else {
                    current = &AddKey(keys, keyPath);
                    section = Section::Local;
                }
            } else if (!IsOtherHive(root)) {
                Report(path, line.number, text,
                       "unknown root key (write the hive out in full, as HKEY_LOCAL_MACHINE); the key and its "
                       "values are ignored");
            }
            continue;
        }

        if (text.front() == u'"' || text.front() == u'@') {
            // A line ending in a backslash goes on in the next one (long hex data).
            std::u16string value(text);
            while (!value.empty() && value.back() == u'\\' && i + 1 < lines.size() && lines[i + 1].decoded) {
                value.pop_back();
                value += Trim(lines[++i].text);
            }
            if (section == Section::Ignored) continue;
            if (section == Section::None) {
                Report(path, line.number, value, "a value before any key; the value is ignored");
                continue;
            }
            if (const char* problem = ParseValue(value, *current)) {
                Report(path, line.number, value, std::string(problem) + "; the value is ignored");
            }
            continue;
        }

        Report(path, line.number, text, "neither a key, a value nor a comment; the line is ignored");
    }
}

// Key and value names match as the registry matches them: wider than ASCII,
// through Latin-1 and Latin Extended-A.
char16_t FoldLetter(char16_t unit) {
    if (unit < 0xC0) return Text::FoldAscii(unit);
    if (unit <= 0xDE) return unit == 0xD7 ? unit : unit + 0x20;  // Latin-1 capitals, not the sign ×
    if (unit < 0x100 || unit > 0x17F) return unit;
    // Latin Extended-A pairs each capital with the small letter after it;
    // two runs start their pairs on odd code points, and a few letters
    // have no partner in the block.
    if (unit == 0x178) return 0xFF;  // Ÿ
    if (unit == 0x130 || unit == 0x131 || unit == 0x138 || unit == 0x149 || unit == 0x17F) return unit;
    const bool oddRun = (unit >= 0x139 && unit <= 0x148) || (unit >= 0x179 && unit <= 0x17E);
    return (unit % 2 == 1) == oddRun ? unit + 1 : unit;
}

}  // namespace

std::u16string FoldCase(std::u16string_view text) {
    std::u16string folded(text);
    for (char16_t& unit : folded) unit = FoldLetter(unit);
    return folded;
}

std::u16string NormalizeKeyPath(std::u16string_view path) {
    std::u16string normalized;
    while (!path.empty()) {
        const std::size_t slash = path.find(u'\\');
        const std::u16string_view component = path.substr(0, slash);
        if (!component.empty()) {
            if (!normalized.empty()) normalized += u'\\';
            normalized += FoldCase(component);
        }
        if (slash == std::u16string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return normalized;
}

std::string RegistryFilePath() {
    const char* named = std::getenv("BRINDLE_REGISTRY");
    return named && *named ? named : DefaultRegistryFile;
}

bool KeyExists(const Keys& keys, const std::u16string& path) {
    if (keys.contains(path)) return true;
    const std::u16string below = path + u'\\';
    const auto next = keys.lower_bound(below);
    return next != keys.end() && next->first.starts_with(below);
}

Keys ReadRegistryFile(const std::string& path) {
    Keys keys;
    keys[u""];
    std::string bytes;
    if (!ReadBytes(path, bytes)) return keys;
    ParseLines(path, SplitLines(path, bytes), keys);
    return keys;
}

}  // namespace Brindle::Runtime::Registry

// The registry, read from registry files written for each test.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "support/ScopedEnvironment.h"

namespace {

constexpr const char* Header = "Windows Registry Editor Version 5.00\r\n\r\n";
constexpr const char* SwitchKey = "[HKEY_LOCAL_MACHINE\\Software\\Corvix\\Tessera]\r\n";

// UTF-16LE text plus a two-byte terminator, the bytes a REG_SZ query returns: "TRUE" is 4 * 2 + 2
// = 10 bytes, exactly the capacity Read uses by default.
std::vector<BYTE> Sz(std::u16string_view text) {
    std::vector<BYTE> bytes;
    for (char16_t unit : text) bytes.insert(bytes.end(), {BYTE(unit & 0xFF), BYTE(unit >> 8)});
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

std::vector<BYTE> Dword(DWORD value) {
    // Little-endian, as a REG_DWORD query returns it.
    return {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
}

// A byte order mark followed by each character as a low byte and a zero high byte, which is
// UTF-16LE only for ASCII input.
std::string Utf16WithBom(std::string_view ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) bytes += {c, '\0'};
    return bytes;
}

// Each test gets its own directory, and BRINDLE_REGISTRY names a file in it.
class Registry : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "brindle-registry-XXXXXX").string();
        // mkdtemp replaces the Xs in place, so pattern becomes the directory's real name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratchDirectory = pattern;
        registryFile = (scratchDirectory / "registry.reg").string();
        // Points the registry at this test's file, which need not exist yet.
        environment.Set("BRINDLE_REGISTRY", registryFile);
    }
    // Removes the directory together with whatever file the test wrote there.
    void TearDown() override { std::filesystem::remove_all(scratchDirectory); }

    void WriteFile(const std::string& bytes) {
        // Truncates, so each call replaces the whole registry file.
        std::ofstream(registryFile, std::ios::binary | std::ios::trunc) << bytes;
    }

    std::filesystem::path scratchDirectory;
    std::string registryFile;
    Brindle::Testing::ScopedEnvironment environment;
};

struct Reading {
    // Starts at values no call returns, so a step that was never reached shows up in a comparison.
    LONG open = -1;
    LONG query = -1;
    DWORD type = 0xFFFF;
    DWORD bytes = 0;
    std::vector<BYTE> data;  // what the buffer holds afterwards, as far as `bytes` on success
};

// Opens the key and reads the value into a buffer of `capacity` bytes, as
// the filter's debug-mode switch does with 10.
Reading Read(const char16_t* keyPath, const char16_t* valueName, DWORD capacity = 10) {
    Reading reading;
    HKEY key = nullptr;
    reading.open = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key);
    if (reading.open != ERROR_SUCCESS) {
        EXPECT_EQ(key, nullptr);
        return reading;
    }
    // Fills the buffer with 0xAA so that bytes the query did not write can be seen.
    std::vector<BYTE> buffer(capacity, 0xAA);
    // Serves as both the capacity passed in and the size the query reports back.
    reading.bytes = capacity;
    reading.query = RegQueryValueExW(key, valueName, nullptr, &reading.type, buffer.data(), &reading.bytes);
    // On failure the whole buffer is kept, which lets a case check that ERROR_MORE_DATA leaves it
    // untouched.
    if (reading.query == ERROR_SUCCESS) buffer.resize(reading.bytes);
    reading.data = buffer;
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    return reading;
}

struct SwitchCase {
    const char* name;
    std::string body;  // what follows the header
    LONG open;
    LONG query;
    DWORD type;
    DWORD bytes;
    std::vector<BYTE> data;
};

class RegistrySwitch : public Registry, public testing::WithParamInterface<SwitchCase> {};

TEST_P(RegistrySwitch, ReadsTheValueIntoTenBytes) {
    const SwitchCase& c = GetParam();
    WriteFile(Header + c.body);
    const Reading reading = Read(u"Software\\Corvix\\Tessera", u"IsDebugMode");
    EXPECT_EQ(reading.open, c.open);
    // Later fields mean nothing when the key did not open or the value is missing.
    if (c.open != ERROR_SUCCESS) return;
    EXPECT_EQ(reading.query, c.query);
    if (c.query == ERROR_FILE_NOT_FOUND) return;
    EXPECT_EQ(reading.type, c.type);
    EXPECT_EQ(reading.bytes, c.bytes);
    EXPECT_EQ(reading.data, c.data);
}

// The buffer Read hands back when a query does not fit and writes nothing.
const std::vector<BYTE> Untouched(10, 0xAA);

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrySwitch,
    testing::Values(
        SwitchCase{"Upper", SwitchKey + std::string("\"IsDebugMode\"=\"TRUE\"\r\n"), 0, 0, REG_SZ, 10, Sz(u"TRUE")},
        SwitchCase{"Lower", SwitchKey + std::string("\"IsDebugMode\"=\"true\"\r\n"), 0, 0, REG_SZ, 10, Sz(u"true")},
        SwitchCase{"Mixed", SwitchKey + std::string("\"IsDebugMode\"=\"True\"\r\n"), 0, 0, REG_SZ, 10, Sz(u"True")},
        SwitchCase{"TrailingBlankDoesNotFit", SwitchKey + std::string("\"IsDebugMode\"=\"TRUE \"\r\n"), 0,
                   ERROR_MORE_DATA, REG_SZ, 12, Untouched},
        SwitchCase{"FalseDoesNotFit", SwitchKey + std::string("\"IsDebugMode\"=\"FALSE\"\r\n"), 0,
                   ERROR_MORE_DATA, REG_SZ, 12, Untouched},
        SwitchCase{"EmptyText", SwitchKey + std::string("\"IsDebugMode\"=\"\"\r\n"), 0, 0, REG_SZ, 2, Sz(u"")},
        SwitchCase{"Dword", SwitchKey + std::string("\"IsDebugMode\"=dword:00000001\r\n"), 0, 0, REG_DWORD, 4,
                   Dword(1)},
        SwitchCase{"ShortDword", SwitchKey + std::string("\"IsDebugMode\"=DWORD:1f\r\n"), 0, 0, REG_DWORD, 4,
                   Dword(0x1F)},
        SwitchCase{"Escapes", SwitchKey + std::string(R"("IsDebugMode"="\\\"")") + "\r\n", 0, 0, REG_SZ, 6,
                   Sz(u"\\\"")},
        SwitchCase{"CaseOfKeyAndName",
                   "[hkey_local_machine\\SOFTWARE\\corvix\\TESSERA]\n\"isdebugMODE\"=\"TRUE\"\n", 0, 0, REG_SZ,
                   10, Sz(u"TRUE")},
        SwitchCase{"LastOfTwoWins",
                   SwitchKey + std::string("\"IsDebugMode\"=\"no\"\r\n") + SwitchKey +
                       "\"IsDebugMode\"=\"TRUE\"\r\n",
                   0, 0, REG_SZ, 10, Sz(u"TRUE")},
        SwitchCase{"ValueMissing", SwitchKey + std::string("\"IsDebug\"=\"TRUE\"\r\n"), 0, ERROR_FILE_NOT_FOUND, 0,
                   0, {}},
        SwitchCase{"KeyMissing", "[HKEY_LOCAL_MACHINE\\Software\\Corvix]\r\n\"IsDebugMode\"=\"TRUE\"\r\n",
                   ERROR_FILE_NOT_FOUND, 0, 0, 0, {}},
        SwitchCase{"OtherHiveIgnored",
                   "[HKEY_CURRENT_USER\\Software\\Corvix\\Tessera]\r\n\"IsDebugMode\"=\"TRUE\"\r\n",
                   ERROR_FILE_NOT_FOUND, 0, 0, 0, {}},
        SwitchCase{"RemovedValue", SwitchKey + std::string("\"IsDebugMode\"=\"TRUE\"\r\n\"IsDebugMode\"=-\r\n"), 0,
                   ERROR_FILE_NOT_FOUND, 0, 0, {}},
        SwitchCase{"RemovedKey",
                   SwitchKey + std::string("\"IsDebugMode\"=\"TRUE\"\r\n[-HKEY_LOCAL_MACHINE\\Software\\Corvix]\r\n"),
                   ERROR_FILE_NOT_FOUND, 0, 0, 0, {}}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// With no file, the named key does not exist, yet the hive itself (a null subkey) still opens.
TEST_F(Registry, MissingFileIsAnEmptyRegistry) {
    EXPECT_EQ(Read(u"Software\\Corvix\\Tessera", u"IsDebugMode").open, ERROR_FILE_NOT_FOUND);
    HKEY root = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
}

TEST_F(Registry, ReadsEachEncodingTheFileMayHave) {
    const std::string body = std::string(Header) + SwitchKey + "\"IsDebugMode\"=\"TRUE\"\r\n";
    const std::string latin = "[HKEY_LOCAL_MACHINE\\Software\\\xC3\x9Cn\xC3\xAF\xC5\x81]\n\"Gr\xC3\xBC\xC3\x9F\"=\"\xE2\x82\xAC\"\n";
    // The same body as plain bytes, with a UTF-8 byte order mark, and as UTF-16LE with a byte
    // order mark.
    for (const std::string& bytes : {body, "\xEF\xBB\xBF" + body, Utf16WithBom(body)}) {
        WriteFile(bytes);
        const Reading reading = Read(u"Software\\Corvix\\Tessera", u"IsDebugMode");
        EXPECT_EQ(reading.query, ERROR_SUCCESS);
        EXPECT_EQ(reading.data, Sz(u"TRUE"));
    }
    // Latin letters beyond ASCII compare without regard to case too.
    WriteFile(std::string(Header) + latin);
    // Key and value names are given in a case that differs from the file.
    const Reading reading = Read(u"software\\\u00FCN\u00CF\u0142", u"GR\u00DC\u00DF");
    EXPECT_EQ(reading.query, ERROR_SUCCESS);
    EXPECT_EQ(reading.data, Sz(u"\u20AC"));
}

TEST_F(Registry, MalformedLinesAreSkippedAndToldOnce) {
    WriteFile(std::string(Header) + SwitchKey +
              "\"Before\"=\"1\"\r\n"
              "\"Broken\"=\"no closing quote\r\n"   // line 5
              "nonsense\r\n"                          // line 6
              "\"Number\"=dword:123456789\r\n"        // line 7: nine digits
              "\"IsDebugMode\"=\"TRUE\"\r\n");
    testing::internal::CaptureStderr();
    const Reading first = Read(u"Software\\Corvix\\Tessera", u"IsDebugMode");
    // A second open of the same file must not repeat the messages, and the value before the bad
    // lines is still read.
    const Reading again = Read(u"Software\\Corvix\\Tessera", u"Before");
    const std::string told = testing::internal::GetCapturedStderr();

    EXPECT_EQ(first.data, Sz(u"TRUE"));
    EXPECT_EQ(again.data, Sz(u"1"));
    EXPECT_EQ(Read(u"Software\\Corvix\\Tessera", u"Broken").query, ERROR_FILE_NOT_FOUND);
    // Each message starts with "path:line: ", and each bad line must appear exactly once.
    for (const char* line : {":5: ", ":6: ", ":7: "}) {
        const std::string where = registryFile + line;
        const auto at = told.find(where);
        EXPECT_NE(at, std::string::npos) << where << " in:\n" << told;
        EXPECT_EQ(told.find(where, at + 1), std::string::npos) << where << " told twice";
    }
}

TEST_F(Registry, FileWithoutItsHeaderIsEmptyAndTold) {
    // The header is left out, so the whole file counts as empty and a message names it.
    WriteFile(std::string(SwitchKey) + "\"IsDebugMode\"=\"TRUE\"\r\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(u"Software\\Corvix\\Tessera", u"IsDebugMode").open, ERROR_FILE_NOT_FOUND);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(registryFile), std::string::npos);
}

TEST_F(Registry, ChangeTakesEffectWithTheNextOpen) {
    WriteFile(std::string(Header) + SwitchKey + "\"IsDebugMode\"=\"no\"\r\n");
    HKEY before = nullptr;
    // This handle is opened while the value is still "no".
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvix\\Tessera", 0, KEY_QUERY_VALUE, &before), 0);

    WriteFile(std::string(Header) + SwitchKey + "\"IsDebugMode\"=\"TRUE\"\r\n");
    EXPECT_EQ(Read(u"Software\\Corvix\\Tessera", u"IsDebugMode").data, Sz(u"TRUE"));

    BYTE data[10];
    DWORD bytes = sizeof data;
    ASSERT_EQ(RegQueryValueExW(before, u"IsDebugMode", nullptr, nullptr, data, &bytes), ERROR_SUCCESS);
    // The handle opened before the rewrite still answers from the old file contents.
    EXPECT_EQ(std::vector<BYTE>(data, data + bytes), Sz(u"no"));  // an open key keeps what it read
    EXPECT_EQ(RegCloseKey(before), ERROR_SUCCESS);
}

TEST_F(Registry, OpensSubkeysAndDefaultValues) {
    WriteFile(std::string(Header) + SwitchKey + "@=\"default\"\r\n\"Size\"=dword:0000000a\r\n");
    HKEY software = nullptr;
    HKEY tessera = nullptr;
    // A trailing backslash and, below, a doubled one and a lower-case name are accepted, and a
    // subkey opens relative to another open key.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\", 0, KEY_READ, &software), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(software, u"corvix\\\\Tessera", 0, KEY_READ, &tessera), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD bytes = 0;
    // A null data buffer asks only for type and size.
    EXPECT_EQ(RegQueryValueExW(tessera, u"Size", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(bytes, 4u);
    // A null name and an empty name both address the default value: "default" plus its terminator
    // is 8 * 2 = 16 bytes.
    for (const char16_t* defaultName : {static_cast<const char16_t*>(nullptr), u""}) {
        EXPECT_EQ(RegQueryValueExW(tessera, defaultName, nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(bytes, 16u);
    }
    EXPECT_EQ(RegCloseKey(tessera), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(software), ERROR_SUCCESS);
}

TEST_F(Registry, KeyDepthAndFileSizeAreBounded) {
    // Keys as deep as the registry allows open, and so do their ancestors;
    // a deeper key is ignored with its values, however long its path.
    std::string deepest, tooDeep;
    std::u16string deepestPath;
    // Builds a path of 512 "k" levels, the deepest the registry accepts.
    for (int i = 0; i < 512; ++i) {
        deepest += "\\k";
        deepestPath += i == 0 ? u"k" : u"\\k";
    }
    // 40000 levels exceeds the limit, and the whole section is dropped, so even its first level
    // "d" does not exist.
    for (int i = 0; i < 40000; ++i) tooDeep += "\\d";
    WriteFile(std::string(Header) + "[HKEY_LOCAL_MACHINE" + deepest + "]\r\n\"V\"=\"1\"\r\n" +
              "[HKEY_LOCAL_MACHINE" + tooDeep + "]\r\n\"V\"=\"2\"\r\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(deepestPath.c_str(), u"V").data, Sz(u"1"));
    // Levels created only on the way to a deeper key open but hold no values.
    EXPECT_EQ(Read(u"k\\k\\k", u"V").query, ERROR_FILE_NOT_FOUND);  // an ancestor: opens, no values
    EXPECT_EQ(Read(u"k\\k\\k", u"V").open, ERROR_SUCCESS);
    EXPECT_EQ(Read(u"d", u"V").open, ERROR_FILE_NOT_FOUND);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("more than 512 levels"), std::string::npos);

    // Past 1 MiB the file is not read at all.
    WriteFile(std::string(Header) + SwitchKey + "\"IsDebugMode\"=\"TRUE\"\r\n;" + std::string(1 << 20, 'x'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(u"Software\\Corvix\\Tessera", u"IsDebugMode").open, ERROR_FILE_NOT_FOUND);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("larger than the 1024 KiB"), std::string::npos);
}

TEST_F(Registry, ReadsHexDataOverContinuationLines) {
    WriteFile(std::string(Header) + SwitchKey +
              "\"Blob\"=hex:01,02,\\\r\n  ff\r\n"
              "\"Path\"=hex(2):25,00,00,00\r\n"
              "\"After\"=\"ok\"\r\n");
    BYTE data[8];
    DWORD type = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvix\\Tessera", 0, KEY_READ, &key), 0);
    DWORD bytes = sizeof data;
    ASSERT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, data, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::vector<BYTE>(data, data + bytes), (std::vector<BYTE>{1, 2, 0xFF}));
    bytes = sizeof data;
    ASSERT_EQ(RegQueryValueExW(key, u"Path", nullptr, &type, data, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(bytes, 4u);
    bytes = sizeof data;
    ASSERT_EQ(RegQueryValueExW(key, u"After", nullptr, &type, data, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(std::vector<BYTE>(data, data + bytes), Sz(u"ok"));  // the line after the continuation
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, BadHandlesAndArgumentsAreRefused) {
    WriteFile(std::string(Header) + SwitchKey + "\"IsDebugMode\"=\"TRUE\"\r\n");
    // The fixture's own address serves as a handle the registry never issued.
    HKEY key = reinterpret_cast<HKEY>(this);
    BYTE data[10];
    DWORD bytes = sizeof data;
    DWORD reserved = 0;

    EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(this), u"Software", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
    // A failed open resets the output handle to null.
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(this), u"IsDebugMode", nullptr, nullptr, data, &bytes),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(this)), ERROR_INVALID_HANDLE);
    // A null pointer for the result handle is refused.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvix\\Tessera", 0, KEY_READ, &key), 0);
    // A non-null reserved pointer is refused, and so is a data buffer passed without a size.
    EXPECT_EQ(RegQueryValueExW(key, u"IsDebugMode", &reserved, nullptr, data, &bytes), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, u"IsDebugMode", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Closing a second time fails, and the closed handle can no longer be queried.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(key, u"IsDebugMode", nullptr, nullptr, data, &bytes), ERROR_INVALID_HANDLE);
}

}  // namespace

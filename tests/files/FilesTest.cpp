// Files on drive paths: where they land, what is refused, what is created.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Errors.h"
#include "platform/Files.h"
#include "support/ScopedEnvironment.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;

// The drive folder stands for drive C through BRINDLE_DRIVE_C. The outside folder lies beside it,
// not under it, so that anything written there shows an escape. The process id in both names keeps
// test processes that run at once apart.
class FilesTest : public ::testing::Test {
protected:
    fs::path drive = fs::temp_directory_path() / ("brindle-files-" + std::to_string(::getpid()));
    fs::path outside = fs::temp_directory_path() / ("brindle-outside-" + std::to_string(::getpid()));
    // This member is declared after drive, so it is built after it and drive.string() is ready.
    ScopedEnvironment environment{{"BRINDLE_DRIVE_C", drive.string()}};

    void SetUp() override {
        // Only windows\temp is made, so c:\missing stays absent for the refusal test.
        fs::create_directories(drive / "windows" / "temp");
        fs::create_directories(outside);
    }
    void TearDown() override {
        fs::remove_all(drive);
        fs::remove_all(outside);
    }

    static HANDLE Create(const char16_t* name, DWORD creation = CREATE_ALWAYS) {
        // Share mode 0 and no security attributes; CREATE_ALWAYS replaces an existing file.
        return CreateFileW(name, GENERIC_WRITE, 0, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    static std::string Read(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
};

TEST_F(FilesTest, DrivePathLandsUnderTheDriveReadableByTheOwnerOnly) {
    fs::path target = drive / "windows" / "temp" / "test2.jpg";
    {
        std::ofstream old(target);
        old << "an older and longer content";
    }
    // The old file is longer than the new content and open to all, so the checks below show both
    // truncation and the mode being reset to 0600.
    fs::permissions(target, fs::perms::all);
    const HANDLE file = Create(u"C:\\windows\\temp\\test2.jpg");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "bytes", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(Read(target), "bytes");
    struct stat status {};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // A second close of the same handle must fail and set ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(file));  // closed already
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, LinksAreNeverFollowed) {
    // One link sits in a folder on the path and one is the final name. is_empty then shows that
    // nothing was created through either.
    fs::create_directory_symlink(outside, drive / "windows" / "linked");
    fs::create_symlink(outside / "victim", drive / "windows" / "temp" / "test2.jpg");
    for (const char16_t* name : {u"c:\\windows\\temp\\test2.jpg", u"c:\\windows\\linked\\test2.jpg"}) {
        EXPECT_EQ(Create(name), INVALID_HANDLE_VALUE);
    }
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(FilesTest, AFileWithAnotherLinkIsRefusedAndLeftAsItIs) {
    std::ofstream(outside / "victim") << "precious";
    // A hard link gives the outside file a second name under the drive. Opening it must neither
    // truncate it nor change its mode.
    fs::create_hard_link(outside / "victim", drive / "windows" / "temp" / "test2.jpg");
    EXPECT_EQ(Create(u"c:\\windows\\temp\\test2.jpg"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Read(outside / "victim"), "precious");
    struct stat status {};
    ASSERT_EQ(stat((outside / "victim").c_str(), &status), 0);
    // Group or other bits must still be set; an open like the first test's would have left 0600.
    EXPECT_NE(status.st_mode & 077, 0u) << "nor its mode changed";
}

TEST_F(FilesTest, PathsThatLeaveTheDriveOrNeedNewFoldersAreRefused) {
    // In order: parent steps leaving the drive, a dot component, another drive, absent folders, a
    // trailing separator, a relative name, and a bare drive.
    for (const char16_t* name : {u"c:\\windows\\..\\..\\escape", u"c:\\windows\\.\\temp\\x", u"d:\\file",
                                 u"c:\\missing\\folder\\x", u"c:\\windows\\temp\\", u"relative\\x", u"c:"}) {
        EXPECT_EQ(Create(name), INVALID_HANDLE_VALUE);
    }
    EXPECT_FALSE(fs::exists(drive / "missing"));
    EXPECT_FALSE(fs::exists(drive.parent_path() / "escape"));
}

TEST_F(FilesTest, CreateNewRefusesAnExistingFile) {
    std::ofstream(drive / "windows" / "temp" / "there") << "x";
    EXPECT_EQ(Create(u"c:\\windows\\temp\\there", CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 80u);
    EXPECT_EQ(Read(drive / "windows" / "temp" / "there"), "x");
}

TEST_F(FilesTest, UnknownHandlesAreRefused) {
    // written starts at 1, so the check shows that a failed WriteFile still sets it to 0.
    DWORD written = 1;
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
    // An arbitrary value that CreateFileW never handed out.
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x1000)));
}

}  // namespace
}  // namespace Brindle::Testing

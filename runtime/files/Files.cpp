// Files on drive paths. "c:\" is a directory of this machine (BRINDLE_DRIVE_C,
// else /var/lib/brindle/c); backslashes separate the components below it.
//
// The path is walked one component at a time from the drive's directory,
// never following a symbolic link and never leaving the drive ("." and ".."
// are refused), so that whoever can write in a folder on the drive cannot
// redirect a write elsewhere. No directory is created. A new file is
// readable and writable by its owner only, and an existing one that is
// replaced is narrowed to that too.
//
// Handles are tokens in a table of open files, so that an unknown or closed
// handle is refused instead of reaching some other descriptor.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "com/Text.h"
#include "platform/Errors.h"
#include "platform/Files.h"

namespace {

namespace Text = Brindle::Runtime::Text;

DWORD ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ELOOP:
    case EMLINK:
        return ERROR_CANT_ACCESS_FILE;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    default:
        return ERROR_GEN_FAILURE;
    }
}

struct FileTable {
    std::mutex mutex;
    std::unordered_map<HANDLE, int> files;
    std::uintptr_t nextToken = 1;
};

// Never destroyed: handles may be closed from unload hooks that run after
// this library's static destructors.
FileTable& Files() {
    static FileTable* table = new FileTable;
    return *table;
}

std::string DriveDirectory(char16_t letter) {
    if (letter != u'c' && letter != u'C') return {};
    const char* configured = std::getenv("BRINDLE_DRIVE_C");
    return configured && *configured ? configured : "/var/lib/brindle/c";
}

// UTF-8 of one path component; false when it holds no valid UTF-16 or a
// character that a component may not hold here.
bool AppendUtf8(std::u16string_view text, std::string& out) {
    if (text.find_first_of(std::u16string_view(u"\0/", 2)) != std::u16string_view::npos) return false;
    return Text::ToUtf8Strict(text, out);
}

// Splits "c:\a\b\name" into the drive's directory and its components.
bool ParsePath(std::u16string_view path, std::string& drive, std::vector<std::string>& components) {
    if (path.size() < 4 || path[1] != u':' || path[2] != u'\\') return false;
    drive = DriveDirectory(path[0]);
    if (drive.empty()) return false;
    std::u16string_view rest = path.substr(3);
    while (!rest.empty()) {
        const std::size_t end = rest.find(u'\\');
        const std::u16string_view part = rest.substr(0, end);
        std::string component;
        if (part.empty() || part == u"." || part == u".." || !AppendUtf8(part, component)) return false;
        components.push_back(std::move(component));
        if (end == std::u16string_view::npos) break;
        rest = rest.substr(end + 1);
        if (rest.empty()) return false;  // a trailing separator names no file
    }
    return !components.empty();
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, void* securityAttributes, DWORD creation,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
    (void)shareMode;  // a file here is not locked against other openers
    if (!name) return Fail(ERROR_INVALID_PARAMETER);
    if (access != GENERIC_WRITE || securityAttributes || templateFile ||
        (flagsAndAttributes & ~FILE_ATTRIBUTE_NORMAL) != 0 || (creation != CREATE_ALWAYS && creation != CREATE_NEW))
        return Fail(ERROR_NOT_SUPPORTED);

    std::string drive;
    std::vector<std::string> components;
    if (!ParsePath(std::u16string_view(name), drive, components)) return Fail(ERROR_INVALID_NAME);

    int directory = open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return Fail(ErrorFromErrno(errno));
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const int next = openat(directory, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(directory);
        if (next < 0) return Fail(ErrorFromErrno(error));
        directory = next;
    }

    // O_NONBLOCK keeps a FIFO planted under the name from blocking the open;
    // anything but a regular file is refused below.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    flags |= creation == CREATE_NEW ? O_EXCL : 0;
    const int file = openat(directory, components.back().c_str(), flags, 0600);
    const int openError = errno;
    close(directory);
    if (file < 0) return Fail(ErrorFromErrno(openError));

    // A file with another link is refused before it is changed: a hard
    // link planted under the name would have the copy overwrite the file
    // it links to.
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink > 1) {
        close(file);
        return Fail(ERROR_CANT_ACCESS_FILE);
    }
    if (fchmod(file, 0600) != 0 || ftruncate(file, 0) != 0) {
        const int error = errno;
        close(file);
        return Fail(ErrorFromErrno(error));
    }
    fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);

    FileTable& table = Files();
    try {
        std::lock_guard lock(table.mutex);
        // Tokens are 2 past a multiple of 16: never a valid address, never
        // INVALID_HANDLE_VALUE.
        const HANDLE handle = reinterpret_cast<HANDLE>(0x46000000u + table.nextToken++ * 16 + 2);
        table.files.emplace(handle, file);
        SetLastError(ERROR_SUCCESS);
        return handle;
    } catch (...) {
        close(file);
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD count, DWORD* written, void* overlapped) {
    if (written) *written = 0;
    if (overlapped || (!buffer && count > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FileTable& table = Files();
    int file = -1;
    {
        std::lock_guard lock(table.mutex);
        const auto found = table.files.find(handle);
        if (found != table.files.end()) file = found->second;
    }
    if (file < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    DWORD done = 0;
    while (done < count) {
        const ssize_t step = write(file, bytes + done, count - done);
        if (step < 0) {
            if (errno == EINTR) continue;
            if (written) *written = done;
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        done += static_cast<DWORD>(step);
    }
    if (written) *written = done;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    FileTable& table = Files();
    int file = -1;
    {
        std::lock_guard lock(table.mutex);
        const auto found = table.files.find(handle);
        if (found != table.files.end()) {
            file = found->second;
            table.files.erase(found);
        }
    }
    if (file < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (close(file) != 0 && errno != EINTR) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

/*
 * Creates or truncates the file with no sharing, then writes the bytes in one WriteFile call while
 * the owner holds the handle.
 */
#include "host/DiagnosticCopy.h"

#include "platform/Owners.h"

namespace Brindle {

void WriteDiagnosticCopy(const char16_t* path, const void* bytes, ULONG length) {
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const FileOwner owner(file);
    DWORD written = 0;
    WriteFile(file, bytes, length, &written, nullptr);
}

}  // namespace Brindle

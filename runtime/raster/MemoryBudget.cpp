/*
 * Keeps a job's memory count in one of two ways. A budget with an account lets the account's limit
 * decide and still counts its own share in `used`; a budget without one uses a compare-and-swap on
 * `used`. Reservation gives bytes back through Give when it goes, and Refuse words the
 * E_OUTOFMEMORY failure. ReadWholeStream reserves a stream's length through Reserve, then reads it
 * in 64 KiB chunks.
 */
#include "raster/MemoryBudget.h"

#include <algorithm>

#include "com/Status.h"

namespace Brindle::Runtime::Raster {
namespace {

// Rounds up to whole MiB: 1 byte gives "1 MiB", 1048577 bytes gives "2 MiB" and 0 gives "0 MiB".
std::string Mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

}  // namespace

MemoryBudget::Reservation MemoryBudget::Reserve(std::uint64_t bytes, const std::string& what) {
    // Refuse never returns, so a Reservation is made only for bytes actually taken.
    if (!TryTake(bytes)) Refuse(bytes, what);
    return Reservation(shared_from_this(), bytes);
}

bool MemoryBudget::TryTake(std::uint64_t bytes) {
    if (account) {
        if (!account->Take(bytes)) return false;
        used += bytes;
        return true;
    }
    std::uint64_t held = used.load();
    do {
        // Testing bytes > limit first keeps limit - bytes from wrapping. With a limit of 100, 70
        // held and 40 asked, 70 > 60 refuses. A failed exchange reloads `held` and the test runs
        // again, so racing takers cannot pass the limit together.
        if (bytes > limit || held > limit - bytes) return false;
    } while (!used.compare_exchange_weak(held, held + bytes));
    return true;
}

void MemoryBudget::Give(std::uint64_t bytes) {
    used -= bytes;
    if (account) account->Give(bytes);
}

void MemoryBudget::Refuse(std::uint64_t bytes, const std::string& what) const {
    // With an account, Used() can exceed the limit through other holdings; the min keeps limit -
    // held from wrapping.
    const std::uint64_t held = std::min(Used(), limit);
    Fail(E_OUTOFMEMORY, what + " needs " + Mebibytes(bytes) + ", more than the " + Mebibytes(limit - held) +
                            " left of the job's memory budget of " + Mebibytes(limit) + " (" + MemoryBudgetVariable +
                            ")");
}

std::shared_ptr<MemoryBudget> MakeMemoryBudget(std::uint64_t limitBytes) {
    return std::make_shared<MemoryBudget>(limitBytes);
}

std::shared_ptr<MemoryBudget> MakeJobMemoryBudget() { return std::make_shared<MemoryBudget>(ProcessJobMemory()); }

std::vector<std::uint8_t> ReadWholeStream(IStream* stream, const std::string& what, MemoryBudget* budget,
                                          MemoryBudget::Reservation* held) {
    const auto fail = [&what](HRESULT status) { Fail(status, what + " could not be read"); };
    if (!stream) fail(E_POINTER);
    ULARGE_INTEGER size{};
    HRESULT status = stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, &size);
    if (FAILED(status)) fail(status);
    // Without both a budget and `held`, nothing is reserved.
    if (budget && held) *held = budget->Reserve(size.QuadPart, what + " (" + std::to_string(size.QuadPart) + " bytes)");
    status = stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    if (FAILED(status)) fail(status);
    std::vector<std::uint8_t> bytes;
    // One allocation for a part of megabytes (a camera photo) instead of a
    // vector that keeps regrowing.
    if (size.QuadPart <= (std::uint64_t{1} << 31)) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        ULONG read = 0;
        status = stream->Read(chunk, sizeof chunk, &read);
        if (FAILED(status)) fail(status);
        if (read == 0) break;
        // A stream that gives more than its length said would outgrow what
        // was held for it.
        if (read > size.QuadPart - std::min<std::uint64_t>(bytes.size(), size.QuadPart))
            Fail(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), what + " is longer than its stream's size");
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    // A stream that ends early returns fewer bytes than reserved, without an error.
    return bytes;
}

}  // namespace Brindle::Runtime::Raster

#pragma once
// The memory a job may hold at once for the large things its pages are
// drawn from: the page bitmap, decoded images, font data and the outlines
// of geometry. Each is reserved before it is allocated, from the size its
// header or markup declares, so that a job that would need more ends its
// page with E_OUTOFMEMORY and a reason instead of being killed by the
// kernel part way through an allocation it was granted on credit.
//
// The budget is shared by every page of a job (the rasterization factory
// makes one per job, held in the job's memory account beside the filter's
// copies of the parts); what is reserved is given back when the thing that
// holds the reservation goes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "com/JobMemory.h"
#include "platform/Com.h"

namespace Brindle::Runtime::Raster {

using Runtime::DefaultMemoryBudgetMiB;
using Runtime::MemoryBudgetFromEnvironment;
using Runtime::MemoryBudgetVariable;
using Runtime::BytesPerGeometryPoint;
using Runtime::JobMemoryAccount;

class MemoryBudget : public std::enable_shared_from_this<MemoryBudget> {
public:
    // A budget of its own.
    explicit MemoryBudget(std::uint64_t limitBytes) : limit(limitBytes) {}
    // A budget that holds what it reserves in the account, to the account's
    // limit, beside whatever else the account holds.
    explicit MemoryBudget(JobMemoryAccount& account) : limit(account.Limit()), account(&account) {}

    // Bytes held against the budget; given back when destroyed. Moves only.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept : budget(std::move(other.budget)), bytes(other.bytes) {
            other.bytes = 0;
        }
        Reservation& operator=(Reservation&& other) noexcept {
            if (this != &other) {
                Release();
                budget = std::move(other.budget);
                bytes = other.bytes;
                other.bytes = 0;
            }
            return *this;
        }
        ~Reservation() { Release(); }
        std::uint64_t Bytes() const { return bytes; }

    private:
        friend class MemoryBudget;
        Reservation(std::shared_ptr<MemoryBudget> budget, std::uint64_t bytes)
            : budget(std::move(budget)), bytes(bytes) {}
        void Release() {
            if (budget) budget->Give(bytes);
            budget.reset();
            bytes = 0;
        }
        std::shared_ptr<MemoryBudget> budget;
        std::uint64_t bytes = 0;
    };

    // Holds `bytes` against the budget, or throws Failure with
    // E_OUTOFMEMORY and a reason that begins with `what` ("the image
    // /Resources/a.png (20000 x 20000 pixels)") when they do not fit in
    // what is left.
    Reservation Reserve(std::uint64_t bytes, const std::string& what);

    // For allocators that cannot throw (FreeType's): takes `bytes` when they
    // fit, false when they do not; Give returns what was taken.
    bool TryTake(std::uint64_t bytes);
    void Give(std::uint64_t bytes);
    // Throws the Failure that Reserve throws for `bytes` that do not fit.
    [[noreturn]] void Refuse(std::uint64_t bytes, const std::string& what) const;

    std::uint64_t Limit() const { return limit; }
    // What is held: with an account, all that the account holds.
    std::uint64_t Used() const { return account ? account->Held() : used.load(); }

private:
    const std::uint64_t limit;
    JobMemoryAccount* account = nullptr;
    std::atomic<std::uint64_t> used{0};
};

std::shared_ptr<MemoryBudget> MakeMemoryBudget(std::uint64_t limitBytes);
// The job's budget, held in the process's account (ProcessJobMemory).
std::shared_ptr<MemoryBudget> MakeJobMemoryBudget();

// The whole content of a resource's stream, from its start (a resource's
// stream is left wherever its last reader stopped). With a budget, the
// stream's length is held against it, in *held, before any byte is read,
// so that a part of gigabytes is refused without reading it. `what` names
// the part in the Failure thrown when it cannot be read or does not fit
// ("the font /Resources/a.ttf").
std::vector<std::uint8_t> ReadWholeStream(IStream* stream, const std::string& what, MemoryBudget* budget = nullptr,
                                          MemoryBudget::Reservation* held = nullptr);

}  // namespace Brindle::Runtime::Raster

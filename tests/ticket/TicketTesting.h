#pragma once
// Parts that answer the ticket query as a test says, and access to the
// ticket manager's slots.

#include <gtest/gtest.h>
#include <sys/fsuid.h>

#include <optional>
#include <string>

#include "host/ComError.h"
#include "platform/Pipeline.h"
#include "support/FakeObject.h"
#include "support/FakeParts.h"
#include "support/PrintTicketFixtures.h"
#include "ticket/PrintTicketManager.h"

namespace Brindle {

class PrintTicketManagerTesting {
public:
    static void SetTickets(PrintTicketManager& manager, ComPtr<IStream> page, ComPtr<IStream> job) {
        manager.pageTicket = std::move(page);
        manager.jobTicket = std::move(job);
    }
    static IXMLDOMDocument2* DomDocument(const PrintTicketManager& manager) { return manager.document.Get(); }
    static IStream* Base(const PrintTicketManager& manager) { return manager.baseTicket.Get(); }
    static IStream* Job(const PrintTicketManager& manager) { return manager.jobTicket.Get(); }
    static IStream* Document(const PrintTicketManager& manager) { return manager.documentTicket.Get(); }
    static IStream* Page(const PrintTicketManager& manager) { return manager.pageTicket.Get(); }
};

namespace Testing {

// What a part answers when asked for its ticket.
struct TicketAnswer {
    std::optional<std::string> ticket;  // none: the part carries no ticket
    HRESULT failure = S_OK;             // the query's status, when it fails
    static TicketAnswer With(std::string text) { return {std::move(text), S_OK}; }
    static TicketAnswer None() { return {}; }
    static TicketAnswer Failing(HRESULT status) { return {std::nullopt, status}; }

    // A sequence, document or page part that answers so.
    template <class Part>
    ComPtr<Part> MakePart() const {
        auto part = MakeFake<Part>();
        part->ticketFailure = failure;
        if (ticket) {
            auto ticketPart = MakeFake<FakePrintTicketPart>();
            ticketPart->SetContent(*ticket);
            part->ticket = ComPtr<IPartPrintTicket>(ticketPart.Get());
        }
        return part;
    }
};

// The status an operation of the module throws, S_OK when it returns.
template <class Operation>
HRESULT StatusOf(Operation&& operation) {
    return ComBoundary([&] {
        operation();
        return S_OK;
    });
}

// The calling thread's file-system uid, as the kernel keeps it.
inline uid_t ThreadFileSystemUid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }

}  // namespace Testing
}  // namespace Brindle

#pragma once
// Stand-ins for the pipeline's parts, tickets and property bag, and access
// to the ticket manager's slots.

#include <gtest/gtest.h>
#include <sys/fsuid.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "host/ComError.h"
#include "platform/Pipeline.h"
#include "support/FakeObject.h"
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

class FakeReadStream : public FakeObject<IPrintReadStream> {
public:
    explicit FakeReadStream(std::string data) : data(std::move(data)) {}
    HRESULT Seek(LONG64 offset, DWORD origin, ULONG64* position) override {
        const LONG64 base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? LONG64(at) : LONG64(data.size());
        if (base + offset < 0) return STG_E_INVALIDFUNCTION;
        at = static_cast<std::size_t>(base + offset);
        if (position) *position = at;
        return S_OK;
    }
    HRESULT ReadBytes(void* buffer, ULONG count, ULONG* read, BOOL* endOfFile) override {
        const std::size_t available = at < data.size() ? data.size() - at : 0;
        const std::size_t taken = std::min<std::size_t>(available, count);
        std::memcpy(buffer, data.data() + at, taken);
        at += taken;
        *read = static_cast<ULONG>(taken);
        *endOfFile = at >= data.size();
        return S_OK;
    }

private:
    std::string data;
    std::size_t at = 0;
};

class FakeTicketPart : public FakeObject<IPartPrintTicket> {
public:
    explicit FakeTicketPart(std::string text) : text(std::move(text)) {}
    HRESULT GetUri(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetStream(IPrintReadStream** stream) override {
        *stream = new FakeReadStream(text);
        return S_OK;
    }

private:
    std::string text;
};

// What a part answers when asked for its ticket.
struct TicketAnswer {
    std::string ticket;                                   // used when status succeeds
    HRESULT status = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);  // no ticket unless told
    static TicketAnswer With(std::string text) { return {std::move(text), S_OK}; }
    static TicketAnswer None() { return {}; }
    static TicketAnswer Failing(HRESULT status) { return {{}, status}; }

    HRESULT Give(IPartPrintTicket** result) const {
        *result = nullptr;
        if (FAILED(status)) return status;
        *result = new FakeTicketPart(ticket);
        return S_OK;
    }
};

class FakeSequence : public FakeObject<IFixedDocumentSequence> {
public:
    explicit FakeSequence(TicketAnswer answer) : answer(std::move(answer)) {}
    HRESULT GetUri(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetPrintTicket(IPartPrintTicket** ticket) override { return answer.Give(ticket); }
    TicketAnswer answer;
};

class FakeDocument : public FakeObject<IFixedDocument> {
public:
    explicit FakeDocument(TicketAnswer answer) : answer(std::move(answer)) {}
    HRESULT GetUri(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetPrintTicket(IPartPrintTicket** ticket) override { return answer.Give(ticket); }
    TicketAnswer answer;
};

class FakePage : public FakeObject<IFixedPage> {
public:
    explicit FakePage(TicketAnswer answer) : answer(std::move(answer)) {}
    HRESULT GetUri(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetStream(IPrintReadStream**) override { return E_NOTIMPL; }
    HRESULT GetPrintTicket(IPartPrintTicket** ticket) override { return answer.Give(ticket); }
    HRESULT GetXpsPartIterator(IXpsPartIterator**) override { return E_NOTIMPL; }
    TicketAnswer answer;
};

class FakeStreamFactory : public FakeObject<IPrintReadStreamFactory> {
public:
    explicit FakeStreamFactory(std::string text) : text(std::move(text)) {}
    HRESULT GetStream(IPrintReadStream** stream) override {
        *stream = new FakeReadStream(text);
        return S_OK;
    }

private:
    std::string text;
};

// The three properties the ticket manager reads, each of which can fail.
class TicketPropertyBag : public FakeObject<IPrintPipelinePropertyBag> {
public:
    ComPtr<IUnknown> perUserTicket;
    std::u16string printerName = u"Brindle Photo";
    std::uint32_t userToken = 0;
    std::map<std::u16string, HRESULT> failures;

    HRESULT AddProperty(LPCWSTR, const VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override {
        const std::u16string key = name;
        if (const auto failure = failures.find(key); failure != failures.end()) return failure->second;
        VariantInit(value);
        if (key == u"PerUserPrintTicket") {
            value->vt = VT_UNKNOWN;
            value->punkVal = perUserTicket.Get();
            if (value->punkVal) value->punkVal->AddRef();
        } else if (key == u"PrinterName") {
            value->vt = VT_BSTR;
            value->bstrVal = SysAllocString(printerName.c_str());
        } else if (key == u"UserSecurityToken") {
            value->vt = VT_UI4;
            value->ulVal = userToken;
        } else {
            return E_INVALIDARG;
        }
        return S_OK;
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

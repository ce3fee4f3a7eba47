#pragma once
// Stand-ins for the pipeline's parts: read streams that deliver given bytes
// in given pieces, fixed pages with their related parts, resource parts,
// documents and sequences.

#include <atomic>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/Com.h"
#include "platform/Pipeline.h"
#include "support/FakeObject.h"

namespace Brindle::Testing {

std::vector<unsigned char> Bytes(std::string_view text);

// A read stream over bytes, handed out in pieces of at most `piece` bytes.
class FakePartStream : public FakeObject<IPrintReadStream> {
public:
    explicit FakePartStream(std::vector<unsigned char> content = {}) : content(std::move(content)) {}

    std::vector<unsigned char> content;
    ULONG piece = 0xFFFFFFFFu;
    // The length reported when sought to the end, when set; else the
    // content's size.
    std::optional<ULONG64> reportedLength;
    // Whether the end-of-file flag comes with the last bytes (else only
    // with a later read of 0 bytes).
    bool endWithLastPiece = true;
    // A source that never ends: every read claims at least one byte, even
    // when asked for none, and never sets the end-of-file flag. It gives up
    // with E_ABORT after a thousand reads, so that a copy that does not stop
    // fails instead of hanging.
    bool neverEnds = false;
    HRESULT seekEndFailure = S_OK;
    HRESULT seekStartFailure = S_OK;
    HRESULT readFailure = S_OK;
    // Every number of bytes asked for, in order; and how many seeks.
    std::vector<ULONG> asked;
    int seeksToStart = 0;

    HRESULT Seek(LONG64 offset, DWORD origin, ULONG64* newPosition) override;
    HRESULT ReadBytes(void* buffer, ULONG count, ULONG* read, BOOL* endOfFile) override;

private:
    std::size_t position = 0;
};

// Hands out a fresh stream over the same bytes at every request, as the
// pipeline's default ticket factory does.
class FakeStreamFactory : public FakeObject<IPrintReadStreamFactory> {
public:
    explicit FakeStreamFactory(std::string_view text = {}) : content(Bytes(text)) {}

    std::vector<unsigned char> content;

    HRESULT GetStream(IPrintReadStream** out) override;
};

// The URI and stream every part has. A part answers QueryInterface for its
// leaf interface and the interfaces that one derives from.
template <class Leaf, class... Bases>
class FakePart : public FakeObject<Leaf> {
public:
    std::u16string uri = u"/part";
    HRESULT uriFailure = S_OK;
    ComPtr<FakePartStream> stream = MakeFake<FakePartStream>();
    HRESULT streamFailure = S_OK;
    bool streamMissing = false;  // GetStream succeeds without a stream
    int streamRequests = 0;

    HRESULT GetUri(BSTR* text) override {
        *text = nullptr;
        if (FAILED(uriFailure)) return uriFailure;
        *text = SysAllocString(uri.c_str());
        return S_OK;
    }
    HRESULT GetStream(IPrintReadStream** out) override {
        ++streamRequests;
        *out = nullptr;
        if (FAILED(streamFailure) || streamMissing) return streamFailure;
        *out = ComPtr<IPrintReadStream>(stream.Get()).Detach();
        return S_OK;
    }

    void SetContent(std::string_view text) { stream->content = Bytes(text); }

protected:
    void* FindInherited(REFIID iid) override {
        void* found = nullptr;
        (void)((iid == InterfaceId<Bases>::value ? (found = static_cast<Bases*>(this), true) : false) || ...);
        return found;
    }
};

// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): the part carries no ticket.
inline constexpr HRESULT noTicket = MakeHresult(0x80070490);

class FakePrintTicketPart : public FakePart<IPartPrintTicket, IPartBase> {};

// The related parts of a page, walked in order.
class FakePartIterator : public FakeObject<IXpsPartIterator> {
public:
    std::vector<ComPtr<IUnknown>> parts;
    std::size_t index = 0;
    HRESULT currentFailure = S_OK;

    void Reset() override { index = 0; }
    HRESULT Current(BSTR* uri, IUnknown** part) override;
    BOOL IsDone() override { return index >= parts.size() ? TRUE : FALSE; }
    void Next() override { ++index; }
};

class FakeFixedPage : public FakePart<IFixedPage, IPartBase> {
public:
    ComPtr<IPartPrintTicket> ticket;  // none: the page carries no ticket
    HRESULT ticketFailure = S_OK;     // the query's status, when it fails
    std::vector<ComPtr<IUnknown>> related;
    HRESULT iteratorFailure = S_OK;
    bool iteratorMissing = false;  // GetXpsPartIterator succeeds without one
    int iterators = 0;

    HRESULT GetPrintTicket(IPartPrintTicket** out) override;
    HRESULT GetXpsPartIterator(IXpsPartIterator** out) override;

    template <class Part>
    void Relate(const ComPtr<Part>& part) {
        related.emplace_back(static_cast<IUnknown*>(static_cast<IPartBase*>(part.Get())));
    }
};

// A font part without the restriction query.
class FakeFontPart : public FakePart<IPartFont, IPartBase> {
public:
    std::int32_t options = Font_Normal;
    HRESULT optionsFailure = S_OK;

    HRESULT GetFontProperties(BSTR* contentType, EXpsFontOptions* fontOptions) override;
};

class FakeFont2Part : public FakePart<IPartFont2, IPartFont, IPartBase> {
public:
    std::int32_t options = Font_Normal;
    HRESULT optionsFailure = S_OK;
    std::int32_t restriction = Xps_Restricted_Font_Installable;
    HRESULT restrictionFailure = S_OK;

    HRESULT GetFontProperties(BSTR* contentType, EXpsFontOptions* fontOptions) override;
    HRESULT GetFontRestriction(EXpsFontRestriction* out) override;
};

class FakeImagePart : public FakePart<IPartImage, IPartBase> {
public:
    std::u16string contentType = u"image/png";
    HRESULT propertiesFailure = S_OK;

    HRESULT GetImageProperties(BSTR* out) override;
};

class FakeColorProfilePart : public FakePart<IPartColorProfile, IPartBase> {};
class FakeDictionaryPart : public FakePart<IPartResourceDictionary, IPartBase> {};
// A related part of a kind that page assembly does not know.
class FakeOtherPart : public FakePart<IPartBase> {};

// What the fakes hand out: the ticket (noTicket when there is none, the
// failure when one is set) and a new BSTR of the text.
HRESULT HandOutTicket(const ComPtr<IPartPrintTicket>& ticket, HRESULT failure, IPartPrintTicket** out);
HRESULT HandOutText(const std::u16string& text, BSTR* out);

// A sequence or a document: its URI and its own ticket.
template <class Interface>
class FakeTicketedPart : public FakeObject<Interface> {
public:
    explicit FakeTicketedPart(std::u16string uri) : uri(std::move(uri)) {}

    std::u16string uri;
    ComPtr<IPartPrintTicket> ticket;
    HRESULT ticketFailure = S_OK;

    HRESULT GetUri(BSTR* text) override { return HandOutText(uri, text); }
    HRESULT GetPrintTicket(IPartPrintTicket** out) override { return HandOutTicket(ticket, ticketFailure, out); }
};

class FakeDocumentPart : public FakeTicketedPart<IFixedDocument> {
public:
    FakeDocumentPart() : FakeTicketedPart(u"/Documents/1/FixedDocument.fdoc") {}
};

class FakeSequencePart : public FakeTicketedPart<IFixedDocumentSequence> {
public:
    FakeSequencePart() : FakeTicketedPart(u"/FixedDocumentSequence.fdseq") {}
};

}  // namespace Brindle::Testing

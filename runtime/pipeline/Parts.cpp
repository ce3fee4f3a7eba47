/*
 * Wraps a package's parts as the COM objects a pipeline filter reads: sequences, documents and
 * pages with their print tickets, and the fonts, images, colour profiles and resource dictionaries
 * a page relates to. Each wrapper shares the package by shared pointer and keeps a reference to
 * its part entry. It reads data only through a PartStream, made by CreatePartStream when GetStream
 * is called. KindOfContentType picks a resource's kind from its media type, and MakeResourcePart
 * turns that kind into the matching wrapper. A page builds those wrappers anew each time its part
 * iterator is asked for.
 */
#include "pipeline/Parts.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "com/RuntimeObject.h"
#include "com/Text.h"
#include "pipeline/FontRestriction.h"
#include "pipeline/PackageErrors.h"
#include "printticket/TicketDocument.h"
#include "com/StreamText.h"

namespace Brindle::Runtime::Pipeline {
namespace {

constexpr std::string_view obfuscatedFontType = "application/vnd.ms-package.obfuscated-opentype";

// Strips parameters and trailing spaces, so "image/png ; q=1" gives "image/png". Leading spaces
// are kept, so " image/png" matches nothing.
std::string_view MediaType(std::string_view contentType) {
    const std::size_t semicolon = contentType.find(';');
    if (semicolon != std::string_view::npos) contentType = contentType.substr(0, semicolon);
    while (!contentType.empty() && contentType.back() == ' ') contentType.remove_suffix(1);
    return contentType;
}

// Compares the media type of `a`, with parameters dropped, against the bare type `b`, regardless
// of ASCII case.
bool SameType(std::string_view a, std::string_view b) { return Text::EqualsIgnoringAsciiCase(MediaType(a), b); }

// A null from the allocator is reported as out of memory. On success the caller owns the returned
// BSTR.
HRESULT GiveText(const std::string& text, BSTR* out) {
    *out = Text::AllocBstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A read stream over one part that delegates position, size and reads to a PartReader. The `use`
// given to CreatePartStream goes to the reader unchanged.
class PartStream final : public RuntimeObject<IPrintReadStream> {
public:
    PartStream(std::shared_ptr<Package> package, const PartEntry& part, PartUse use)
        : reader(std::move(package), part, use) {}

    HRESULT Seek(LONG64 offset, DWORD origin, ULONG64* newPosition) override {
        LONG64 base = 0;
        if (origin == STREAM_SEEK_CUR) base = static_cast<LONG64>(reader.Position());
        else if (origin == STREAM_SEEK_END) base = static_cast<LONG64>(reader.Size());
        else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
        // Refuses a target before zero or beyond INT64_MAX, so base + offset cannot overflow. For
        // example, position 10 with offset -11 fails, while offset -10 reaches 0.
        if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return STG_E_INVALIDFUNCTION;
        reader.SeekTo(static_cast<ULONG64>(base + offset));
        if (newPosition) *newPosition = reader.Position();
        return S_OK;
    }

    // Both outputs are cleared first, so a failed read reports nothing read. End of file is set
    // once the position reaches the part's size.
    HRESULT ReadBytes(void* buffer, ULONG count, ULONG* read, BOOL* endOfFile) override {
        if (!read || !endOfFile || (!buffer && count > 0)) return E_POINTER;
        *read = 0;
        *endOfFile = FALSE;
        std::size_t got = 0;
        const HRESULT status = reader.Read(buffer, count, &got);
        if (FAILED(status)) return status;
        *read = static_cast<ULONG>(got);
        *endOfFile = reader.Position() >= reader.Size() ? TRUE : FALSE;
        return S_OK;
    }

private:
    PartReader reader;
};

// GetUri and GetStream, shared by every kind of part (each of which answers
// IPartBase).
template <class... Entries>
class PackagePart : public RuntimeObject<Entries...> {
public:
    PackagePart(std::shared_ptr<Package> package, const PartEntry& part) : package(std::move(package)), part(part) {}

    HRESULT GetUri(BSTR* uri) override {
        if (!uri) return E_POINTER;
        return GiveText(part.name, uri);
    }

    HRESULT GetStream(IPrintReadStream** stream) override { return CreatePartStream(package, part, stream); }

protected:
    std::shared_ptr<Package> package;
    // Refers to an entry this object does not own; `package` is held by shared pointer beside it.
    const PartEntry& part;
};

HRESULT GiveTicket(const std::shared_ptr<Package>& package, const PartEntry* ticket, IPartPrintTicket** out);

class TicketPart final : public PackagePart<Chained<IPartPrintTicket, IPartBase>> {
public:
    using PackagePart::PackagePart;
};

HRESULT GiveTicket(const std::shared_ptr<Package>& package, const PartEntry* ticket, IPartPrintTicket** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // NoPrintTicket tells the caller the part has no ticket of its own, and *out stays null.
    if (!ticket) return NoPrintTicket;
    // Refused before anyone copies it: a ticket's declared size is what
    // its reader lets through (more data fails the read).
    if (ticket->size > PrintTicket::maximumTicketSize)
        return package->Fail(E_PRINTTICKET_FORMAT, "the print ticket " + ticket->name + " is " +
                                                       std::to_string(ticket->size) +
                                                       " bytes, more than the 16 MiB a print ticket may have");
    *out = MakeRuntimeObject<TicketPart>(package, *ticket).Detach();
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A sequence or a document: its markup and its own print ticket.
template <class Interface>
class TicketedPart final : public PackagePart<Interface, IPartBase> {
public:
    TicketedPart(std::shared_ptr<Package> package, const PartEntry& part, const PartEntry* ticket)
        : PackagePart<Interface, IPartBase>(std::move(package), part), ticket(ticket) {}
    // `this->` is needed because `package` lives in a base that depends on the template parameter.
    HRESULT GetPrintTicket(IPartPrintTicket** out) override { return GiveTicket(this->package, ticket, out); }

private:
    const PartEntry* ticket;
};

using SequencePart = TicketedPart<IFixedDocumentSequence>;
using DocumentPart = TicketedPart<IFixedDocument>;

// Walks a fixed list of related parts built by PagePart. Reset returns to the first item, and Next
// stops at the end rather than running past it.
class RelatedPartIterator final : public RuntimeObject<IXpsPartIterator> {
public:
    struct Item {
        std::string name;
        ComPtr<IUnknown> part;
    };
    explicit RelatedPartIterator(std::vector<Item> items) : items(std::move(items)) {}

    void Reset() override { index = 0; }
    // Both outputs are optional and are nulled first, so past the end the caller sees nulls and
    // ERROR_NO_MORE_ITEMS.
    HRESULT Current(BSTR* uri, IUnknown** part) override {
        if (uri) *uri = nullptr;
        if (part) *part = nullptr;
        if (index >= items.size()) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
        if (uri && FAILED(GiveText(items[index].name, uri))) return E_OUTOFMEMORY;
        // Copying into a temporary before Detach hands the caller a new reference and leaves the
        // iterator's own in place.
        if (part) *part = ComPtr<IUnknown>(items[index].part).Detach();
        return S_OK;
    }
    BOOL IsDone() override { return index >= items.size() ? TRUE : FALSE; }
    void Next() override {
        if (index < items.size()) ++index;
    }

private:
    std::vector<Item> items;
    std::size_t index = 0;
};

class PagePart final : public PackagePart<Chained<IFixedPage, IPartBase>> {
public:
    PagePart(std::shared_ptr<Package> package, const PartEntry& part, const PartEntry* ticket,
             std::vector<RelatedPart> related)
        : PackagePart(std::move(package), part), ticket(ticket), related(std::move(related)) {}
    HRESULT GetPrintTicket(IPartPrintTicket** out) override { return GiveTicket(package, ticket, out); }

    // Builds a fresh wrapper for every related part on each call. If any cannot be made, the ones
    // built so far are released with `items` and no iterator is returned.
    HRESULT GetXpsPartIterator(IXpsPartIterator** iterator) override {
        if (!iterator) return E_POINTER;
        *iterator = nullptr;
        std::vector<RelatedPartIterator::Item> items;
        for (const RelatedPart& entry : related) {
            ComPtr<IUnknown> object = MakeResourcePart(package, entry);
            if (!object) return E_OUTOFMEMORY;
            items.push_back({entry.part->name, std::move(object)});
        }
        *iterator = MakeRuntimeObject<RelatedPartIterator>(std::move(items)).Detach();
        return *iterator ? S_OK : E_OUTOFMEMORY;
    }

private:
    const PartEntry* ticket;
    std::vector<RelatedPart> related;
};

class FontPart final : public PackagePart<Chained<IPartFont2, IPartFont, IPartBase>> {
public:
    // The content type is read through this->package because the parameter `package` has already
    // been moved into the base.
    FontPart(std::shared_ptr<Package> package, const PartEntry& part)
        : PackagePart(std::move(package), part), contentType(this->package->ContentType(part)) {}

    HRESULT GetFontProperties(BSTR* type, EXpsFontOptions* options) override {
        if (type) *type = nullptr;
        // Both outputs are optional: the option comes from the cached content type, and the type
        // string is allocated only when asked for.
        if (options) *options = SameType(contentType, obfuscatedFontType) ? Font_Obfusticate : Font_Normal;
        return type ? GiveText(contentType, type) : S_OK;
    }

    HRESULT GetFontRestriction(EXpsFontRestriction* restriction) override {
        if (!restriction) return E_POINTER;
        return ReadFontRestriction(package, part, SameType(contentType, obfuscatedFontType), restriction);
    }

    // The font's data and its rights are both read for every page that
    // uses it, so it is kept inflated from its first read.
    HRESULT GetStream(IPrintReadStream** stream) override {
        return CreatePartStream(package, part, stream, PartUse::ReadTwice);
    }

private:
    std::string contentType;
};

class ImagePart final : public PackagePart<Chained<IPartImage, IPartBase>> {
public:
    using PackagePart::PackagePart;
    HRESULT GetImageProperties(BSTR* type) override {
        if (!type) return E_POINTER;
        // Looks the content type up on every call rather than caching it as FontPart does.
        return GiveText(package->ContentType(part), type);
    }
};

// A resource that offers nothing beyond its name and data.
template <class Interface>
class PlainResourcePart final : public PackagePart<Chained<Interface, IPartBase>> {
public:
    using PackagePart<Chained<Interface, IPartBase>>::PackagePart;
};

using ColorProfilePart = PlainResourcePart<IPartColorProfile>;
using DictionaryPart = PlainResourcePart<IPartResourceDictionary>;

}  // namespace

// Matching ignores parameters and case, so "IMAGE/PNG; x=1" is an Image. Any type not listed here
// is Other.
PartKind KindOfContentType(std::string_view contentType) {
    for (std::string_view font : {"application/vnd.ms-opentype", "application/vnd.ms-package.obfuscated-opentype",
                                  "application/x-font-ttf", "application/x-font"})
        if (SameType(contentType, font)) return PartKind::Font;
    for (std::string_view image : {"image/jpeg", "image/png", "image/tiff", "image/vnd.ms-photo"})
        if (SameType(contentType, image)) return PartKind::Image;
    if (SameType(contentType, "application/vnd.ms-color.iccprofile")) return PartKind::ColorProfile;
    if (SameType(contentType, "application/vnd.ms-package.xps-resourcedictionary+xml"))
        return PartKind::ResourceDictionary;
    return PartKind::Other;
}

// `use` defaults to PartUse::Shared; in this file only FontPart asks for ReadTwice.
HRESULT CreatePartStream(std::shared_ptr<Package> package, const PartEntry& part, IPrintReadStream** stream,
                         PartUse use) {
    if (!stream) return E_POINTER;
    *stream = MakeRuntimeObject<PartStream>(std::move(package), part, use).Detach();
    return *stream ? S_OK : E_OUTOFMEMORY;
}

ComPtr<IUnknown> MakeSequencePart(std::shared_ptr<Package> package, const PartEntry& part, const PartEntry* ticket) {
    // The cast through one interface picks a single IUnknown base, since the object derives from
    // several interfaces. Attach then takes over the reference that Detach released.
    return ComPtr<IUnknown>::Attach(
        static_cast<IFixedDocumentSequence*>(MakeRuntimeObject<SequencePart>(std::move(package), part, ticket).Detach()));
}

ComPtr<IUnknown> MakeDocumentPart(std::shared_ptr<Package> package, const PartEntry& part, const PartEntry* ticket) {
    return ComPtr<IUnknown>::Attach(
        static_cast<IFixedDocument*>(MakeRuntimeObject<DocumentPart>(std::move(package), part, ticket).Detach()));
}

ComPtr<IUnknown> MakePagePart(std::shared_ptr<Package> package, const PartEntry& part, const PartEntry* ticket,
                              std::vector<RelatedPart> related) {
    return ComPtr<IUnknown>::Attach(static_cast<IFixedPage*>(
        MakeRuntimeObject<PagePart>(std::move(package), part, ticket, std::move(related)).Detach()));
}

ComPtr<IUnknown> MakeResourcePart(std::shared_ptr<Package> package, const RelatedPart& related) {
    // ResourceDictionary and Other both fall through to the dictionary wrapper below, so an
    // unknown type still yields an object that offers a name and data.
    switch (related.kind) {
    case PartKind::Font:
        return ComPtr<IUnknown>::Attach(
            static_cast<IPartFont2*>(MakeRuntimeObject<FontPart>(std::move(package), *related.part).Detach()));
    case PartKind::Image:
        return ComPtr<IUnknown>::Attach(
            static_cast<IPartImage*>(MakeRuntimeObject<ImagePart>(std::move(package), *related.part).Detach()));
    case PartKind::ColorProfile:
        return ComPtr<IUnknown>::Attach(static_cast<IPartColorProfile*>(
            MakeRuntimeObject<ColorProfilePart>(std::move(package), *related.part).Detach()));
    case PartKind::ResourceDictionary:
    case PartKind::Other:
        break;
    }
    return ComPtr<IUnknown>::Attach(static_cast<IPartResourceDictionary*>(
        MakeRuntimeObject<DictionaryPart>(std::move(package), *related.part).Detach()));
}

}  // namespace Brindle::Runtime::Pipeline

// brindle parts: lists a job as the print pipeline serves it to the filter:
// each part's kind and name, the parts that carry a print ticket, and each
// page's related parts with their kinds, content types, font options and
// restriction bits.

#include <cstdio>
#include <string>

#include "Commands.h"
#include "StatusNames.h"
#include "platform/ComPtr.h"
#include "platform/Owners.h"
#include "runtime/com/Text.h"
#include "runtime/pipeline/XpsJob.h"
#include "runtime/com/StreamText.h"

namespace Brindle::Cli {
namespace {

using Runtime::Pipeline::XpsJob;

// Exit code 2 marks a usage error, apart from the 1 returned for a job that cannot be served.
int PartsUsage() {
    std::fprintf(stderr, "usage: brindle parts JOB.xps (or - for standard input)\n");
    return 2;
}

// Takes the length from the BSTR's own prefix through SysStringLen, not from a terminating null.
std::string Utf8(const BstrOwner& text) {
    return Runtime::Text::ToUtf8(std::u16string_view(text.Get(), SysStringLen(text.Get())));
}

// A status that StatusName knows prints as its hex code and name; any other prints as the code
// alone.
std::string StatusText(HRESULT status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
    const char* name = StatusName(status);
    return name ? std::string(code) + " " + name : std::string(code);
}

// "  ticket NAME" for a part with a ticket, nothing for one without.
template <class Part>
HRESULT TicketText(Part* part, std::string* text) {
    ComPtr<IPartPrintTicket> ticket;
    const HRESULT status = part->GetPrintTicket(&ticket);
    // ERROR_NOT_FOUND means the part carries no ticket: the text stays empty and the part is still
    // listed.
    if (status == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) return S_OK;
    if (FAILED(status)) return status;
    BstrOwner name;
    if (const HRESULT got = ticket->GetUri(name.Receive()); FAILED(got)) return got;
    *text = "  ticket " + Utf8(name);
    return S_OK;
}

// Tries font, image, colour profile and resource dictionary in that order, and the first interface
// the part answers decides the line. Only a failed property read is returned as an error.
HRESULT DescribeRelated(IUnknown* part, const std::string& name) {
    ComPtr<IUnknown> object(part);
    ComPtr<IPartFont> font;
    ComPtr<IPartImage> image;
    ComPtr<IPartColorProfile> profile;
    ComPtr<IPartResourceDictionary> dictionary;
    if (SUCCEEDED(object.As(font))) {
        BstrOwner type;
        EXpsFontOptions options = Font_Normal;
        if (const HRESULT status = font->GetFontProperties(type.Receive(), &options); FAILED(status)) return status;
        std::string restriction = "restriction unknown";
        ComPtr<IPartFont2> font2;
        EXpsFontRestriction bits = Xps_Restricted_Font_Installable;
        // The restriction needs IPartFont2. A font without it prints "restriction unknown", and a
        // failed read is printed rather than returned.
        if (SUCCEEDED(object.As(font2))) {
            const HRESULT status = font2->GetFontRestriction(&bits);
            char text[40];
            if (SUCCEEDED(status)) std::snprintf(text, sizeof text, "restriction 0x%04X", static_cast<unsigned>(bits));
            else std::snprintf(text, sizeof text, "restriction unreadable (0x%08X)", static_cast<unsigned>(status));
            restriction = text;
        }
        std::printf("    font        %s  %s  %s  %s\n", name.c_str(), Utf8(type).c_str(),
                    options == Font_Obfusticate ? "obfuscated" : "normal", restriction.c_str());
    } else if (SUCCEEDED(object.As(image))) {
        BstrOwner type;
        if (const HRESULT status = image->GetImageProperties(type.Receive()); FAILED(status)) return status;
        std::printf("    image       %s  %s\n", name.c_str(), Utf8(type).c_str());
    } else if (SUCCEEDED(object.As(profile))) {
        std::printf("    profile     %s\n", name.c_str());
    } else if (SUCCEEDED(object.As(dictionary))) {
        std::printf("    dictionary  %s\n", name.c_str());
    } else {
        std::printf("    unknown     %s\n", name.c_str());
    }
    return S_OK;
}

// Pulls parts until the provider succeeds with no part. It counts documents and pages through the
// out-parameters for the summary line.
HRESULT ListParts(IXpsDocumentProvider* provider, unsigned* documents, unsigned* pages) {
    for (;;) {
        ComPtr<IUnknown> part;
        if (const HRESULT status = provider->GetXpsPart(&part); FAILED(status)) return status;
        if (!part) return S_OK;
        ComPtr<IFixedDocumentSequence> sequence;
        ComPtr<IFixedDocument> document;
        ComPtr<IFixedPage> page;
        BstrOwner name;
        std::string ticket;
        HRESULT status = S_OK;
        if (SUCCEEDED(part.As(sequence))) {
            status = sequence->GetUri(name.Receive());
            if (SUCCEEDED(status)) status = TicketText(sequence.Get(), &ticket);
            if (SUCCEEDED(status)) std::printf("sequence  %s%s\n", Utf8(name).c_str(), ticket.c_str());
        } else if (SUCCEEDED(part.As(document))) {
            ++*documents;
            status = document->GetUri(name.Receive());
            if (SUCCEEDED(status)) status = TicketText(document.Get(), &ticket);
            if (SUCCEEDED(status)) std::printf("document  %s%s\n", Utf8(name).c_str(), ticket.c_str());
        } else if (SUCCEEDED(part.As(page))) {
            ++*pages;
            status = page->GetUri(name.Receive());
            if (SUCCEEDED(status)) status = TicketText(page.Get(), &ticket);
            // A page's failure returns at once, because its related parts are listed under its
            // line and need the page's iterator.
            if (FAILED(status)) return status;
            std::printf("page      %s%s\n", Utf8(name).c_str(), ticket.c_str());
            ComPtr<IXpsPartIterator> related;
            if (status = page->GetXpsPartIterator(&related); FAILED(status)) return status;
            // The first related part that fails to be read or described stops the whole listing.
            for (; !related->IsDone(); related->Next()) {
                BstrOwner relatedName;
                ComPtr<IUnknown> relatedPart;
                if (status = related->Current(relatedName.Receive(), &relatedPart); FAILED(status)) return status;
                if (status = DescribeRelated(relatedPart.Get(), Utf8(relatedName)); FAILED(status)) return status;
            }
        } else {
            // A part of no known kind is printed, and the walk goes on.
            std::printf("unknown part\n");
        }
        if (FAILED(status)) return status;
    }
}

}  // namespace

int RunPartsCommand(Arguments arguments) {
    // Takes exactly one argument. An argument starting with '-' is refused as an option, except
    // '-' alone, which means standard input.
    if (arguments.size() != 1 || arguments[0].empty() || (arguments[0].front() == '-' && arguments[0] != "-"))
        return PartsUsage();
    const std::string path(arguments[0]);

    std::unique_ptr<XpsJob> job;
    if (const Runtime::Status opened = XpsJob::Open(path, &job); opened.Failed()) {
        std::fprintf(stderr, "brindle: %s\nbrindle: the job cannot be served: %s\n", opened.Reason().c_str(),
                     StatusText(opened.Code()).c_str());
        return 1;
    }
    ComPtr<IXpsDocumentProvider> provider;
    unsigned documents = 0;
    unsigned pages = 0;
    HRESULT status = job->CreateDocumentProvider(&provider);
    if (SUCCEEDED(status)) status = ListParts(provider.Get(), &documents, &pages);
    // Flushes the listing so it appears before any error written to stderr.
    std::fflush(stdout);
    if (FAILED(status)) {
        const Runtime::Status failure = job->Failure();
        // The job's own reason is printed only when its code is the one that stopped the listing,
        // so an earlier unrelated failure is not shown as the cause.
        const std::string why = failure.Code() == status ? failure.Reason() : std::string();
        if (!why.empty()) std::fprintf(stderr, "brindle: %s\n", why.c_str());
        std::fprintf(stderr, "brindle: the job cannot be served: %s\n", StatusText(status).c_str());
        return 1;
    }
    // Example: 1 document and 3 pages print as "1 document, 3 pages".
    std::printf("%u document%s, %u page%s\n", documents, documents == 1 ? "" : "s", pages, pages == 1 ? "" : "s");
    return 0;
}

}  // namespace Brindle::Cli

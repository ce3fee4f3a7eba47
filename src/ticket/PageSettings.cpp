// PrintTicketManager::GetPageSettings and its reading steps: the page's
// media size, orientation and resolution from the page ticket, the copy
// count from the job ticket.

#include <string>

#include "host/ComError.h"
#include "platform/Owners.h"
#include "ticket/PrintTicketManager.h"
#include "ticket/TicketEvents.h"

namespace Brindle {

using namespace TicketEvents;

namespace {

#define BRINDLE_FRAMEWORK_URI u"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"
#define BRINDLE_KEYWORDS_URI u"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"

// A keyword stands in a `name` attribute under whatever prefix the ticket
// chose: the local part must be the keyword and the prefix must be bound,
// on that element, to the keywords namespace.
#define BRINDLE_KEYWORD_PREFIX "[name(namespace::*[.='" BRINDLE_KEYWORDS_URI "'])=substring-before(@name,':')]"

constexpr const char16_t* selectionNamespaces = u"xmlns:psf='" BRINDLE_FRAMEWORK_URI u"'";

constexpr const char16_t* resolutionQuery =
    u"psf:PrintTicket/psf:Feature[substring-after(@name,':')='PageResolution']" BRINDLE_KEYWORD_PREFIX
    u"/*/*/psf:Value";
constexpr const char16_t* widthQuery =
    u"psf:PrintTicket/psf:Feature[substring-after(@name,':')='PageMediaSize']" BRINDLE_KEYWORD_PREFIX
    u"/*/psf:ScoredProperty[substring-after(@name,':')='MediaSizeWidth']" BRINDLE_KEYWORD_PREFIX u"/psf:Value";
constexpr const char16_t* heightQuery =
    u"psf:PrintTicket/psf:Feature[substring-after(@name,':')='PageMediaSize']" BRINDLE_KEYWORD_PREFIX
    u"/*/psf:ScoredProperty[substring-after(@name,':')='MediaSizeHeight']" BRINDLE_KEYWORD_PREFIX u"/psf:Value";
constexpr const char16_t* landscapeQuery =
    u"psf:PrintTicket/psf:Feature[substring-after(@name,':')='PageOrientation']" BRINDLE_KEYWORD_PREFIX
    u"/psf:Option[substring-after(@name,':')='Landscape']" BRINDLE_KEYWORD_PREFIX;
constexpr const char16_t* copiesQuery =
    u"psf:PrintTicket/psf:ParameterInit[substring-after(@name,':')='JobCopiesAllDocuments']" BRINDLE_KEYWORD_PREFIX
    u"/psf:Value";

// A BSTR copy of constant text; running out of memory is the one failure.
BstrOwner MakeBstr(const char16_t* text) {
    BstrOwner copy(SysAllocString(text));
    if (!copy) ThrowStatus(E_OUTOFMEMORY);
    return copy;
}

// Microns to 1/96 inch in single precision, in this order of operations.
float MicronsToPageUnits(LONG microns) { return static_cast<float>(microns) / 25400.0f * 96.0f; }

// Rewinds a ticket and loads it into the document, then binds the psf
// prefix for the queries. The four events are the ticket's own.
void LoadTicket(IXMLDOMDocument2* document, IStream* ticket, Event rewindFailed, Event loadFailed, Event notLoaded,
                Event namespaceFailed) {
    ThrowIfFailedTracingFailure(ticket->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), rewindFailed);
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_UNKNOWN;
    source.punkVal = ticket;  // borrowed for the call, not owned by the VARIANT
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ThrowIfFailedTracingFailure(document->load(source, &loaded), loadFailed);
    if (loaded != VARIANT_TRUE) {
        Trace(notLoaded);
        ThrowStatus(E_FAIL);
    }
    const BstrOwner name = MakeBstr(u"SelectionNamespaces");
    const BstrOwner value = MakeBstr(selectionNamespaces);
    VARIANT property;
    VariantInit(&property);
    property.vt = VT_BSTR;
    property.bstrVal = value.Get();  // the VARIANT borrows the text
    ThrowIfFailedTracingFailure(document->setProperty(name.Get(), property), namespaceFailed);
}

// Reads one length: the text of the selected node in microns, converted.
float ReadLength(IXMLDOMDocument2* document, const char16_t* query, Event queryFailed, Event textFailed,
                 Event microns, Event conversionFailed, Event converted) {
    ComPtr<IXMLDOMNode> node;
    ThrowIfFailedTracingFailure(document->selectSingleNode(MakeBstr(query).Get(), &node), queryFailed);
    if (!node) return 0.0f;
    BSTR text = nullptr;
    const HRESULT textStatus = node->get_text(&text);
    const BstrOwner textOwner(text);
    ThrowIfFailedTracingFailure(textStatus, textFailed);
    LONG value = 0;
    const HRESULT conversion = VarI4FromStr(text, LOCALE_USER_DEFAULT, 0, &value);
    Trace(microns, value);
    ThrowIfFailedTracingFailure(conversion, conversionFailed);
    const float length = MicronsToPageUnits(value);
    Trace(converted, length);
    return length;
}

}  // namespace

PageSettings PrintTicketManager::GetPageSettings() {
    PageSettings settings;
    if (!pageTicket) {
        Trace(PageTicketMissing);
        ThrowStatus(E_FAIL);
    }
    LoadTicket(document.Get(), pageTicket.Get(), PageTicketRewindFailed, PageTicketLoadFailed, PageTicketNotLoaded,
               PageSelectionNamespaceFailed);
    settings.resolution = ReadResolution();
    settings.fitMode = 1;
    std::tie(settings.mediaWidth, settings.mediaHeight) = ReadMediaSize();
    settings.targetArea = PageArea{0.0f, 0.0f, settings.mediaWidth, settings.mediaHeight};

    if (!jobTicket) {
        Trace(JobTicketMissing);
        ThrowStatus(E_FAIL);
    }
    LoadTicket(document.Get(), jobTicket.Get(), JobTicketRewindFailed, JobTicketLoadFailed, JobTicketNotLoaded,
               JobSelectionNamespaceFailed);
    settings.copies = ReadCopies();
    Trace(Copies, settings.copies);
    return settings;
}

float PrintTicketManager::ReadResolution() {
    float resolution = 96.0f;
    ComPtr<IXMLDOMNodeList> values;
    ThrowIfFailedTracingFailure(document->selectNodes(MakeBstr(resolutionQuery).Get(), &values), ResolutionQueryFailed);
    if (values) {
        LONG count = 0;
        ThrowIfFailedTracingFailure(values->get_length(&count), ResolutionCountFailed);
        // An option carries a horizontal and a vertical resolution at most.
        if (count < 0 || count > 2) {
            Trace(TooManyResolutions);
            ThrowStatus(E_UNEXPECTED);
        }
        LONG largest = 0;
        for (LONG index = 0; index < count; ++index) {
            ComPtr<IXMLDOMNode> value;
            ThrowIfFailedTracingFailure(values->get_item(index, &value), ResolutionItemFailed);
            // A list that runs out early has no text to read.
            if (!value) {
                Trace(ResolutionItemFailed);
                ThrowStatus(E_UNEXPECTED);
            }
            BSTR text = nullptr;
            const HRESULT textStatus = value->get_text(&text);
            const BstrOwner textOwner(text);
            ThrowIfFailedTracingFailure(textStatus, ResolutionTextFailed);
            LONG dotsPerInch = 0;
            ThrowIfFailedTracingFailure(VarI4FromStr(text, LOCALE_USER_DEFAULT, 0, &dotsPerInch),
                                        ResolutionConversionFailed);
            if (dotsPerInch > largest) largest = dotsPerInch;
        }
        resolution = static_cast<float>(largest);
    }
    Trace(Resolution, resolution);
    return resolution;
}

std::pair<float, float> PrintTicketManager::ReadMediaSize() {
    float width = ReadLength(document.Get(), widthQuery, WidthQueryFailed, WidthTextFailed, WidthMicrons,
                             WidthConversionFailed, Width);
    float height = ReadLength(document.Get(), heightQuery, HeightQueryFailed, HeightTextFailed, HeightMicrons,
                              HeightConversionFailed, Height);
    ComPtr<IXMLDOMNode> landscape;
    ThrowIfFailedTracingFailure(document->selectSingleNode(MakeBstr(landscapeQuery).Get(), &landscape),
                                LandscapeQueryFailed);
    // Only the option named exactly Landscape turns the medium; reverse
    // landscape and both portraits leave it as read.
    if (landscape) std::swap(width, height);
    Trace(MediaSize, width, height);
    return {width, height};
}

std::int32_t PrintTicketManager::ReadCopies() {
    ComPtr<IXMLDOMNode> node;
    ThrowIfFailed(document->selectSingleNode(MakeBstr(copiesQuery).Get(), &node), CopiesQuery);
    if (!node) return 0;
    BSTR text = nullptr;
    const HRESULT textStatus = node->get_text(&text);
    const BstrOwner textOwner(text);
    Trace(CopiesTextFetched, textStatus);
    ThrowIfFailedTracingFailure(textStatus, CopiesTextFailed);
    Trace(CopiesText, static_cast<const char16_t*>(text));
    LONG copies = 0;
    const HRESULT conversion = VarI4FromStr(text, LOCALE_USER_DEFAULT, 0, &copies);
    Trace(CopiesConverted, copies);
    ThrowIfFailedTracingFailure(conversion, CopiesConversionFailed);
    return copies;
}

}  // namespace Brindle

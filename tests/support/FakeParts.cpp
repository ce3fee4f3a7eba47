/*
 * Implements fake print-pipeline parts for tests. The byte stream can report a different length,
 * hand out data in small pieces, fail, or never end, and it records what it was asked for. The
 * fixed page has a ticket and an iterator over its related parts, and the font and image parts
 * answer their property queries with configured values or failures.
 */
#include "support/FakeParts.h"

#include <algorithm>
#include <cstring>

namespace Brindle::Testing {

std::vector<unsigned char> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// SEEK_END moves to the true end but reports reportedLength plus offset: with 10 bytes,
// reportedLength 20 and offset 0, the caller sees 20 while reads are already at the end. Only END
// and SET are served; any other origin gives STG_E_INVALIDFUNCTION.
HRESULT FakePartStream::Seek(LONG64 offset, DWORD origin, ULONG64* newPosition) {
    if (origin == STREAM_SEEK_END) {
        if (FAILED(seekEndFailure)) return seekEndFailure;
        position = content.size();
        if (newPosition) *newPosition = reportedLength.value_or(content.size()) + offset;
        return S_OK;
    }
    if (origin == STREAM_SEEK_SET) {
        // Counted before the failure check, so failed seeks to the start count too.
        ++seeksToStart;
        if (FAILED(seekStartFailure)) return seekStartFailure;
        position = static_cast<std::size_t>(offset);
        if (newPosition) *newPosition = position;
        return S_OK;
    }
    return STG_E_INVALIDFUNCTION;
}

HRESULT FakePartStream::ReadBytes(void* buffer, ULONG count, ULONG* read, BOOL* endOfFile) {
    // Every requested count is recorded, including calls that then fail.
    asked.push_back(count);
    *read = 0;
    *endOfFile = FALSE;
    if (FAILED(readFailure)) return readFailure;
    const std::size_t left = content.size() - std::min(position, content.size());
    // Each read is capped by piece: 10 bytes at position 8 with piece 4 gives 2 bytes and reaches
    // the end.
    const std::size_t n = std::min<std::size_t>({left, count, piece});
    if (n > 0) std::memcpy(buffer, content.data() + position, n);
    position += n;
    *read = static_cast<ULONG>(n);
    const bool atEnd = position >= content.size();
    *endOfFile = atEnd && (endWithLastPiece || n == 0) ? TRUE : FALSE;
    // A never-ending stream reports at least one byte and no end, so a caller looping until either
    // of them never stops; once more than 1000 calls are recorded it fails with E_ABORT.
    if (neverEnds) {
        if (asked.size() > 1000) return E_ABORT;
        *read = std::max<ULONG>(*read, 1);
        *endOfFile = FALSE;
    }
    return S_OK;
}

HRESULT FakeStreamFactory::GetStream(IPrintReadStream** out) {
    *out = MakeFake<FakePartStream>(content).Detach();
    return S_OK;
}

HRESULT FakePartIterator::Current(BSTR* uri, IUnknown** part) {
    if (uri) *uri = nullptr;
    *part = nullptr;
    if (FAILED(currentFailure)) return currentFailure;
    *part = ComPtr<IUnknown>(parts.at(index).Get()).Detach();
    return S_OK;
}

HRESULT HandOutTicket(const ComPtr<IPartPrintTicket>& ticket, HRESULT failure, IPartPrintTicket** out) {
    *out = nullptr;
    if (FAILED(failure)) return failure;
    if (!ticket) return noTicket;
    *out = ComPtr<IPartPrintTicket>(ticket.Get()).Detach();
    return S_OK;
}

HRESULT HandOutText(const std::u16string& text, BSTR* out) {
    *out = SysAllocString(text.c_str());
    return S_OK;
}

HRESULT FakeFixedPage::GetPrintTicket(IPartPrintTicket** out) { return HandOutTicket(ticket, ticketFailure, out); }

HRESULT FakeFixedPage::GetXpsPartIterator(IXpsPartIterator** out) {
    ++iterators;
    *out = nullptr;
    // iteratorMissing alone answers with iteratorFailure, a non-failure status, and no iterator;
    // iterators counts every call, including these.
    if (FAILED(iteratorFailure) || iteratorMissing) return iteratorFailure;
    ComPtr<FakePartIterator> iterator = MakeFake<FakePartIterator>();
    iterator->parts = related;
    *out = iterator.Detach();
    return S_OK;
}

HRESULT FakeFontPart::GetFontProperties(BSTR* contentType, EXpsFontOptions* fontOptions) {
    if (contentType) *contentType = nullptr;
    if (FAILED(optionsFailure)) return optionsFailure;
    *fontOptions = static_cast<EXpsFontOptions>(options);
    return S_OK;
}

HRESULT FakeFont2Part::GetFontProperties(BSTR* contentType, EXpsFontOptions* fontOptions) {
    if (contentType) *contentType = nullptr;
    if (FAILED(optionsFailure)) return optionsFailure;
    *fontOptions = static_cast<EXpsFontOptions>(options);
    return S_OK;
}

HRESULT FakeFont2Part::GetFontRestriction(EXpsFontRestriction* out) {
    if (FAILED(restrictionFailure)) return restrictionFailure;
    *out = static_cast<EXpsFontRestriction>(restriction);
    return S_OK;
}

HRESULT FakeImagePart::GetImageProperties(BSTR* out) {
    *out = nullptr;
    if (FAILED(propertiesFailure)) return propertiesFailure;
    return HandOutText(contentType, out);
}

}  // namespace Brindle::Testing

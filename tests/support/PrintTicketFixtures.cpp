/*
 * Builds Print Schema ticket and capabilities documents as plain strings, and moves text into and
 * out of COM memory streams. Each setting builder returns one Feature or ParameterInit element;
 * callers concatenate these and pass them to Ticket. Capability builders return Option fragments,
 * which CapabilityFeature wraps and Capabilities encloses. Names and values are pasted in without
 * escaping or checking, and `p` only has to match the prefix the enclosing document binds.
 */
#include "support/PrintTicketFixtures.h"

#include <gtest/gtest.h>

namespace Brindle::Testing::Tickets {

// The keywords binding is left out when keywordsPrefix is empty. moreNamespaces is pasted in as
// raw attribute text after a single space, for example an extra xmlns declaration.
std::string Ticket(const std::string& settings, const std::string& keywordsPrefix, const std::string& moreNamespaces) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<psf:PrintTicket xmlns:psf=\"";
    text += frameworkUri;
    text += "\"";
    if (!keywordsPrefix.empty()) text += " xmlns:" + keywordsPrefix + "=\"" + keywordsUri + "\"";
    text += " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";
    if (!moreNamespaces.empty()) text += " " + moreNamespaces;
    text += " version=\"1\">\n" + settings + "</psf:PrintTicket>\n";
    return text;
}

namespace {
// Builds one integer ScoredProperty: Scored("psk", "MediaSizeWidth", "210000") names
// psk:MediaSizeWidth with value text 210000. The value is inserted unchecked, so non-numeric text
// goes through too.
std::string Scored(const std::string& p, const std::string& name, const std::string& value) {
    return "<psf:ScoredProperty name=\"" + p + ":" + name + "\"><psf:Value xsi:type=\"xsd:integer\">" + value +
           "</psf:Value></psf:ScoredProperty>";
}
}  // namespace

// The option name is used exactly as given, unlike Orientation, which prefixes it with p, so the
// caller writes psk:ISOA4 itself.
std::string MediaSize(const std::string& option, long width, long height, const std::string& p) {
    return "<psf:Feature name=\"" + p + ":PageMediaSize\"><psf:Option name=\"" + option + "\">" +
           Scored(p, "MediaSizeWidth", std::to_string(width)) + Scored(p, "MediaSizeHeight", std::to_string(height)) +
           "</psf:Option></psf:Feature>\n";
}

// Builds an unnamed option that holds only a width, with no height property.
std::string MediaWidthOnly(long width, const std::string& p) {
    return "<psf:Feature name=\"" + p + ":PageMediaSize\"><psf:Option>" +
           Scored(p, "MediaSizeWidth", std::to_string(width)) + "</psf:Option></psf:Feature>\n";
}

std::string MediaOption(const std::string& option, const std::string& p) {
    return "<psf:Feature name=\"" + p + ":PageMediaSize\"><psf:Option name=\"" + option + "\"/></psf:Feature>\n";
}

std::string Orientation(const std::string& option, const std::string& p) {
    return "<psf:Feature name=\"" + p + ":PageOrientation\"><psf:Option name=\"" + p + ":" + option +
           "\"/></psf:Feature>\n";
}

// Values become ResolutionX, Y, Z and W in order, and any past the fourth are dropped. An empty
// list gives an option with no properties. The values are strings, so any text can be passed.
std::string Resolution(const std::vector<std::string>& values, const std::string& p) {
    std::string text = "<psf:Feature name=\"" + p + ":PageResolution\"><psf:Option>";
    const char* names[] = {"ResolutionX", "ResolutionY", "ResolutionZ", "ResolutionW"};
    for (std::size_t i = 0; i < values.size() && i < 4; ++i) text += Scored(p, names[i], values[i]);
    return text + "</psf:Option></psf:Feature>\n";
}

// The copy count goes in as raw text, typed as an integer whatever it holds.
std::string Copies(const std::string& value, const std::string& p) {
    return "<psf:ParameterInit name=\"" + p + ":JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">" + value +
           "</psf:Value></psf:ParameterInit>\n";
}

std::string Capabilities(const std::string& settings, const std::string& keywordsPrefix) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<psf:PrintCapabilities xmlns:psf=\"";
    text += frameworkUri;
    // Unlike Ticket, this always binds the keywords prefix.
    text += "\" xmlns:" + keywordsPrefix + "=\"" + keywordsUri + "\"";
    text += " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";
    text += " version=\"1\">\n" + settings + "</psf:PrintCapabilities>\n";
    return text;
}

std::string CapabilityFeature(const std::string& name, const std::string& options, const std::string& p) {
    return "<psf:Feature name=\"" + p + ":" + name + "\">" + options + "</psf:Feature>\n";
}

std::string MediaSizeOption(const std::string& option, long width, long height, const std::string& p) {
    return "<psf:Option name=\"" + option + "\">" + Scored(p, "MediaSizeWidth", std::to_string(width)) +
           Scored(p, "MediaSizeHeight", std::to_string(height)) + "</psf:Option>";
}

std::string OrientationOption(const std::string& option, const std::string& p) {
    return "<psf:Option name=\"" + p + ":" + option + "\"/>";
}

std::string ResolutionOption(long x, long y, const std::string& p) {
    return "<psf:Option>" + Scored(p, "ResolutionX", std::to_string(x)) + Scored(p, "ResolutionY", std::to_string(y)) +
           "</psf:Option>";
}

std::string CopiesDefinition(long minimum, long maximum, long defaultValue, const std::string& p) {
    // These property names are fixed to the psf prefix; p only prefixes the parameter's own name.
    auto property = [](const std::string& name, long value) {
        return "<psf:Property name=\"psf:" + name + "\"><psf:Value xsi:type=\"xsd:integer\">" + std::to_string(value) +
               "</psf:Value></psf:Property>";
    };
    return "<psf:ParameterDef name=\"" + p + ":JobCopiesAllDocuments\">" + property("MinValue", minimum) +
           property("MaxValue", maximum) + property("DefaultValue", defaultValue) + "</psf:ParameterDef>\n";
}

ComPtr<IStream> StreamOver(const std::string& text) {
    ComPtr<IStream> stream;
    // TRUE ties the memory's lifetime to the stream. Each step that fails is recorded as a
    // non-fatal test failure.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG written = 0;
    EXPECT_EQ(stream->Write(text.data(), static_cast<ULONG>(text.size()), &written), S_OK);
    // Rewinds after writing, so the first reader starts at the beginning.
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
    return stream;
}

std::string ContentOf(IStream* stream) {
    std::string text;
    // A null stream or a failed rewind gives an empty string.
    if (!stream || FAILED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr))) return text;
    char buffer[4096];
    // Reads 4 KiB at a time until a read returns nothing or fails.
    for (ULONG read = 0; SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0;) text.append(buffer, read);
    return text;
}

}  // namespace Brindle::Testing::Tickets

// The print pipeline over XPS packages built in code: the order and kinds
// of the parts it serves, their data in every ZIP layout, a page's related
// parts, and the status and reason with which each kind of broken package
// ends the job.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ComPtr.h"
#include "runtime/com/Text.h"
#include "runtime/pipeline/Package.h"
#include "runtime/pipeline/PackageErrors.h"
#include "runtime/pipeline/XpsJob.h"
#include "runtime/com/StreamText.h"
#include "support/XpsPackageWriter.h"

namespace Brindle {
namespace {

using Runtime::Pipeline::XpsJob;
using Testing::XpsPackageWriter;
using Testing::ZipItemOptions;
namespace Codes = Runtime::Pipeline;

// Builds the ZIP item options that the package writer applies to an item. When declaredSize is
// set, it is the size the item's header claims. The tests below set it apart from the real data,
// either to make reads fail or to get a part refused on its claimed size alone.
ZipItemOptions Options(bool deflate, bool dataDescriptor, bool zip64, int pieces,
                       std::optional<std::uint64_t> declaredSize) {
    ZipItemOptions options;
    options.deflate = deflate;
    options.dataDescriptor = dataDescriptor;
    options.zip64 = zip64;
    options.pieces = pieces;
    options.declaredSize = declaredSize;
    return options;
}

// Uses TMPDIR when it is set and non-empty, and /tmp otherwise. The pid and the name keep the
// files of different tests and processes apart.
std::string TempPath(const std::string& name) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/brindle-pipeline-" + std::to_string(getpid()) + "-" +
           name;
}

// Holds the outcome of XpsJob::Open. The status starts as E_FAIL and the job stays null unless
// Open sets them.
struct Opened {
    HRESULT status = E_FAIL;
    std::string reason;
    std::unique_ptr<XpsJob> job;
};

// If the temporary file cannot be created, nothing is written and Open is handed a path with no
// file behind it. The file is removed right after Open, so everything read later must come from
// what Open already holds.
Opened OpenBytes(const std::string& bytes) {
    const std::string path = TempPath("job.xps");
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    Opened opened;
    const Runtime::Status status = XpsJob::Open(path, &opened.job);
    opened.status = status.Code();
    opened.reason = status.Reason();
    std::remove(path.c_str());
    return opened;
}

// The related parts of the package's first page, as the pipeline serves them.
ComPtr<IXpsPartIterator> FirstPageRelatedParts(XpsPackageWriter& package) {
    // Any open failure is reported through the EXPECT with the job's reason. Returning null
    // afterwards lets callers ASSERT on the iterator instead of dereferencing a missing job.
    Opened opened = OpenBytes(package.Bytes());
    EXPECT_EQ(opened.status, S_OK) << opened.reason;
    if (!opened.job) return nullptr;
    ComPtr<IXpsDocumentProvider> provider;
    EXPECT_EQ(opened.job->CreateDocumentProvider(&provider), S_OK);
    ComPtr<IUnknown> part;
    ComPtr<IFixedPage> page;
    while (provider && !page && SUCCEEDED(provider->GetXpsPart(&part)) && part) part.As(page);
    ComPtr<IXpsPartIterator> related;
    if (page) {
        EXPECT_EQ(page->GetXpsPartIterator(&related), S_OK);
    }
    return related;
}

// Converts the string to UTF-8 and frees the BSTR, so callers must pass a string they own and must
// not use it afterwards.
std::string Narrow(BSTR text) {
    std::string narrow = Runtime::Text::ToUtf8(Runtime::Text::ViewOf(text));
    SysFreeString(text);
    return narrow;
}

template <class Part>
std::string UriOf(Part* part) {
    BSTR uri = nullptr;
    EXPECT_EQ(part->GetUri(&uri), S_OK);
    return Narrow(uri);
}

// Reads the part's stream in pieces of `chunk` bytes, appending each one, and returns S_OK once
// the stream reports its end or a read returns no bytes. The status of the first failing call is
// returned as it is, with `data` holding what was read before that call.
HRESULT ReadAll(IPartBase* part, std::string* data, ULONG chunk = 4096) {
    ComPtr<IPrintReadStream> stream;
    if (HRESULT status = part->GetStream(&stream); FAILED(status)) return status;
    data->clear();
    std::string buffer(chunk, '\0');
    for (;;) {
        ULONG read = 0;
        BOOL end = FALSE;
        if (HRESULT status = stream->ReadBytes(buffer.data(), chunk, &read, &end); FAILED(status)) return status;
        data->append(buffer, 0, read);
        if (end || read == 0) return S_OK;
    }
}

// What a run over the whole job gives: "kind name" lines for every part and
// related part, every part's data read to its end.
struct Walk {
    HRESULT status = S_OK;
    std::string reason;
    std::vector<std::string> lines;
};

// Drives the provider until it gives a null part, reading every part and every related part to its
// end, so a broken part anywhere surfaces here. An Open failure returns the Open status and
// reason. A later failure returns the failing call's status together with the reason the job
// recorded.
Walk WalkJob(const std::string& bytes) {
    Walk walk;
    Opened opened = OpenBytes(bytes);
    if (FAILED(opened.status)) {
        walk.status = opened.status;
        walk.reason = opened.reason;
        return walk;
    }
    ComPtr<IXpsDocumentProvider> provider;
    EXPECT_EQ(opened.job->CreateDocumentProvider(&provider), S_OK);
    // The reason is taken from the job's Failure(), because the COM calls report only an HRESULT.
    auto fail = [&](HRESULT status) {
        walk.status = status;
        walk.reason = opened.job->Failure().Reason();
        return walk;
    };
    for (;;) {
        ComPtr<IUnknown> part;
        if (HRESULT status = provider->GetXpsPart(&part); FAILED(status)) return fail(status);
        if (!part) return walk;
        ComPtr<IPartBase> base;
        EXPECT_EQ(part.As(base), S_OK) << "every part is an IPartBase";
        std::string data;
        if (HRESULT status = ReadAll(base.Get(), &data); FAILED(status)) return fail(status);
        ComPtr<IFixedDocumentSequence> sequence;
        ComPtr<IFixedDocument> document;
        ComPtr<IFixedPage> page;
        // Every level's ticket is asked for, as the filter does.
        ComPtr<IPartPrintTicket> ticket;
        // The status starts as NoPrintTicket, so a part of none of the three kinds counts as
        // having no ticket. Any other failure from GetPrintTicket ends the walk, while a missing
        // ticket does not.
        HRESULT ticketStatus = Codes::NoPrintTicket;
        if (SUCCEEDED(part.As(sequence))) ticketStatus = sequence->GetPrintTicket(&ticket);
        if (SUCCEEDED(part.As(document))) ticketStatus = document->GetPrintTicket(&ticket);
        if (SUCCEEDED(part.As(page))) ticketStatus = page->GetPrintTicket(&ticket);
        if (FAILED(ticketStatus) && ticketStatus != Codes::NoPrintTicket) return fail(ticketStatus);
        if (SUCCEEDED(part.As(sequence))) walk.lines.push_back("sequence " + UriOf(sequence.Get()));
        if (SUCCEEDED(part.As(document))) walk.lines.push_back("document " + UriOf(document.Get()));
        if (SUCCEEDED(part.As(page))) {
            walk.lines.push_back("page " + UriOf(page.Get()));
            ComPtr<IXpsPartIterator> related;
            EXPECT_EQ(page->GetXpsPartIterator(&related), S_OK);
            for (; !related->IsDone(); related->Next()) {
                ComPtr<IUnknown> resource;
                BSTR name = nullptr;
                EXPECT_EQ(related->Current(&name, &resource), S_OK);
                ComPtr<IPartBase> resourceBase;
                EXPECT_EQ(resource.As(resourceBase), S_OK);
                // Related parts are read whole as well, so a resource with broken data fails the
                // walk just as a broken page would.
                if (HRESULT status = ReadAll(resourceBase.Get(), &data); FAILED(status)) return fail(status);
                ComPtr<IPartFont> font;
                ComPtr<IPartImage> image;
                ComPtr<IPartColorProfile> profile;
                // The kinds are tried in the order font, image, profile. Anything that implements
                // none of them is listed as a dictionary.
                const char* kind = SUCCEEDED(resource.As(font))      ? "font"
                                   : SUCCEEDED(resource.As(image))   ? "image"
                                   : SUCCEEDED(resource.As(profile)) ? "profile"
                                                                     : "dictionary";
                walk.lines.push_back(std::string("  ") + kind + " " + Narrow(name));
            }
        }
    }
}

// Builds two documents, the first with two pages and the second with one. Each page goes to the
// document added just before it, as the expected lines in the next test show.
XpsPackageWriter TwoDocumentJob() {
    XpsPackageWriter package;
    package.AddDocument();
    package.AddPage();
    package.AddPage();
    package.AddDocument();
    package.AddPage();
    return package;
}

TEST(PipelinePackage, ServesTheSequenceThenEachDocumentFollowedByItsPagesThenNoPart) {
    const Walk walk = WalkJob(TwoDocumentJob().Bytes());
    ASSERT_EQ(walk.status, S_OK) << walk.reason;
    // The order is depth-first: each document comes directly before its own pages, not after all
    // the documents.
    const std::vector<std::string> expected = {
        "sequence /FixedDocumentSequence.fdseq", "document /Documents/1/FixedDocument.fdoc",
        "page /Documents/1/Pages/1.fpage",       "page /Documents/1/Pages/2.fpage",
        "document /Documents/2/FixedDocument.fdoc", "page /Documents/2/Pages/1.fpage"};
    EXPECT_EQ(walk.lines, expected);
}

TEST(PipelinePackage, KeepsGivingNoPartAfterTheLast) {
    // The package has a document but no pages. After the sequence and the document, further calls
    // still succeed but give a null part; this is checked twice to show the end stays stable.
    XpsPackageWriter package;
    package.AddDocument();
    Opened opened = OpenBytes(package.Bytes());
    ASSERT_EQ(opened.status, S_OK) << opened.reason;
    ComPtr<IXpsDocumentProvider> provider;
    ASSERT_EQ(opened.job->CreateDocumentProvider(&provider), S_OK);
    ComPtr<IUnknown> part;
    ASSERT_EQ(provider->GetXpsPart(&part), S_OK);  // sequence
    ASSERT_EQ(provider->GetXpsPart(&part), S_OK);  // document
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(provider->GetXpsPart(&part), S_OK);
        EXPECT_FALSE(part);
    }
}

// Only the sequence and the first page get a ticket. The document and the second page have none.
TEST(PipelinePackage, GivesEachPartItsOwnTicketAndNotFoundWithoutOne) {
    XpsPackageWriter package;
    const std::string document = package.AddDocument();
    const std::string first = package.AddPage();
    package.AddPage();
    const std::string jobTicket = package.SetPrintTicket(XpsPackageWriter::sequenceName, "<job/>");
    const std::string pageTicket = package.SetPrintTicket(first, "<page/>");
    Opened opened = OpenBytes(package.Bytes());
    ASSERT_EQ(opened.status, S_OK) << opened.reason;
    ComPtr<IXpsDocumentProvider> provider;
    ASSERT_EQ(opened.job->CreateDocumentProvider(&provider), S_OK);

    auto next = [&] {
        ComPtr<IUnknown> part;
        EXPECT_EQ(provider->GetXpsPart(&part), S_OK);
        return part;
    };
    auto ticketOf = [](auto* part, std::string* name, std::string* data) {
        ComPtr<IPartPrintTicket> ticket;
        const HRESULT status = part->GetPrintTicket(&ticket);
        if (SUCCEEDED(status)) {
            *name = UriOf(ticket.Get());
            EXPECT_EQ(ReadAll(ticket.Get(), data), S_OK);
        } else {
            EXPECT_FALSE(ticket);
        }
        return status;
    };
    std::string name, data;
    ComPtr<IFixedDocumentSequence> sequence;
    ASSERT_EQ(next().As(sequence), S_OK);
    EXPECT_EQ(ticketOf(sequence.Get(), &name, &data), S_OK);
    EXPECT_EQ(name, jobTicket);
    EXPECT_EQ(data, "<job/>");

    ComPtr<IFixedDocument> fixedDocument;
    ASSERT_EQ(next().As(fixedDocument), S_OK);
    // A part without a ticket fails with this status and a null ticket. The sequence's ticket is
    // not handed down to the document.
    EXPECT_EQ(ticketOf(fixedDocument.Get(), &name, &data), MakeHresult(0x80070490));

    ComPtr<IFixedPage> page;
    ASSERT_EQ(next().As(page), S_OK);
    EXPECT_EQ(ticketOf(page.Get(), &name, &data), S_OK);
    EXPECT_EQ(name, pageTicket);
    EXPECT_EQ(data, "<page/>");
    ASSERT_EQ(next().As(page), S_OK);
    // The second page also fails, although it sits under the same document as the first page and
    // the first page has a ticket.
    EXPECT_EQ(ticketOf(page.Get(), &name, &data), MakeHresult(0x80070490));
}

// Every ZIP layout a producer may write gives the same part data.
struct Layout {
    // The name becomes the test's name. `utf16` stores the page markup as UTF-16 instead of the
    // plain markup.
    const char* name;
    ZipItemOptions options;
    bool utf16;
};

class PipelineLayouts : public testing::TestWithParam<Layout> {};

TEST_P(PipelineLayouts, ServeThePagesMarkupWhole) {
    // Long enough to span several deflate blocks and pieces.
    std::string body;
    // 3000 paths of roughly fifty bytes each give well over 100 KB of markup.
    for (int i = 0; i < 3000; ++i)
        body += "<Path Data=\"M 0,0 L " + std::to_string(i) + ",10\" Fill=\"#FF000000\"/>\n";
    const std::string markup = XpsPackageWriter::PageMarkup(body);

    XpsPackageWriter package;
    package.SetDefaultItemOptions(GetParam().options);
    const std::string page = package.AddPage(GetParam().utf16 ? XpsPackageWriter::Utf16(markup) : markup);
    Opened opened = OpenBytes(package.Bytes());
    ASSERT_EQ(opened.status, S_OK) << opened.reason;
    ComPtr<IXpsDocumentProvider> provider;
    ASSERT_EQ(opened.job->CreateDocumentProvider(&provider), S_OK);
    ComPtr<IUnknown> part;
    ComPtr<IFixedPage> fixedPage;
    // The page is at most the third part served, after the sequence and its document.
    for (int i = 0; i < 3 && !fixedPage; ++i) {
        ASSERT_EQ(provider->GetXpsPart(&part), S_OK) << opened.job->Failure().Reason();
        part.As(fixedPage);
    }
    ASSERT_TRUE(fixedPage);
    EXPECT_EQ(UriOf(fixedPage.Get()), page);
    std::string data;
    // A 1000-byte chunk makes the read boundaries fall independently of the item's deflate blocks
    // and pieces. The result must still equal the markup exactly as it was stored.
    ASSERT_EQ(ReadAll(fixedPage.Get(), &data, 1000), S_OK) << opened.job->Failure().Reason();
    EXPECT_EQ(data, GetParam().utf16 ? XpsPackageWriter::Utf16(markup) : markup);
}

// Each case is one set of writer options: deflate, data descriptor, ZIP64 and piece count.
// Zip64DataDescriptors is stored rather than deflated, InterleavedPieces splits the page into 4
// pieces, and Utf16Markup changes only the page's encoding.
INSTANTIATE_TEST_SUITE_P(
    Items, PipelineLayouts,
    testing::Values(Layout{"Stored", Options(false, false, false, 1, std::nullopt), false}, Layout{"Deflated", Options(true, false, false, 1, std::nullopt), false},
                    Layout{"DataDescriptors", Options(true, true, false, 1, std::nullopt), false},
                    Layout{"Zip64", Options(true, false, true, 1, std::nullopt), false},
                    Layout{"Zip64DataDescriptors", Options(false, true, true, 1, std::nullopt), false},
                    Layout{"InterleavedPieces", Options(true, false, false, 4, std::nullopt), false},
                    Layout{"Utf16Markup", Options(true, false, false, 1, std::nullopt), true}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(PipelinePackage, ReadStreamSeeksFromStartCurrentAndEndAcrossPieces) {
    std::string data;
    // The data is 20000 bytes of a repeating alphabet, stored as three deflated pieces. Being the
    // page's only related part, it is the one Current gives.
    for (int i = 0; i < 20000; ++i) data.push_back(static_cast<char>('a' + i % 26));
    XpsPackageWriter package;
    package.AddPage(XpsPackageWriter::PageMarkup("<Glyphs FontUri=\"/Resources/a.ttf\"/>"));
    package.AddPart("/Resources/a.ttf", "application/vnd.ms-opentype", data);
    package.SetItemOptions("/Resources/a.ttf", Options(true, false, false, 3, std::nullopt));
    ComPtr<IXpsPartIterator> related = FirstPageRelatedParts(package);
    ASSERT_TRUE(related);
    ComPtr<IUnknown> fontObject;
    ASSERT_EQ(related->Current(nullptr, &fontObject), S_OK);
    ComPtr<IPartBase> font;
    ASSERT_EQ(fontObject.As(font), S_OK);
    ComPtr<IPrintReadStream> stream;
    ASSERT_EQ(font->GetStream(&stream), S_OK);

    auto readAt = [&](LONG64 offset, DWORD origin, ULONG count, ULONG64 expectedPosition) {
        ULONG64 position = 0;
        EXPECT_EQ(stream->Seek(offset, origin, &position), S_OK);
        EXPECT_EQ(position, expectedPosition);
        std::string buffer(count, '\0');
        ULONG read = 0;
        BOOL end = FALSE;
        EXPECT_EQ(stream->ReadBytes(buffer.data(), count, &read, &end), S_OK);
        buffer.resize(read);
        return std::make_pair(buffer, end != FALSE);
    };
    // Seeking 0 from the end puts the position at 20000. Nothing is read there, and the end is
    // reported.
    EXPECT_EQ(readAt(0, STREAM_SEEK_END, 10, 20000), std::make_pair(std::string(), true));
    // Seeking -4 from the end gives position 19996. Asking for 10 bytes returns only the last 4,
    // and the end is reported.
    EXPECT_EQ(readAt(-4, STREAM_SEEK_END, 10, 19996), std::make_pair(data.substr(19996), true));
    EXPECT_EQ(readAt(15000, STREAM_SEEK_SET, 100, 15000), std::make_pair(data.substr(15000, 100), false));
    // Backwards, into an earlier piece, then on from where that read ended.
    EXPECT_EQ(readAt(10, STREAM_SEEK_SET, 7000, 10), std::make_pair(data.substr(10, 7000), false));
    // The read before left the position at 10 + 7000 = 7010. Seeking 5 more from there gives 7015.
    EXPECT_EQ(readAt(5, STREAM_SEEK_CUR, 10, 7015), std::make_pair(data.substr(7015, 10), false));
    ULONG64 position = 0;
    // A position before the start is refused with STG_E_INVALIDFUNCTION.
    EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
}

// Pages read their fonts and images anew; the package keeps a part
// inflated from its second read on (a font, read twice by every page, from
// its first), and a kept part reads exactly as the archive's data, at any
// position. Too large a part, markup parsed whole and a part whose data is
// cut are never kept: they read as before.
TEST(PipelinePackage, KeepsPartsReadAgainAndServesTheSameBytes) {
    using Runtime::Pipeline::Package;
    using Runtime::Pipeline::PartReader;
    std::string font;
    // 50000 bytes, so a.ttf is split over three pieces by the options below.
    for (int i = 0; i < 50000; ++i) font.push_back(static_cast<char>('a' + (i * 7) % 26));
    // One byte over keptPartLimit, so this part must never be kept, however often it is read.
    const std::string large(Runtime::Pipeline::keptPartLimit + 1, 'x');
    XpsPackageWriter writer;
    const std::string page = writer.AddPage();
    writer.AddPart("/Resources/a.ttf", "application/vnd.ms-opentype", font);
    writer.SetItemOptions("/Resources/a.ttf", Options(true, false, false, 3, std::nullopt));
    // b.ttf is the font without its first 100 bytes, which makes it 49900 bytes long.
    writer.AddPart("/Resources/b.ttf", "application/vnd.ms-opentype", font.substr(100));
    writer.AddPart("/Resources/large.png", "image/png", large);
    writer.AddPart("/Resources/cut.png", "image/png", "0123456789");
    // The header claims 20 bytes but the item holds 10. Reading 20 must therefore fail with
    // OPC_E_ZIP_INCORRECT_DATA_SIZE in every round, kept or not.
    writer.SetItemOptions("/Resources/cut.png", Options(true, false, false, 1, 20));
    const std::string path = TempPath("kept.xps");
    writer.WriteFile(path);
    std::shared_ptr<Package> package;
    // The package is opened straight on a descriptor. Removing the path right afterwards leaves
    // that open descriptor readable on POSIX.
    const Runtime::Status opened = Package::Open(open(path.c_str(), O_RDONLY), &package);
    std::remove(path.c_str());
    ASSERT_FALSE(opened.Failed()) << opened.Reason();

    struct Read {
        HRESULT status;
        std::string bytes;
    };
    // Each read builds a fresh PartReader, seeks and reads once. `use` defaults to Shared, and
    // only the first b.ttf read below passes ReadTwice.
    auto readAt = [&](const char* name, std::uint64_t offset, std::size_t count,
                      Runtime::Pipeline::PartUse use = Runtime::Pipeline::PartUse::Shared) {
        const Runtime::Pipeline::PartEntry* part = package->Find(name);
        EXPECT_NE(part, nullptr) << name;
        if (!part) return Read{E_FAIL, {}};
        PartReader reader(package, *part, use);
        reader.SeekTo(offset);
        std::string bytes(count, '\0');
        std::size_t got = 0;
        const HRESULT status = reader.Read(bytes.data(), count, &got);
        bytes.resize(got);
        return Read{status, bytes};
    };
    // Each of the three rounds does the same reads. Round 0 reads partly before anything is kept,
    // and later rounds read kept copies; every round must give identical bytes and the same kept
    // total.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(readAt("/Resources/a.ttf", 30000, 1000).bytes, font.substr(30000, 1000));
        // Asking for 10 bytes past the end returns exactly the 50000 bytes of the font.
        EXPECT_EQ(readAt("/Resources/a.ttf", 0, font.size() + 10).bytes, font);
        EXPECT_EQ(readAt("/Resources/a.ttf", 49990, 100).bytes, font.substr(49990));
        // Offset 20 in b.ttf is offset 120 in the font, since b.ttf starts at the font's byte 100.
        EXPECT_EQ(readAt("/Resources/b.ttf", 20, 4, Runtime::Pipeline::PartUse::ReadTwice).bytes, font.substr(120, 4));
        EXPECT_EQ(readAt("/Resources/b.ttf", 0, font.size()).bytes, font.substr(100));
        EXPECT_EQ(readAt("/Resources/large.png", 0, large.size()).bytes, large);
        EXPECT_EQ(readAt("/Resources/cut.png", 0, 20).status, OPC_E_ZIP_INCORRECT_DATA_SIZE);
        std::string markup;
        EXPECT_EQ(package->ReadWhole(*package->Find(page), &markup), S_OK);
        // Only the two fonts are kept: 50000 + 49900 = 99900 bytes. This total is reached already
        // in round 0, because a.ttf is read three times there and b.ttf's first read is ReadTwice.
        // The large part, the cut part and the markup add nothing.
        EXPECT_EQ(package->KeptBytes(), font.size() + font.size() - 100);
    }
}

// A minimal font: a table directory with an OS/2 table whose fsType is
// `fsType`, padded past the 32 bytes that obfuscation covers.
std::string FontWithRights(std::uint16_t fsType) {
    std::string font("\x00\x01\x00\x00\x00\x01\x00\x10\x00\x00\x00\x00", 12);  // one table
    font += "OS/2";
    font += std::string("\x00\x00\x00\x00", 4);       // checksum
    font += std::string("\x00\x00\x00\x1C", 4);       // offset 28
    font += std::string("\x00\x00\x00\x0A", 4);       // length
    font += std::string("\x00\x03\x01\x90\x01\x90\x00\x05", 8);  // version, widths, weight class
    // fsType is written high byte first.
    font.push_back(static_cast<char>(fsType >> 8));
    font.push_back(static_cast<char>(fsType & 0xFF));
    font += std::string(64, '\0');
    return font;
}

// Strips the dashes, parses the 32 hex digits that remain as 16 bytes, and XORs each of the font's
// first 32 bytes with those bytes taken last to first, going round the 16 bytes twice. The font
// must be at least 32 bytes long.
std::string Obfuscated(std::string font, const std::string& guid) {
    std::string hex;
    for (char c : guid)
        if (c != '-') hex.push_back(c);
    unsigned char written[16];
    for (int i = 0; i < 16; ++i) written[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    for (int i = 0; i < 32; ++i) font[i] = static_cast<char>(font[i] ^ written[15 - i % 16]);
    return font;
}

TEST(PipelinePackage, RelatesThePartsThePageNeedsEachOnceRelationshipsFirst) {
    const std::string guid = "0B1D3C70-2E5A-4B8F-9C41-0A7E5D2F8B13";
    const std::string obfuscatedName = "/Resources/" + guid + ".odttf";
    // The markup names resources by relative, absolute, differently cased and percent-encoded
    // names, and some are named more than once. The expected list shows each one resolved to its
    // part a single time.
    const std::string body =
        "<Glyphs FontUri=\"../../../Resources/Plain.TTF\" UnicodeString=\"a\"/>\n"
        "<Glyphs FontUri=\"/resources/" + guid + ".ODTTF\" UnicodeString=\"b\"/>\n"
        "<Path Data=\"M 0,0 L 1,1\" Fill=\"ContextColor /Resources/cmyk.icc 1,0,0,0,1\"/>\n"
        "<Path Data=\"M 0,0 L 1,1\"><Path.Fill><ImageBrush ImageSource=\"/Resources/photo.png\" "
        "Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"/></Path.Fill></Path>\n"
        "<Path Data=\"M 0,0 L 1,1\"><Path.Fill><ImageBrush ImageSource=\"{ColorConvertedBitmap "
        "/Resources/Photo%20Two.jpg /Resources/srgb.icc}\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"/></Path.Fill></Path>\n"
        "<Canvas><Canvas.Resources><ResourceDictionary Source=\"/Resources/shared.dict\"/></Canvas.Resources></Canvas>\n"
        "<Glyphs FontUri=\"/Resources/absent.ttf\" UnicodeString=\"c\"/>\n"
        // Present, but without a content type: not served.
        "<Glyphs FontUri=\"/Resources/untyped.ttf\" UnicodeString=\"d\"/>\n";
    XpsPackageWriter package;
    const std::string page = package.AddPage(XpsPackageWriter::PageMarkup(body));
    package.AddPart("/Resources/Plain.TTF", "application/vnd.ms-opentype", FontWithRights(0x0008));
    package.AddPart("/Resources/untyped.ttf", "", FontWithRights(0x0008));
    package.AddPart(obfuscatedName, "application/vnd.ms-package.obfuscated-opentype",
                    Obfuscated(FontWithRights(0x0104), guid));
    package.AddPart("/Resources/cmyk.icc", "application/vnd.ms-color.iccprofile", "profile");
    package.AddPart("/Resources/photo.png", "image/png", "png");
    package.AddPart("/Resources/Photo Two.jpg", "image/jpeg", "jpeg");
    package.AddPart("/Resources/srgb.icc", "application/vnd.ms-color.iccprofile", "profile");
    package.AddPart("/Resources/shared.dict", "application/vnd.ms-package.xps-resourcedictionary+xml",
                    "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><ImageBrush x:Key=\"b\" "
                    "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" "
                    "ImageSource=\"dict.tif\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"/></ResourceDictionary>");
    package.AddPart("/Resources/dict.tif", "image/tiff", "tiff");
    // The relationship names the profile, which so comes first.
    package.AddRelationship(page, Testing::requiredResourceType, "../../../Resources/srgb.icc");
    package.AddRelationship(page, Testing::requiredResourceType, "/Resources/photo.png");

    // Relationship targets come first, in the order they were added; the rest follow in markup
    // order. srgb.icc and photo.png are not repeated where the markup names them again. The
    // dictionary is followed by the image it names relative to itself. absent.ttf has no part and
    // untyped.ttf has no content type, so neither appears.
    const Walk walk = WalkJob(package.Bytes());
    ASSERT_EQ(walk.status, S_OK) << walk.reason;
    const std::vector<std::string> expected = {"sequence /FixedDocumentSequence.fdseq",
                                               "document /Documents/1/FixedDocument.fdoc",
                                               "page " + page,
                                               "  profile /Resources/srgb.icc",
                                               "  image /Resources/photo.png",
                                               "  font /Resources/Plain.TTF",
                                               "  font " + obfuscatedName,
                                               "  profile /Resources/cmyk.icc",
                                               "  image /Resources/Photo Two.jpg",
                                               "  dictionary /Resources/shared.dict",
                                               "  image /Resources/dict.tif"};
    EXPECT_EQ(walk.lines, expected);
}

TEST(PipelinePackage, FontsTellTheirOptionsAndRightsAndImagesTheirType) {
    const std::string guid = "0B1D3C70-2E5A-4B8F-9C41-0A7E5D2F8B13";
    XpsPackageWriter package;
    package.AddPage(XpsPackageWriter::PageMarkup(
        "<Glyphs FontUri=\"/Resources/plain.ttf\"/><Glyphs FontUri=\"/Resources/" + guid +
        ".odttf\"/><Path><Path.Fill><ImageBrush ImageSource=\"/Resources/i.wdp\"/></Path.Fill></Path>"));
    package.AddPart("/Resources/plain.ttf", "application/vnd.ms-opentype", FontWithRights(0x0008));
    package.AddPart("/Resources/" + guid + ".odttf", "application/vnd.ms-package.obfuscated-opentype",
                    Obfuscated(FontWithRights(0x0004), guid));
    package.AddPart("/Resources/i.wdp", "image/vnd.ms-photo", "jxr");
    // The related parts follow markup order here, since the page has no relationships: the two
    // fonts first, then the image.
    ComPtr<IXpsPartIterator> related = FirstPageRelatedParts(package);
    ASSERT_TRUE(related);

    struct Expected {
        EXpsFontOptions options;
        int restriction;
    };
    // Each restriction equals the fsType written into that font. For the XORed font, this means
    // fsType was read after the first 32 bytes were restored.
    for (const Expected expected : {Expected{Font_Normal, 0x8}, Expected{Font_Obfusticate, 0x4}}) {
        ASSERT_FALSE(related->IsDone());
        ComPtr<IUnknown> object;
        ASSERT_EQ(related->Current(nullptr, &object), S_OK);
        ComPtr<IPartFont2> font;
        ASSERT_EQ(object.As(font), S_OK);
        EXpsFontOptions options{};
        BSTR type = nullptr;
        EXPECT_EQ(font->GetFontProperties(&type, &options), S_OK);
        SysFreeString(type);
        EXPECT_EQ(options, expected.options);
        EXpsFontRestriction restriction{};
        EXPECT_EQ(font->GetFontRestriction(&restriction), S_OK);
        EXPECT_EQ(restriction, expected.restriction);
        related->Next();
    }
    ComPtr<IUnknown> object;
    ASSERT_EQ(related->Current(nullptr, &object), S_OK);
    ComPtr<IPartImage> image;
    ASSERT_EQ(object.As(image), S_OK);
    BSTR type = nullptr;
    EXPECT_EQ(image->GetImageProperties(&type), S_OK);
    EXPECT_EQ(Narrow(type), "image/vnd.ms-photo");
    related->Next();
    EXPECT_TRUE(related->IsDone());
    // Past the last part, IsDone is true and Current fails.
    EXPECT_TRUE(FAILED(related->Current(nullptr, &object)));
}

// Each way a package can be broken ends the job with its own status and a
// reason that names what is wrong.
struct Broken {
    const char* name;
    // `build` returns the package's bytes. `reason` must appear somewhere in the reason the walk
    // reports.
    std::string (*build)();
    HRESULT status;
    const char* reason;
};

std::string NotAZip() { return "this is not a ZIP archive, just text that is long enough to look at"; }
std::string EmptyFile() { return ""; }
std::string NoSequenceRelationship() {
    XpsPackageWriter package;
    package.AddPage();
    package.ClearRelationships("/");
    return package.Bytes();
}
std::string SequenceMissing() {
    XpsPackageWriter package;
    package.AddPage();
    package.RemovePart(XpsPackageWriter::sequenceName);
    return package.Bytes();
}
std::string DocumentMissing() {
    XpsPackageWriter package;
    package.RemovePart(package.AddDocument());
    return package.Bytes();
}
std::string PageMissing() {
    XpsPackageWriter package;
    package.AddPage();
    package.RemovePart(package.AddPage());
    return package.Bytes();
}
std::string BrokenPageMarkup() {
    XpsPackageWriter package;
    package.AddPage("<FixedPage Width=\"10\" Height=\"10\"><Path></FixedPage>");
    return package.Bytes();
}
std::string BrokenSequenceMarkup() {
    XpsPackageWriter package;
    package.AddPage();
    package.ReplacePart(XpsPackageWriter::sequenceName, "<FixedDocumentSequence");
    return package.Bytes();
}
std::string BrokenRelationships() {
    XpsPackageWriter package;
    package.AddPage();
    package.AddRawItem("Documents/1/_rels/FixedDocument.fdoc.rels", "<Relationships><");
    return package.Bytes();
}
std::string DuplicatePartNames() {
    XpsPackageWriter package;
    package.AddPage();
    package.AddRawItem("documents/1/pages/1.FPAGE", XpsPackageWriter::EmptyPageMarkup());
    return package.Bytes();
}
std::string MissingPiece() {
    XpsPackageWriter package;
    package.AddPage();
    package.AddRawItem("Resources/a.png/[0].piece", "ab");
    package.AddRawItem("Resources/a.png/[2].last.piece", "cd");
    return package.Bytes();
}
std::string NoContentTypes() {
    XpsPackageWriter package;
    package.AddPage();
    package.RemovePart("/[Content_Types].xml");
    return package.Bytes();
}
std::string PartOver4GiB() {
    XpsPackageWriter package;
    package.AddPage();
    package.AddRawItem("Resources/huge.png", "small", Options(true, false, true, 1, 5ull << 30));
    return package.Bytes();
}
std::string InflatesPastDeclaredSize() {
    XpsPackageWriter package;
    const std::string page = package.AddPage();
    package.SetItemOptions(page, Options(true, false, false, 1, 20));
    return package.Bytes();
}

// A package whose [Content_Types].xml is the given text.
std::string WithContentTypes(XpsPackageWriter& package, const std::string& types) {
    package.RemovePart("/[Content_Types].xml");
    package.AddRawItem("[Content_Types].xml", types);
    return package.Bytes();
}
std::string TypesWithoutNamespace() {
    XpsPackageWriter package;
    package.AddPage();
    return WithContentTypes(package,
                            "<Types><Default Extension=\"rels\" ContentType=\"application/"
                            "vnd.openxmlformats-package.relationships+xml\"/></Types>");
}
std::string TypesInAnotherNamespace() {
    XpsPackageWriter package;
    package.AddPage();
    return WithContentTypes(package, "<Types xmlns=\"urn:example:not-opc\"/>");
}
std::string PageWithoutContentType() {
    XpsPackageWriter package;
    package.AddPage();
    const std::string ns = "http://schemas.openxmlformats.org/package/2006/content-types";
    std::string types = "<Types xmlns=\"" + ns + "\">";
    // rels, fdseq and fdoc get types in the content-types namespace. The fpage Default below sits
    // in another namespace, so the page is left without a type.
    for (const char* extension : {"rels", "fdseq", "fdoc"})
        types += std::string("<Default Extension=\"") + extension + "\" ContentType=\"application/x-" + extension + "\"/>";
    // A Default of another namespace types nothing.
    types += "<Default xmlns=\"urn:example:other\" Extension=\"fpage\" ContentType=\"application/x-fpage\"/>";
    return WithContentTypes(package, types + "</Types>");
}
std::string TicketWithoutContentType() {
    XpsPackageWriter package;
    const std::string page = package.AddPage();
    package.AddPart("/Metadata/page.ticket", "", "<psf:PrintTicket/>");
    package.AddRelationship(page, Testing::printTicketType, "/Metadata/page.ticket");
    return package.Bytes();
}
std::string TicketOver16MiB() {
    XpsPackageWriter package;
    const std::string page = package.AddPage();
    const std::string ticket = package.SetPrintTicket(page, "<psf:PrintTicket/>");
    // Only the header claims the size: the ticket is refused on that alone.
    package.SetItemOptions(ticket, Options(true, false, false, 1, (16ull << 20) + 1));
    return package.Bytes();
}

class PipelineBrokenPackages : public testing::TestWithParam<Broken> {};

TEST_P(PipelineBrokenPackages, EndTheJobWithTheirStatusAndReason) {
    // The failure may come from Open or from anywhere in the walk. The reason only has to contain
    // the expected text.
    const Walk walk = WalkJob(GetParam().build());
    EXPECT_EQ(walk.status, GetParam().status) << walk.reason;
    EXPECT_NE(walk.reason.find(GetParam().reason), std::string::npos) << walk.reason;
}

// Each case's name becomes the name of its test.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineBrokenPackages,
    testing::Values(
        Broken{"NotAZip", NotAZip, OPC_E_ZIP_CORRUPTED_ARCHIVE, "not a ZIP archive"},
        Broken{"Empty", EmptyFile, OPC_E_ZIP_CORRUPTED_ARCHIVE, "empty"},
        Broken{"NoSequenceRelationship", NoSequenceRelationship, ::XPS_E_MISSING_DOCUMENTSEQUENCE_RELATIONSHIP,
               "no fixed-document sequence"},
        Broken{"SequenceMissing", SequenceMissing, ::XPS_E_MISSING_RELATIONSHIP_TARGET,
               "/FixedDocumentSequence.fdseq is missing"},
        Broken{"DocumentMissing", DocumentMissing, ::XPS_E_MISSING_REFERRED_DOCUMENT,
               "/Documents/1/FixedDocument.fdoc"},
        Broken{"PageMissing", PageMissing, ::XPS_E_MISSING_REFERRED_PAGE, "/Documents/1/Pages/2.fpage"},
        Broken{"BrokenPageMarkup", BrokenPageMarkup, ::XPS_E_INVALID_MARKUP, "/Documents/1/Pages/1.fpage"},
        Broken{"BrokenSequenceMarkup", BrokenSequenceMarkup, ::XPS_E_INVALID_MARKUP, "not well-formed"},
        Broken{"BrokenRelationships", BrokenRelationships, OPC_E_INVALID_RELS_XML, "FixedDocument.fdoc.rels"},
        Broken{"DuplicatePartNames", DuplicatePartNames, OPC_E_DUPLICATE_PART, "two parts named"},
        Broken{"MissingPiece", MissingPiece, OPC_E_MISSING_PIECE, "/Resources/a.png"},
        Broken{"NoContentTypes", NoContentTypes, OPC_E_MISSING_CONTENT_TYPES, "[Content_Types].xml"},
        Broken{"TypesWithoutNamespace", TypesWithoutNamespace, OPC_E_INVALID_CONTENT_TYPE_XML, "not in the namespace"},
        Broken{"TypesInAnotherNamespace", TypesInAnotherNamespace, OPC_E_INVALID_CONTENT_TYPE_XML,
               "not in the namespace"},
        Broken{"PageWithoutContentType", PageWithoutContentType, OPC_E_UNEXPECTED_CONTENT_TYPE,
               "/Documents/1/Pages/1.fpage has no content type"},
        Broken{"TicketWithoutContentType", TicketWithoutContentType, OPC_E_UNEXPECTED_CONTENT_TYPE,
               "/Metadata/page.ticket has no content type"},
        Broken{"TicketOver16MiB", TicketOver16MiB, E_PRINTTICKET_FORMAT, "more than the 16 MiB"},
        Broken{"PartOver4GiB", PartOver4GiB, E_INVALIDARG, "/Resources/huge.png is larger than 4 GiB"},
        Broken{"InflatesPastDeclaredSize", InflatesPastDeclaredSize, OPC_E_ZIP_INCORRECT_DATA_SIZE,
               "runs past the size"}),
    [](const testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Brindle

/*
 * Checks how PrintTicketManager::GetPageSettings turns a page ticket and a job ticket into
 * PageSettings. It covers media size in page units, swapped by orientation, along with resolution,
 * copies and the trace events it emits. Each test stores the two tickets through
 * PrintTicketManagerTesting::SetTickets, with an empty string standing for a missing ticket, then
 * calls GetPageSettings and takes any thrown status through Testing::StatusOf. The fixture gives
 * every test a fresh manager over an MSXML 6 DOM document on a COM-initialised thread. TearDown
 * drops the manager before CoUninitialize, so its COM objects are released while COM is still up.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/PrintTicketFixtures.h"
#include "support/TraceCapture.h"
#include "ticket/TicketEvents.h"
#include "TicketTesting.h"

namespace Brindle {
namespace {

using namespace Testing::Tickets;
using Testing::TraceCapture;

class PageSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here stops the test before its body runs, so no test touches a manager
        // that was never made.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ComPtr<IXMLDOMDocument2> document;
        ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                   document.AsOut()),
                  S_OK);
        // The document is moved into the manager, so the fixture keeps no pointer of its own;
        // tests reach it again through PrintTicketManagerTesting::DomDocument.
        manager = std::make_unique<PrintTicketManager>(std::move(document), nullptr, nullptr);
    }
    void TearDown() override {
        manager.reset();
        CoUninitialize();
    }

    // The settings read from a page ticket and a job ticket, or the thrown
    // status.
    HRESULT Read(const std::string& page, const std::string& job, PageSettings* settings) {
        // An empty string passes a null stream rather than a stream over nothing, which is how the
        // failure cases model a missing ticket.
        PrintTicketManagerTesting::SetTickets(*manager, page.empty() ? nullptr : StreamOver(page),
                                              job.empty() ? nullptr : StreamOver(job));
        // The record is assigned only when GetPageSettings returns normally; on a throw the
        // caller's settings keep their old values, which FailuresAreThrownAfterTheirEvent relies
        // on.
        return Testing::StatusOf([&] { *settings = manager->GetPageSettings(); });
    }

    std::unique_ptr<PrintTicketManager> manager;
};

// Expected width, height and resolution in page units; 0 where the ticket gives no usable value.
struct PageCase {
    const char* name;
    std::string page;
    float width;
    float height;
    float resolution;
};

// Every case pairs its page ticket with a job ticket of two copies. Landscape swaps the two sides:
// 4x6 (101600 x 152400 microns, 384 x 576) becomes 576 x 384, while ReverseLandscape keeps
// portrait order. A width alone leaves height 0, and landscape then moves it to height. Keywords
// count under any prefix the ticket maps to the print schema, but a media size or orientation
// under a private namespace is ignored.
TEST_F(PageSettingsTest, ReadsMediaSizeOrientationAndResolutionFromThePageTicket) {
    const PageCase cases[] = {
        {"4x6", Ticket(MediaSize("psk:NorthAmerica4x6", 101600, 152400)), 384.0f, 576.0f, 0.0f},
        {"4x6 landscape", Ticket(MediaSize("psk:NorthAmerica4x6", 101600, 152400) + Orientation("Landscape")), 576.0f,
         384.0f, 0.0f},
        {"4x6 portrait", Ticket(MediaSize("psk:NorthAmerica4x6", 101600, 152400) + Orientation("Portrait")), 384.0f,
         576.0f, 0.0f},
        {"reverse landscape keeps", Ticket(MediaSize("psk:X", 101600, 152400) + Orientation("ReverseLandscape")),
         384.0f, 576.0f, 0.0f},
        {"A4", Ticket(MediaSize("psk:ISOA4", 210000, 297000)), 793.7008f, 1122.5197f, 0.0f},
        {"letter width", Ticket(MediaSize("psk:NorthAmericaLetter", 215900, 279400)), 816.0f, 1056.0f, 0.0f},
        {"width only", Ticket(MediaWidthOnly(210000)), 793.7008f, 0.0f, 0.0f},
        {"width only, landscape", Ticket(MediaWidthOnly(210000) + Orientation("Landscape")), 0.0f, 793.7008f, 0.0f},
        {"no media size", Ticket(Orientation("Landscape")), 0.0f, 0.0f, 0.0f},
        {"resolution 600 and 300", Ticket(Resolution({"600", "300"})), 0.0f, 0.0f, 600.0f},
        {"resolution 300 alone", Ticket(Resolution({"300"})), 0.0f, 0.0f, 300.0f},
        {"negative resolutions", Ticket(Resolution({"-600", "-300"})), 0.0f, 0.0f, 0.0f},
        {"keywords under a prefix of the ticket's own",
         Ticket(MediaSize("kw:ISOA4", 210000, 297000, "kw") + Orientation("Landscape", "kw"), "kw"), 1122.5197f,
         793.7008f, 0.0f},
        {"media size under a private namespace",
         Ticket(MediaSize("my:A4", 210000, 297000, "my"), "psk", "xmlns:my=\"urn:example:private\""), 0.0f, 0.0f,
         0.0f},
        {"landscape under a private namespace",
         Ticket(MediaSize("psk:A4", 210000, 297000) + Orientation("Landscape", "my"), "psk",
                "xmlns:my=\"urn:example:private\""),
         793.7008f, 1122.5197f, 0.0f},
    };
    for (const PageCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        PageSettings settings;
        ASSERT_EQ(Read(testCase.page, Ticket(Copies("2")), &settings), S_OK);
        EXPECT_FLOAT_EQ(settings.mediaWidth, testCase.width);
        EXPECT_FLOAT_EQ(settings.mediaHeight, testCase.height);
        EXPECT_EQ(settings.fitMode, 1);
        // With two values the first is taken (600 and 300 gives 600); negative values leave 0.
        EXPECT_FLOAT_EQ(settings.resolution, testCase.resolution);
        EXPECT_EQ(settings.targetArea.x, 0.0f);
        EXPECT_EQ(settings.targetArea.y, 0.0f);
        EXPECT_EQ(settings.targetArea.width, settings.mediaWidth);
        EXPECT_EQ(settings.targetArea.height, settings.mediaHeight);
        EXPECT_EQ(settings.copies, 2);
    }
}

TEST_F(PageSettingsTest, MicronsBecomePageUnitsInSinglePrecision) {
    // float(microns) / 25400 * 96, in single precision, in that order. The
    // values are written out: 148000 gives 559.370117 in single precision
    // and 559.370056 when worked out in double and narrowed.
    const struct {
        long microns;
        float units;
    } cases[] = {{210000, 793.700806f}, {297000, 1122.519653f}, {215900, 816.0f},     {101600, 384.0f},
                 {152400, 576.0f},      {127000, 480.0f},       {148000, 559.370117f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.microns);
        PageSettings settings;
        // The same value for both sides and no orientation, so width and height must come out
        // identical.
        ASSERT_EQ(Read(Ticket(MediaSize("psk:X", c.microns, c.microns)), Ticket(""), &settings), S_OK);
        // Exact comparison: for 148000 the double route lands one unit in the last place away
        // (about 0.00006 near 559), which EXPECT_FLOAT_EQ would still accept.
        EXPECT_EQ(settings.mediaWidth, c.units);
        EXPECT_EQ(settings.mediaHeight, c.units);
    }
}

// A Copies feature in the page ticket is ignored and leaves 0; the job ticket's value is read
// through surrounding whitespace, so "\n  12\n" gives 12.
TEST_F(PageSettingsTest, CopiesComeFromTheJobTicketOnly) {
    PageSettings settings;
    ASSERT_EQ(Read(Ticket(Copies("7")), Ticket(""), &settings), S_OK);
    EXPECT_EQ(settings.copies, 0);
    ASSERT_EQ(Read(Ticket(""), Ticket(Copies("3")), &settings), S_OK);
    EXPECT_EQ(settings.copies, 3);
    ASSERT_EQ(Read(Ticket(""), Ticket(Copies("\n  12\n")), &settings), S_OK);
    EXPECT_EQ(settings.copies, 12);
}

TEST_F(PageSettingsTest, TracesWhatItReads) {
    TraceCapture capture;
    PageSettings settings;
    ASSERT_EQ(Read(Ticket(MediaSize("psk:X", 101600, 152400) + Resolution({"300", "300"})), Ticket(Copies("4")),
                   &settings),
              S_OK);
    const auto records = capture.Stop();
    // The full sequence of message events for a ticket with media size, resolution and copies, in
    // the order they are traced.
    EXPECT_EQ(TraceCapture::Numbers(records, TicketEvents::messageGuid),
              (std::vector<int>{56, 59, 61, 64, 66, 68, 69, 71, 72, 74, 49}));
    const auto* width = TraceCapture::Find(records, TicketEvents::messageGuid, 59);
    ASSERT_NE(width, nullptr);
    // Event 59 carries the width in microns as the raw bytes of its first argument.
    EXPECT_EQ(width->arguments.at(0), (std::vector<std::uint8_t>{0xE0, 0x8C, 0x01, 0x00}));  // 101600
}

// status is what Read must return, and lastEvent the number of the final message event traced
// before the throw.
struct FailureCase {
    const char* name;
    std::string page;
    std::string job;
    HRESULT status;
    int lastEvent;
};

// The cases cover a missing or malformed ticket of either kind, three resolution values, a
// resolution or width that is no number, and copies of 4294967296, one past the largest 32-bit
// unsigned value.
TEST_F(PageSettingsTest, FailuresAreThrownAfterTheirEvent) {
    const std::string good = Ticket(MediaSize("psk:X", 101600, 152400));
    const FailureCase cases[] = {
        {"no page ticket", "", good, E_FAIL, 39},
        {"no job ticket", good, "", E_FAIL, 44},
        {"page ticket not well-formed", "<psf:PrintTicket", good, E_FAIL, 42},
        {"job ticket not well-formed", good, "<a><b></a>", E_FAIL, 47},
        {"three resolution values", Ticket(Resolution({"300", "300", "300"})), good, E_UNEXPECTED, 52},
        {"resolution no number", Ticket(Resolution({"high"})), good, DISP_E_TYPEMISMATCH, 55},
        {"width no number",
         Ticket("<psf:Feature name=\"psk:PageMediaSize\"><psf:Option><psf:ScoredProperty name=\"psk:MediaSizeWidth\">"
                "<psf:Value>wide</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>"),
         good, DISP_E_TYPEMISMATCH, 60},
        {"copies out of range", good, Ticket(Copies("4294967296")), DISP_E_OVERFLOW, 75},
    };
    for (const FailureCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        PageSettings settings;
        // A value none of these tickets would produce, so any write to the record shows.
        settings.copies = 99;
        TraceCapture capture;
        EXPECT_EQ(Read(testCase.page, testCase.job, &settings), testCase.status);
        const auto numbers = TraceCapture::Numbers(capture.Stop(), TicketEvents::messageGuid);
        // Checked fatally first so that back() is never taken on an empty list.
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.back(), testCase.lastEvent);
        EXPECT_EQ(settings.copies, 99);  // the caller's record is untouched
    }
}

// The second call carries a job ticket of six copies and must fail with E_FAIL, the
// missing-page-ticket status, without that ticket reaching the DOM document.
TEST_F(PageSettingsTest, NoPageTicketFailsBeforeTheDocumentIsTouched) {
    PageSettings settings;
    ASSERT_EQ(Read(Ticket(""), Ticket(Copies("5")), &settings), S_OK);
    EXPECT_EQ(Read("", Ticket(Copies("6")), &settings), E_FAIL);
    // The document still holds the job ticket of the successful call.
    ComPtr<IXMLDOMNode> node;
    BSTR query = SysAllocString(u"//psf:Value");
    ASSERT_EQ(PrintTicketManagerTesting::DomDocument(*manager)->selectSingleNode(query, &node), S_OK);
    SysFreeString(query);
    BSTR text = nullptr;
    ASSERT_EQ(node->get_text(&text), S_OK);
    EXPECT_EQ(std::u16string(text), u"5");
    SysFreeString(text);
}

}  // namespace
}  // namespace Brindle

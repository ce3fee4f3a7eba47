/*
 * Tests the print ticket manager's chain of base, job, document and page tickets over the built-in
 * printer. Each test creates the manager from a fake property bag and feeds it fake parts that
 * carry a ticket, carry none or fail the ticket query. It then checks the four slots through
 * PrintTicketManagerTesting, the page settings, or the trace events captured around a call. SetUp
 * must run before Create, and TearDown releases the manager before the token is closed and COM
 * ends. The create-failure test runs that pair itself once per case.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "TicketTesting.h"
#include "runtime/security/TokenTable.h"
#include "support/FakeParts.h"
#include "support/FakePipeline.h"
#include "support/PrintTicketFixtures.h"
#include "support/ScopedEnvironment.h"
#include "support/TraceCapture.h"
#include "ticket/ImpersonationEvents.h"
#include "ticket/ProviderEvents.h"
#include "ticket/TicketEvents.h"

namespace Brindle {
namespace {

using namespace Testing;
using namespace Testing::Tickets;

// The token's uid when the tests run as root, so that the token names a user other than the
// effective one.
constexpr uid_t otherUser = 65534;

// A manager over the built-in printer, made through a property bag whose
// token stands for another user than the process's, so that every Print
// Ticket call runs impersonated.
class TicketChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // No configured printers: the built-in one serves.
        configDirectory = ::testing::TempDir() + "brindle-no-config";
        // Points the configuration at a directory that nothing here creates, so the manager finds
        // no configured printers.
        environment.Set("BRINDLE_CONFIG_DIR", configDirectory);
        HANDLE token = nullptr;
        // When the process is not root, the token is made for its own effective uid.
        ASSERT_EQ(Runtime::Tokens::CreateUserToken(geteuid() == 0 ? otherUser : geteuid(), &token), S_OK);
        userToken = token;
        // The bag carries the token as a 32-bit number, so the handle is narrowed through
        // uintptr_t before it is stored.
        bag->userToken = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(token));
        // The per-user ticket is a stream factory that serves the text of DefaultTicket.
        bag->perUserTicket = ComPtr<IUnknown>(MakeFake<FakeStreamFactory>(DefaultTicket()).Get());
        bag->printerName = u"Brindle Photo";
    }
    void TearDown() override {
        // The manager goes first, while the token is still open and COM still initialised, since
        // its slots hold COM streams.
        manager.reset();
        Runtime::Tokens::CloseUserToken(userToken);
        CoUninitialize();
    }

    // 4 x 6 in media, given as 101600 x 152400 micrometres; the page settings report it as 384 x
    // 576, that is 4 x 96 and 6 x 96.
    static std::string DefaultTicket() {
        return Ticket(Copies("1") + MediaSize("psk:NorthAmerica4x6", 101600, 152400) + Orientation("Portrait") +
                      Resolution({"300", "300"}));
    }

    HRESULT Create() {
        // StatusOf turns a thrown status into its HRESULT; when Create throws, `manager` stays
        // empty, which the create-failure test checks.
        return StatusOf([&] { manager = PrintTicketManager::Create(bag.Get()); });
    }
    HRESULT Job(const TicketAnswer& answer) {
        // `part` keeps the fake alive until the setter has returned.
        const auto part = answer.MakePart<FakeSequencePart>();
        return StatusOf([&] { manager->SetJobTicket(part.Get()); });
    }
    HRESULT Document(const TicketAnswer& answer) {
        const auto part = answer.MakePart<FakeDocumentPart>();
        return StatusOf([&] { manager->SetDocumentTicket(part.Get()); });
    }
    HRESULT Page(const TicketAnswer& answer) {
        const auto part = answer.MakePart<FakeFixedPage>();
        return StatusOf([&] { manager->SetPageTicket(part.Get()); });
    }
    // A failing GetPageSettings is reported by the EXPECT_EQ, and default-constructed settings are
    // returned.
    PageSettings Settings() {
        PageSettings settings;
        EXPECT_EQ(StatusOf([&] { settings = manager->GetPageSettings(); }), S_OK);
        return settings;
    }

    // These read the manager's private slots; a null slot means that level has not been set since
    // a level above it changed.
    IStream* BaseSlot() const { return PrintTicketManagerTesting::Base(*manager); }
    IStream* JobSlot() const { return PrintTicketManagerTesting::Job(*manager); }
    IStream* DocumentSlot() const { return PrintTicketManagerTesting::Document(*manager); }
    IStream* PageSlot() const { return PrintTicketManagerTesting::Page(*manager); }

    // After impersonated work, the thread's file-system uid must be the process's effective uid
    // again.
    void ExpectActingAsItself() { EXPECT_EQ(ThreadFileSystemUid(), geteuid()); }

    std::string configDirectory;
    ScopedEnvironment environment;
    HANDLE userToken = nullptr;
    ComPtr<FakePropertyBag> bag = MakeFake<FakePropertyBag>();
    std::unique_ptr<PrintTicketManager> manager;
};

// Before any Set call only the base slot is filled.
TEST_F(TicketChainTest, WithoutTicketsEveryLevelSharesTheDefaultTicket) {
    ASSERT_EQ(Create(), S_OK);
    ExpectActingAsItself();
    EXPECT_EQ(JobSlot(), nullptr);
    EXPECT_EQ(DocumentSlot(), nullptr);
    EXPECT_EQ(PageSlot(), nullptr);
    ASSERT_EQ(Job(TicketAnswer::None()), S_OK);
    ASSERT_EQ(Document(TicketAnswer::None()), S_OK);
    ASSERT_EQ(Page(TicketAnswer::None()), S_OK);
    // Setting a level without a ticket makes its slot the very same stream as the base, compared
    // by pointer.
    EXPECT_EQ(JobSlot(), BaseSlot());
    EXPECT_EQ(DocumentSlot(), BaseSlot());
    EXPECT_EQ(PageSlot(), BaseSlot());
    const PageSettings settings = Settings();
    // 4 in at 96 units per inch gives 384 and 6 in gives 576.
    EXPECT_EQ(settings.mediaWidth, 384.0f);
    EXPECT_EQ(settings.mediaHeight, 576.0f);
    EXPECT_EQ(settings.resolution, 300.0f);
    EXPECT_EQ(settings.copies, 1);
}

TEST_F(TicketChainTest, SlotsFollowTheLevelsAbove) {
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(Job(TicketAnswer::None()), S_OK);
    ASSERT_EQ(Document(TicketAnswer::None()), S_OK);

    // A page with its own ticket, then one without: the second gets the
    // document's ticket, not the first page's.
    ASSERT_EQ(Page(TicketAnswer::With(Ticket(Orientation("Landscape")))), S_OK);
    ExpectActingAsItself();
    EXPECT_NE(PageSlot(), DocumentSlot());
    // Landscape swaps the sides, so the 6 in side, 576, becomes the width.
    EXPECT_EQ(Settings().mediaWidth, 576.0f);
    ASSERT_EQ(Page(TicketAnswer::None()), S_OK);
    EXPECT_EQ(PageSlot(), DocumentSlot());
    EXPECT_EQ(Settings().mediaWidth, 384.0f);

    // A document without a ticket leaves the page slot; one with a ticket
    // empties it.
    IStream* const pageBefore = PageSlot();
    ASSERT_EQ(Document(TicketAnswer::None()), S_OK);
    EXPECT_EQ(PageSlot(), pageBefore);
    ASSERT_EQ(Document(TicketAnswer::With(Ticket(MediaOption("psk:ISOA4")))), S_OK);
    EXPECT_EQ(PageSlot(), nullptr);
    // The document's own ticket gives it a stream of its own, apart from the job's.
    EXPECT_NE(DocumentSlot(), JobSlot());

    // A job with a ticket empties both lower slots.
    ASSERT_EQ(Page(TicketAnswer::None()), S_OK);
    ASSERT_EQ(Job(TicketAnswer::With(Ticket(Copies("2")))), S_OK);
    EXPECT_NE(JobSlot(), BaseSlot());
    EXPECT_EQ(DocumentSlot(), nullptr);
    EXPECT_EQ(PageSlot(), nullptr);
    ExpectActingAsItself();
}

TEST_F(TicketChainTest, AFailingMergeAtJobLevelLeavesTheJobSlotAndEmptiesTheLowerOnes) {
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(Job(TicketAnswer::None()), S_OK);
    ASSERT_EQ(Document(TicketAnswer::None()), S_OK);
    ASSERT_EQ(Page(TicketAnswer::None()), S_OK);

    TraceCapture capture;
    // Unbalanced XML in the job ticket makes the merge fail with E_DELTA_PRINTTICKET_FORMAT.
    EXPECT_EQ(Job(TicketAnswer::With("<psf:PrintTicket><broken></psf:PrintTicket>")), E_DELTA_PRINTTICKET_FORMAT);
    const auto records = capture.Stop();
    ExpectActingAsItself();
    // Even on failure the job slot holds the base stream, while the two lower slots are emptied.
    EXPECT_EQ(JobSlot(), BaseSlot());
    EXPECT_EQ(DocumentSlot(), nullptr);
    EXPECT_EQ(PageSlot(), nullptr);

    // Provider events 13 and 14, the same impersonation pair 11 and 14 that Create logs, and
    // ticket event 27 alone.
    EXPECT_EQ(TraceCapture::Numbers(records, ProviderEvents::messageGuid), (std::vector<int>{13, 14}));
    EXPECT_EQ(TraceCapture::Numbers(records, ImpersonationEvents::messageGuid), (std::vector<int>{11, 14}));
    EXPECT_EQ(TraceCapture::Numbers(records, TicketEvents::messageGuid), (std::vector<int>{27}));
    const auto* text = TraceCapture::Find(records, ProviderEvents::messageGuid, 14);
    ASSERT_NE(text, nullptr);
    // The provider's error text says what is wrong and where.
    std::string narrow;
    // Keeps the first byte of each two-byte unit of the argument, which is enough for the ASCII
    // words searched below; `i + 1 < size` stops before an odd last byte.
    for (std::size_t i = 0; i + 1 < text->arguments.at(0).size(); i += 2) narrow += char(text->arguments[0][i]);
    EXPECT_NE(narrow.find("delta ticket"), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("line 1"), std::string::npos) << narrow;
}

TEST_F(TicketChainTest, ATicketQueryFailingWithAnotherCodeIsThrownAndChangesNoSlot) {
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(Job(TicketAnswer::None()), S_OK);
    ASSERT_EQ(Document(TicketAnswer::None()), S_OK);
    ASSERT_EQ(Page(TicketAnswer::None()), S_OK);
    // Each case pairs a level with the last ticket event it must log when its part's query fails
    // with E_ACCESSDENIED.
    struct Case {
        const char* name;
        std::function<HRESULT()> set;
        int failureEvent;
    } cases[] = {
        {"job", [&] { return Job(TicketAnswer::Failing(E_ACCESSDENIED)); }, 29},
        {"document", [&] { return Document(TicketAnswer::Failing(E_ACCESSDENIED)); }, 33},
        {"page", [&] { return Page(TicketAnswer::Failing(E_ACCESSDENIED)); }, 37},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TraceCapture capture;
        EXPECT_EQ(testCase.set(), E_ACCESSDENIED);
        const auto numbers = TraceCapture::Numbers(capture.Stop(), TicketEvents::messageGuid);
        // The last ticket event of the call must be the level's own failure event.
        EXPECT_EQ(numbers.back(), testCase.failureEvent);
        // After every case all three slots are still the base stream set before the loop.
        EXPECT_EQ(JobSlot(), BaseSlot());
        EXPECT_EQ(DocumentSlot(), BaseSlot());
        EXPECT_EQ(PageSlot(), BaseSlot());
    }
}

TEST_F(TicketChainTest, CreateReadsThePropertiesInOrder) {
    TraceCapture capture;
    ASSERT_EQ(Create(), S_OK);
    const auto records = capture.Stop();
    // The ticket events trace the order of reads: the per-user ticket around 13 to 15, the printer
    // name around 19 to 21, and the user token around 22.
    EXPECT_EQ(TraceCapture::Numbers(records, TicketEvents::messageGuid),
              (std::vector<int>{10, 11, 13, 15, 17, 19, 21, 22, 24}));
    const auto* name = TraceCapture::Find(records, TicketEvents::messageGuid, 21);
    ASSERT_NE(name, nullptr);
    // Event 21 carries the printer name's bytes with their terminating zero, hence 14 bytes for 13
    // characters.
    EXPECT_EQ(std::string(name->arguments.at(0).begin(), name->arguments.at(0).end()), std::string("Brindle Photo", 14));
    EXPECT_EQ(TraceCapture::Numbers(records, ImpersonationEvents::messageGuid), (std::vector<int>{11, 14}));
}

// VARIANTs of a type the property does not take, put raw into the bag to cause the type mismatches
// below.
VARIANT Number(LONG value) {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_I4;
    variant.lVal = value;
    return variant;
}

VARIANT Real(float value) {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_R4;
    variant.fltVal = value;
    return variant;
}

// Each case spoils one property; the expected events show how far the reading got, e.g. a missing
// per-user ticket stops at 14, a bad printer name at 20, and a bad token at 23.
TEST_F(TicketChainTest, CreateFailuresAreThrownAfterTheirEvents) {
    struct Case {
        const char* name;
        std::function<void(FakePropertyBag&)> spoil;
        HRESULT status;
        std::vector<int> ticketEvents;
        std::vector<int> providerEvents;
    } cases[] = {
        {"no per-user ticket", [](FakePropertyBag& bag) { bag.failures[u"PerUserPrintTicket"] = E_INVALIDARG; },
         E_INVALIDARG, {10, 11, 13, 14}, {}},
        {"per-user ticket is no stream factory",
         [](FakePropertyBag& bag) { bag.perUserTicket = ComPtr<IUnknown>(MakeFake<FakePlainObject>().Get()); }, E_NOINTERFACE,
         {10, 11, 13, 15, 16}, {}},
        {"per-user ticket of another type", [](FakePropertyBag& bag) { bag.raw[u"PerUserPrintTicket"] = Number(5); },
         E_NOINTERFACE, {10, 11, 13, 15, 16}, {}},
        {"printer name of another type", [](FakePropertyBag& bag) { bag.raw[u"PrinterName"] = Number(5); },
         DISP_E_TYPEMISMATCH, {10, 11, 13, 15, 17, 19, 20}, {}},
        {"user token of another type", [](FakePropertyBag& bag) { bag.raw[u"UserSecurityToken"] = Real(1.5f); },
         DISP_E_TYPEMISMATCH, {10, 11, 13, 15, 17, 19, 21, 22, 23}, {}},
        {"no printer name", [](FakePropertyBag& bag) { bag.failures[u"PrinterName"] = E_INVALIDARG; },
         E_INVALIDARG, {10, 11, 13, 15, 17, 19, 20}, {}},
        {"no user token", [](FakePropertyBag& bag) { bag.failures[u"UserSecurityToken"] = E_INVALIDARG; },
         E_INVALIDARG, {10, 11, 13, 15, 17, 19, 21, 22, 23}, {}},
        {"unknown printer", [](FakePropertyBag& bag) { bag.printerName = u"No Such Printer"; },
         HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME), {10, 11, 13, 15, 17, 19, 21, 22}, {10}},
        {"printer name reaching out of the printers folder",
         [](FakePropertyBag& bag) { bag.printerName = u"../../etc"; }, HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME),
         {10, 11, 13, 15, 17, 19, 21, 22}, {10}},
    };
    // A printer name that is unknown or reaches out of the printers folder passes every read and
    // fails afterwards with ERROR_INVALID_PRINTER_NAME and provider event 10.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case starts from a fresh bag and a fresh SetUp, so no earlier spoiling carries
        // over.
        bag = MakeFake<FakePropertyBag>();
        SetUp();
        testCase.spoil(*bag);
        TraceCapture capture;
        EXPECT_EQ(Create(), testCase.status);
        const auto records = capture.Stop();
        // A failed Create leaves no manager behind.
        EXPECT_EQ(manager, nullptr);
        EXPECT_EQ(TraceCapture::Numbers(records, TicketEvents::messageGuid), testCase.ticketEvents);
        EXPECT_EQ(TraceCapture::Numbers(records, ProviderEvents::messageGuid), testCase.providerEvents);
        ExpectActingAsItself();
        TearDown();
    }
    // SetUp after the last TearDown gives the fixture's own TearDown something to release.
    SetUp();
}

TEST_F(TicketChainTest, AnUnknownTokenFailsBeforeAnyPrintTicketCall) {
    // A token number that no CreateUserToken call here produced; Create fails with
    // ERROR_INVALID_HANDLE after impersonation event 10 and with no provider event.
    bag->userToken = 0x7FFFFFF0;
    TraceCapture capture;
    EXPECT_EQ(Create(), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    const auto records = capture.Stop();
    EXPECT_EQ(TraceCapture::Numbers(records, ImpersonationEvents::messageGuid), (std::vector<int>{10}));
    EXPECT_TRUE(TraceCapture::Numbers(records, ProviderEvents::messageGuid).empty());
}

// The engine against real documents, through the chain and the page
// settings: the built-in printer's default ticket below everything.
TEST_F(TicketChainTest, MergedTicketsGiveThePageSettingsThePrinterAllows) {
    ASSERT_EQ(Create(), S_OK);

    // Three copies from the job ticket.
    ASSERT_EQ(Job(TicketAnswer::With(Ticket(Copies("3")))), S_OK);
    ASSERT_EQ(Document(TicketAnswer::None()), S_OK);
    ASSERT_EQ(Page(TicketAnswer::None()), S_OK);
    // Copies come down from the job ticket through the ticketless document and page.
    EXPECT_EQ(Settings().copies, 3);

    // A4 in landscape, named without sizes, from the page ticket.
    ASSERT_EQ(Page(TicketAnswer::With(Ticket(MediaOption("psk:ISOA4") + Orientation("Landscape")))), S_OK);
    PageSettings settings = Settings();
    // A4 is 210 x 297 mm: 297 / 25.4 x 96 = 1122.5197 and 210 / 25.4 x 96 = 793.7008. Landscape
    // puts the long side first.
    EXPECT_NEAR(settings.mediaWidth, 1122.5197, 1e-4);
    EXPECT_NEAR(settings.mediaHeight, 793.7008, 1e-4);
    // The page ticket leaves the job's 3 copies as they were.
    EXPECT_EQ(settings.copies, 3);

    // A medium the printer lacks falls back to its default, 4 x 6 in.
    ASSERT_EQ(Page(TicketAnswer::With(Ticket(MediaSize("psk:NorthAmericaLetter", 215900, 279400)))), S_OK);
    settings = Settings();
    // Letter, 8.5 x 11 in, is not offered, so the 4 x 6 in default of 384 x 576 comes back.
    EXPECT_EQ(settings.mediaWidth, 384.0f);
    EXPECT_EQ(settings.mediaHeight, 576.0f);

    // Copies beyond the printer's range are clamped.
    ASSERT_EQ(Job(TicketAnswer::With(Ticket(Copies("5000")))), S_OK);
    ASSERT_EQ(Document(TicketAnswer::None()), S_OK);
    ASSERT_EQ(Page(TicketAnswer::None()), S_OK);
    // 5000 is brought down to 999, the top of the range this expectation gives the printer.
    EXPECT_EQ(Settings().copies, 999);

    // A page ticket's job-level setting is dropped at page scope.
    ASSERT_EQ(Page(TicketAnswer::With(Ticket(Copies("7")))), S_OK);
    // ContentOf reads the merged page ticket's text, so the check sees what the page slot really
    // holds.
    const std::string page = ContentOf(PageSlot());
    EXPECT_EQ(page.find("JobCopiesAllDocuments"), std::string::npos) << page;
    // With the page's copy setting dropped, the job's clamped 999 still holds.
    EXPECT_EQ(Settings().copies, 999);
    ExpectActingAsItself();
}

}  // namespace
}  // namespace Brindle

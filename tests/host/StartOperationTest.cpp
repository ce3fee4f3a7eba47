/*
 * Drives JPGRenderFilter::StartOperation end to end against fakes. The fakes are a document
 * provider that hands out parts in the order the test chose, a write stream that keeps the bytes
 * and counts closes, a rasterization factory that draws blank bitmaps and records each page, and a
 * fake object model registered in place of the runtime's. SetUp points configuration at a fresh
 * temporary folder, creates a user token and connects the filter through InitializeFilter, so each
 * test only adds parts and calls StartOperation. Results are read from the provider's call count,
 * the page count in the output's trailer, and trace events captured around the run. Cases cover
 * normal jobs, repeated page names, stop requests, the wrong apartment and a failure at each step.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "host/FilterEvents.h"
#include "host/JPGRenderFilter.h"
#include "page/PageEvents.h"
#include "platform/Imaging.h"
#include "platform/PrintTicket.h"
#include "platform/Rasterization.h"
#include "render/WriterEvents.h"
#include "runtime/com/JobMemory.h"
#include "runtime/security/TokenTable.h"
#include "support/FakeObjectModel.h"
#include "support/FakeParts.h"
#include "support/FakePipeline.h"
#include "support/PrintTicketFixtures.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"
#include "support/TraceCapture.h"
#include "ticket/TicketEvents.h"

namespace Brindle {
namespace {

using namespace FilterEvents;
using namespace Testing;
using namespace Testing::Tickets;

// Returned by the blank rasterizer when the filter's callback refuses to continue.
constexpr HRESULT printCancelled = MakeHresult(0x8007003F);

// Draws nothing: every rectangle is a blank bitmap of the size asked. The
// hook runs before the callback is asked, as a stop request arriving from
// another thread while a page is drawn would.
class BlankRasterizer : public FakeObject<IXpsRasterizer> {
public:
    // Empty by default, in which case drawing runs without interruption.
    std::function<void()> beforeContinue;

    HRESULT RasterizeRect(INT, INT, INT width, INT height, IXpsRasterizerNotificationCallback* notify,
                          IWICBitmap** out) override {
        *out = nullptr;
        if (beforeContinue) beforeContinue();
        // The callback is consulted before any drawing; a failing Continue ends the draw with
        // printCancelled, which is how a stop reaches a page in progress.
        if (notify && FAILED(notify->Continue())) return printCancelled;
        ComPtr<IWICImagingFactory> imaging;
        // The bitmap comes from the real imaging factory, in 24-bit BGR at exactly the width and
        // height requested.
        HRESULT status = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IWICImagingFactory, imaging.AsOut());
        if (FAILED(status)) return status;
        return imaging->CreateBitmap(static_cast<UINT>(width), static_cast<UINT>(height),
                                     GUID_WICPixelFormat24bppBGR, WICBitmapCacheOnLoad, out);
    }
    HRESULT SetMinimalLineWidth(INT) override { return S_OK; }
};

class BlankRasterization : public FakeObject<IXpsRasterizationFactory> {
public:
    std::vector<float> dpis;  // one per page drawn
    // The page object passed for each draw, compared by tests with the object model's pages to
    // show order.
    std::vector<IXpsOMPage*> pages;
    ComPtr<BlankRasterizer> rasterizer = MakeFake<BlankRasterizer>();

    HRESULT CreateRasterizer(IXpsOMPage* page, FLOAT dpi, XPSRAS_RENDERING_MODE, XPSRAS_RENDERING_MODE,
                             IXpsRasterizer** out) override {
        dpis.push_back(dpi);
        pages.push_back(page);
        *out = ComPtr<IXpsRasterizer>(rasterizer.Get()).Detach();
        return S_OK;
    }
};

// One copy of a 4x6 portrait page at 300 by 300 dpi. It serves both as the per-user ticket and as
// the default ticket of the 600 dpi printer.
std::string DefaultTicket() {
    return Ticket(Copies("1") + MediaSize("psk:NorthAmerica4x6", 101600, 152400) + Orientation("Portrait") +
                  Resolution({"300", "300"}));
}

// Assembles four bytes from position at as an unsigned little-endian number, highest byte first,
// shifting each in: bytes 03 00 00 00 give 3. bytes.at throws when the range runs past the end.
std::uint32_t LittleEndian32(const std::vector<unsigned char>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes.at(at + static_cast<std::size_t>(i));
    return value;
}

// Returns the event's first argument copied from its first eight raw bytes as a double, or -1 when
// no such event was traced.
double DoubleArgument(const std::vector<Tracing::TraceRecord>& records, const GUID& unit, int number) {
    const auto* record = TraceCapture::Find(records, unit, number);
    double value = -1;
    if (record) std::memcpy(&value, record->arguments.at(0).data(), 8);
    return value;
}

// A filter connected to a fake pipeline whose parts the test chooses, over
// the built-in printer, with a fake object model registered in place of the
// runtime's.
class StartOperation : public testing::Test {
public:
    void SetUp() override {
        // The process id makes the folder unique per process, so concurrent test processes do not
        // share printers or files.
        configDirectory = testing::TempDir() + "brindle-start-" + std::to_string(getpid());
        environment.Set("BRINDLE_CONFIG_DIR", configDirectory);
        // No printers folder in it: the built-in printer serves.
        std::filesystem::create_directories(configDirectory);
        ASSERT_EQ(Runtime::Tokens::CreateUserToken(geteuid(), &token), S_OK);
        // The bag holds the user token as a 32-bit number, so the handle's value is passed through
        // uintptr_t.
        bag->userToken = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(token));
        bag->printerName = u"Brindle Photo";
        bag->perUserTicket = ComPtr<IUnknown>(defaultTicket.Get());
        bag->rasterization = ComPtr<IUnknown>(rasterization.Get());
        // Each fake is cast to the interface the filter will query before being stored as
        // IUnknown.
        communicator->reader = ComPtr<IUnknown>(static_cast<IXpsDocumentProvider*>(provider.Get()));
        communicator->writer = ComPtr<IUnknown>(static_cast<IPrintWriteStream*>(output.Get()));
        // Every fixture test starts connected; the unconnected case at the end therefore builds
        // its own filter.
        ASSERT_EQ(filter->InitializeFilter(communicator.Get(), bag.Get(), control.Get()), S_OK);
    }
    void TearDown() override {
        // The filter is released first, so its hold on the fakes ends before the token is closed
        // and the folder removed.
        filter.Reset();
        Runtime::Tokens::CloseUserToken(token);
        std::filesystem::remove_all(configDirectory);
    }

    ComPtr<FakeFixedPage> AddPage(const std::string& ticket = {}) {
        auto page = MakeFake<FakeFixedPage>();
        // The name is built from a single character, so it reads as a digit only for the first
        // nine pages.
        page->uri = u"/Documents/1/Pages/" + std::u16string(1, u'0' + static_cast<char16_t>(++pages)) + u".fpage";
        page->SetContent("<FixedPage/>");
        // An empty argument leaves the page with no ticket part of its own.
        if (!ticket.empty()) {
            auto ticketPart = MakeFake<FakePrintTicketPart>();
            ticketPart->SetContent(ticket);
            page->ticket = ComPtr<IPartPrintTicket>(ticketPart.Get());
        }
        // The page goes through IFixedPage before IUnknown, so the stored pointer is that
        // interface's.
        provider->parts.emplace_back(static_cast<IUnknown*>(static_cast<IFixedPage*>(page.Get())));
        return page;
    }
    void AddSequenceAndDocument() {
        provider->parts.emplace_back(static_cast<IFixedDocumentSequence*>(MakeFake<FakeSequencePart>().Get()));
        provider->parts.emplace_back(static_cast<IFixedDocument*>(MakeFake<FakeDocumentPart>().Get()));
    }
    // A printer like the built-in one that also offers 600 dots per inch,
    // so that a page ticket asking for it passes validation.
    void OfferSixHundredDpi() {
        // The folder name matches the printerName set below, which makes the filter use this
        // printer rather than the built-in one.
        const std::string folder = configDirectory + "/printers/Brindle Photo 600";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/capabilities.xml") << Capabilities(
            CapabilityFeature("PageMediaSize", MediaSizeOption("psk:NorthAmerica4x6", 101600, 152400)) +
            CapabilityFeature("PageOrientation", OrientationOption("Portrait")) +
            CapabilityFeature("PageResolution", ResolutionOption(300, 300) + ResolutionOption(600, 600)) +
            CopiesDefinition(1, 999, 1));
        std::ofstream(folder + "/ticket.xml") << DefaultTicket();
        bag->printerName = u"Brindle Photo 600";
    }
    // The pages in the output, from its trailer; -1 when it has none.
    long PagesWritten() const {
        const auto& bytes = output->bytes;
        // The count is the first four bytes of the eight-byte trailer; for an 8-byte output that
        // is bytes 0 to 3.
        return bytes.size() < 8 ? -1 : static_cast<long>(LittleEndian32(bytes, bytes.size() - 8));
    }
    // Tests read the first factory the registration recorded, which is the one the job used.
    FakeObjectModelFactory& ObjectModel() { return *FakeObjectModelRegistration::Made().at(0).Get(); }

    std::string configDirectory;
    ScopedEnvironment environment;
    HANDLE token = nullptr;
    int pages = 0;
    FakeObjectModelRegistration fakeObjectModel;
    ComPtr<FakeDocumentProvider> provider = MakeFake<FakeDocumentProvider>();
    ComPtr<FakeWriteStream> output = MakeFake<FakeWriteStream>();
    ComPtr<FakeCommunicator> communicator = MakeFake<FakeCommunicator>();
    ComPtr<BlankRasterization> rasterization = MakeFake<BlankRasterization>();
    ComPtr<FakeStreamFactory> defaultTicket = MakeFake<FakeStreamFactory>(DefaultTicket());
    ComPtr<FakePropertyBag> bag = MakeFake<FakePropertyBag>();
    ComPtr<FakeManagerControl> control = MakeFake<FakeManagerControl>();
    // Attach adopts the new object's initial reference rather than adding a second one.
    ComPtr<JPGRenderFilter> filter = ComPtr<JPGRenderFilter>::Attach(new JPGRenderFilter);
};

TEST_F(StartOperation, JobWithoutPartsIsFinishedAndClosed) {
    TraceCapture capture;
    EXPECT_EQ(filter->StartOperation(), S_OK);
    EXPECT_EQ(TraceCapture::Numbers(capture.Stop(), FilterEvents::messageGuid),
              (std::vector<int>{StartEntered, ApartmentEntered, ObjectModelFactory, OpcFactory, FirstPart, StartDone}));
    // With no parts the provider is asked once, and that call reports the end.
    EXPECT_EQ(provider->calls, 1);
    // The trailer alone: no pages.
    ASSERT_EQ(output->bytes.size(), 8u);
    EXPECT_EQ(PagesWritten(), 0);
    EXPECT_EQ(output->closes, 1);
    // The thread's apartment was left.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // CoInitializeEx returning S_OK rather than S_FALSE shows the filter left its apartment; this
    // call balances the test's own entry.
    CoUninitialize();
}

TEST_F(StartOperation, PartOfNoKnownKindIsPassedOver) {
    AddSequenceAndDocument();
    provider->parts.push_back(ComPtr<IUnknown>(MakeFake<FakePlainObject>().Get()));
    AddPage();
    EXPECT_EQ(filter->StartOperation(), S_OK);
    // Five calls: sequence, document, the plain object, the page, and the call that reports the
    // end.
    EXPECT_EQ(provider->calls, 5);
    EXPECT_EQ(PagesWritten(), 1);
    EXPECT_EQ(output->closes, 1);
}

TEST_F(StartOperation, PagesAreDrawnAt300DpiWhateverTheTicketAsks) {
    OfferSixHundredDpi();
    AddSequenceAndDocument();
    AddPage(Ticket(Resolution({"600", "600"})));
    TraceCapture capture;
    ASSERT_EQ(filter->StartOperation(), S_OK);
    const auto records = capture.Stop();
    // The ticket's 600 dpi is read and traced, yet the page is rasterized at 300 with a zero
    // target offset.
    EXPECT_EQ(DoubleArgument(records, FilterEvents::messageGuid, TicketResolution), 600.0);
    EXPECT_EQ(DoubleArgument(records, FilterEvents::messageGuid, RenderResolution), 300.0);
    EXPECT_EQ(DoubleArgument(records, FilterEvents::messageGuid, TargetX), 0.0);
    EXPECT_EQ(DoubleArgument(records, FilterEvents::messageGuid, TargetY), 0.0);
    EXPECT_EQ(PagesWritten(), 1);
}

TEST_F(StartOperation, SequenceDocumentAndThreePagesReachTicketsBuilderAndRendererInOrder) {
    AddSequenceAndDocument();
    AddPage();
    AddPage();
    AddPage();
    TraceCapture capture;
    ASSERT_EQ(filter->StartOperation(), S_OK);
    const auto records = capture.Stop();
    EXPECT_EQ(
        TraceCapture::Numbers(records, FilterEvents::messageGuid),
        (std::vector<int>{
            StartEntered,     ApartmentEntered, ObjectModelFactory, OpcFactory,        FirstPart, NextPart, NextPart,
            TicketResolution, RenderResolution, TargetXFromTicket,  TargetYFromTicket, TargetX,   TargetY,  NextPart,
            TicketResolution, RenderResolution, TargetXFromTicket,  TargetYFromTicket, TargetX,   TargetY,  NextPart,
            TicketResolution, RenderResolution, TargetXFromTicket,  TargetYFromTicket, TargetX,   TargetY,  NextPart,
            StartDone}));
    // Each page is built, then drawn, before the next part is fetched.
    const std::vector<int> built = TraceCapture::Numbers(records, PageEvents::messageGuid);
    // Page event number 13 appears once for each of the three pages.
    EXPECT_EQ(std::count(built.begin(), built.end(), 13), 3);
    EXPECT_EQ(ObjectModel().pages.size(), 3u);
    ASSERT_EQ(rasterization->pages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(rasterization->pages[i], static_cast<IXpsOMPage*>(ObjectModel().pages[i].Get()));
    EXPECT_EQ(ObjectModel().pages[2]->partName, "/Documents/1/Pages/3.fpage");
    EXPECT_EQ(PagesWritten(), 3);
    EXPECT_EQ(output->closes, 1);
    EXPECT_EQ(provider->calls, 6);
    // Each part is let go before the next is fetched.
    EXPECT_EQ(provider->heldAtCall, (std::vector<int>(6, 0)));
    // Nothing of the job is held on to: every part is given back.
    for (const auto& part : provider->parts) {
        // AddRef followed by Release returning 1 shows that the provider's list holds the last
        // reference left.
        part.Get()->AddRef();
        EXPECT_EQ(part.Get()->Release(), 1u);
    }
}

// A page that notes, when its markup is asked for, what the job holds
// against its memory budget.
class WatchedPage : public FakeFixedPage {
public:
    // Dereferenced unconditionally in GetStream, so it must be set before the page's markup is
    // requested.
    std::vector<std::uint64_t>* heldAtCopy = nullptr;
    HRESULT GetStream(IPrintReadStream** out) override {
        // Notes the job's held memory at the moment the markup is requested, before the page is
        // copied.
        heldAtCopy->push_back(Runtime::ProcessJobMemory().Held());
        return FakeFixedPage::GetStream(out);
    }
};

struct NamedPage {
    int part;                // the page part this name is of, by number
    bool landscape = false;  // a ticket that turns the medium: other settings
};

struct RepeatCase {
    const char* what;
    std::vector<NamedPage> names;
    std::vector<bool> drawn;  // for each name
};

// Lets gtest name each parameter by its description instead of dumping raw bytes.
void PrintTo(const RepeatCase& c, std::ostream* out) { *out << c.what; }

class StartOperationRepeat : public StartOperation, public testing::WithParamInterface<RepeatCase> {};

// The pipeline hands out a new part object for every name, as the
// package's does; a name that is the part just printed, with the same
// settings, is written from the kept image without its markup being read.
TEST_P(StartOperationRepeat, APageIsDrawnOnlyWhenItIsNotThePartJustPrintedWithTheSameSettings) {
    const RepeatCase& c = GetParam();
    AddSequenceAndDocument();
    std::vector<std::uint64_t> heldAtCopy;
    std::vector<ComPtr<WatchedPage>> named;
    for (const NamedPage& name : c.names) {
        auto page = MakeFake<WatchedPage>();
        page->heldAtCopy = &heldAtCopy;
        // Repeated numbers give equal names on distinct objects, so a repeat has to be recognised
        // by name and settings, not by pointer.
        page->uri = u"/Documents/1/Pages/" + std::u16string(1, u'0' + static_cast<char16_t>(name.part)) + u".fpage";
        page->SetContent("<FixedPage/>");
        if (name.landscape) {
            auto ticket = MakeFake<FakePrintTicketPart>();
            ticket->SetContent(Ticket(Orientation("Landscape")));
            page->ticket = ComPtr<IPartPrintTicket>(ticket.Get());
        }
        provider->parts.emplace_back(static_cast<IUnknown*>(static_cast<IFixedPage*>(page.Get())));
        named.push_back(page);
    }
    TraceCapture capture;
    ASSERT_EQ(filter->StartOperation(), S_OK);
    const auto records = capture.Stop();

    const auto drawnCount = static_cast<std::size_t>(std::count(c.drawn.begin(), c.drawn.end(), true));
    EXPECT_EQ(rasterization->pages.size(), drawnCount);
    // Every name writes a page, whether it was drawn or repeated from the kept image.
    EXPECT_EQ(PagesWritten(), static_cast<long>(c.names.size()));
    for (std::size_t i = 0; i < named.size(); ++i)
        EXPECT_EQ(named[i]->streamRequests, c.drawn[i] ? 1 : 0) << "name " << i + 1;
    const std::vector<int> events = TraceCapture::Numbers(records, FilterEvents::messageGuid);
    EXPECT_EQ(static_cast<std::size_t>(std::count(events.begin(), events.end(), PageWrittenAgain)),
              c.names.size() - drawnCount);
    // The kept image is let go before a page's markup is copied: each page
    // drawn starts from what the first one held, give or take a page
    // ticket's merge (a kilobyte), never with an image beside it.
    const auto& bytes = output->bytes;
    // The output ends with an 8-byte trailer preceded by 8 bytes per page plus 8 more. With 3
    // names and 200 bytes, table = 200 - 8 - 32 = 160, and the image size is the 32-bit value read
    // 16 bytes further on.
    const std::size_t table = bytes.size() - 8 - 8 * (c.names.size() + 1);
    const std::uint64_t imageBytes = LittleEndian32(bytes, table + 16);
    // A size above 4096 keeps the bound below meaningful, since it must exceed the kilobyte a
    // ticket merge may add.
    ASSERT_GT(imageBytes, 4096u);
    ASSERT_EQ(heldAtCopy.size(), drawnCount);
    // Each figure below the first plus one image shows that no kept image was still counted when a
    // page's markup was copied.
    for (std::uint64_t held : heldAtCopy) EXPECT_LT(held, heldAtCopy.front() + imageBytes);
}

// In the second case the third name is drawn again because page 2 was printed last, and the fourth
// repeats it. In the third case the landscape ticket differs from name 1, so only name 3 repeats.
INSTANTIATE_TEST_SUITE_P(
    Names, StartOperationRepeat,
    testing::Values(RepeatCase{"one part named three times", {{1}, {1}, {1}}, {true, false, false}},
                    RepeatCase{"a part named again after another", {{1}, {2}, {1}, {1}}, {true, true, true, false}},
                    RepeatCase{"the same part with other settings", {{1}, {1, true}, {1, true}}, {true, true, false}}));

TEST_F(StartOperation, TicketLevelsArriveInTheProvidersOrder) {
    AddSequenceAndDocument();
    AddPage();
    AddPage();
    TraceCapture capture;
    ASSERT_EQ(filter->StartOperation(), S_OK);
    const auto records = capture.Stop();
    // The entries of SetJobTicket, SetDocumentTicket and SetPageTicket, in
    // the order they came, each page's settings read before the next part.
    std::vector<int> entries;
    // Keeps only the entry events of the three ticket setters, preserving their order.
    for (int number : TraceCapture::Numbers(records, TicketEvents::messageGuid))
        if (number == TicketEvents::SetJobTicketEntered || number == TicketEvents::SetDocumentTicketEntered ||
            number == TicketEvents::SetPageTicketEntered)
            entries.push_back(number);
    EXPECT_EQ(entries, (std::vector<int>{TicketEvents::SetJobTicketEntered, TicketEvents::SetDocumentTicketEntered,
                                         TicketEvents::SetPageTicketEntered, TicketEvents::SetPageTicketEntered}));
}

TEST_F(StartOperation, WholeJobGivesAStreamThatInspectAccepts) {
    AddSequenceAndDocument();
    AddPage();
    AddPage();
    ASSERT_EQ(filter->StartOperation(), S_OK);
    const std::string path = configDirectory + "/job.out";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(output->bytes.data()),
                                                 static_cast<std::streamsize>(output->bytes.size()));
    // Runs the built program's inspect command on the saved stream; an exit status of 0 means it
    // accepted it.
    const ProgramResult inspected = RunProgram({std::string(BRINDLE_BINARY_DIR) + "/brindle", "inspect", path});
    EXPECT_EQ(inspected.exitStatus, 0) << inspected.output << inspected.error;
}

TEST_F(StartOperation, StopWhileTheSecondPageIsDrawnDropsItAndEndsTheJobNormally) {
    AddSequenceAndDocument();
    AddPage();
    AddPage();
    AddPage();
    int drawn = 0;
    // The second draw calls ShutdownOperation before the callback is asked, so that page's
    // Continue fails and its draw is cancelled.
    rasterization->rasterizer->beforeContinue = [&] {
        if (++drawn == 2) filter->ShutdownOperation();
    };
    EXPECT_EQ(filter->StartOperation(), S_OK);
    // Only the first page is written; the interrupted second is dropped, yet the trailer and close
    // still follow.
    EXPECT_EQ(PagesWritten(), 1);
    // One more part was fetched after the stop; the third page never drawn.
    EXPECT_EQ(provider->calls, 5);
    EXPECT_EQ(rasterization->pages.size(), 2u);
    EXPECT_EQ(output->closes, 1);
}

// A ticket part whose data, asked for by the merge, brings a stop request
// with it.
class StoppingTicketPart : public FakePrintTicketPart {
public:
    std::function<void()> onRead;
    HRESULT GetStream(IPrintReadStream** out) override {
        // The stop request is raised before the ticket's data is returned to the merge.
        if (onRead) onRead();
        return FakePrintTicketPart::GetStream(out);
    }
};

TEST_F(StartOperation, StopDuringAPageTicketMergeDrawsNothingMore) {
    AddSequenceAndDocument();
    const ComPtr<FakeFixedPage> page = AddPage();
    AddPage();
    auto ticket = MakeFake<StoppingTicketPart>();
    ticket->SetContent(Ticket(Copies("2")));
    // The stop arrives during the first page's ticket merge, before any page reaches the
    // rasterizer.
    ticket->onRead = [&] { filter->ShutdownOperation(); };
    page->ticket = ComPtr<IPartPrintTicket>(ticket.Get());
    EXPECT_EQ(filter->StartOperation(), S_OK);
    EXPECT_EQ(rasterization->pages.size(), 0u);
    EXPECT_EQ(PagesWritten(), 0);
    EXPECT_EQ(output->closes, 1);
}

TEST_F(StartOperation, StopBeforeTheStartRunsNoIteration) {
    AddSequenceAndDocument();
    AddPage();
    // A stop made before the start leaves the provider asked only once and the output holding just
    // the trailer.
    ASSERT_EQ(filter->ShutdownOperation(), S_OK);
    EXPECT_EQ(filter->StartOperation(), S_OK);
    EXPECT_EQ(provider->calls, 1);
    ASSERT_EQ(output->bytes.size(), 8u);
    EXPECT_EQ(PagesWritten(), 0);
    EXPECT_EQ(output->closes, 1);
}

// The thread enters a single-threaded apartment first, so the filter's own entry with another
// model fails with RPC_E_CHANGED_MODE. The job is refused before any part is fetched, yet the
// output is still closed.
TEST_F(StartOperation, ThreadInASingleThreadedApartmentOnlyClosesTheOutput) {
    AddPage();
    HRESULT started = S_OK;
    HRESULT reentered = E_FAIL;
    std::vector<int> events;
    std::thread pipeline([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        TraceCapture capture;
        started = filter->StartOperation();
        events = TraceCapture::Numbers(capture.Stop(), FilterEvents::messageGuid);
        // Still in its own apartment, entered once: one more entry is counted.
        reentered = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Two calls balance the thread's first entry and the S_FALSE re-entry; the filter's failed
        // entry needs none.
        CoUninitialize();
        CoUninitialize();
    });
    pipeline.join();
    EXPECT_EQ(started, RPC_E_CHANGED_MODE);
    EXPECT_EQ(reentered, S_FALSE);
    EXPECT_EQ(events, (std::vector<int>{StartEntered, ApartmentEntered, StartDone}));
    EXPECT_EQ(provider->calls, 0);
    EXPECT_TRUE(output->bytes.empty());
    EXPECT_EQ(output->closes, 1);
    EXPECT_TRUE(FakeObjectModelRegistration::Made().empty());
}

// The error the fake provider returns at the armed call.
constexpr HRESULT partFailure = MakeHresult(0x80070026);

struct FailureCase {
    const char* what;
    // Run on the fixture before StartOperation to add parts and arm a failure.
    void (*arrange)(StartOperation&);
    HRESULT expected;
    // The number of provider calls expected before the job stops.
    int fetched;
    int lastFilterEvent;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.what; }

class StartOperationFailure : public StartOperation, public testing::WithParamInterface<FailureCase> {};

TEST_P(StartOperationFailure, EndsTheJobWithoutFinishingOrClosing) {
    const FailureCase& c = GetParam();
    c.arrange(*this);
    TraceCapture capture;
    EXPECT_EQ(filter->StartOperation(), c.expected);
    const auto records = capture.Stop();
    const std::vector<int> events = TraceCapture::Numbers(records, FilterEvents::messageGuid);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), c.lastFilterEvent);
    EXPECT_EQ(provider->calls, c.fetched);
    // On every failure path the output is left unclosed.
    EXPECT_EQ(output->closes, 0);
    // Finish never ran: no page count was written.
    const std::vector<int> written = TraceCapture::Numbers(records, WriterEvents::messageGuid);
    EXPECT_EQ(std::count(written.begin(), written.end(), WriterEvents::PageCountWritten), 0);
    // The apartment was left on the failure path too.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
}

INSTANTIATE_TEST_SUITE_P(EachStep, StartOperationFailure,
                         testing::Values(FailureCase{"the first GetXpsPart",
                                                     [](StartOperation& t) {
                                                         t.provider->failure = partFailure;
                                                         // failAt counts provider calls from 1, so the very
                                                         // first fetch fails before any part is seen.
                                                         t.provider->failAt = 1;
                                                     },
                                                     partFailure, 1, FirstPartFailed},
                                         FailureCase{"GetXpsPart in the middle of the job",
                                                     [](StartOperation& t) {
                                                         t.AddSequenceAndDocument();
                                                         t.AddPage();
                                                         t.AddPage();
                                                         t.provider->failure = partFailure;
                                                         // The fourth call is the second page's fetch, after
                                                         // sequence, document and the first page.
                                                         t.provider->failAt = 4;
                                                     },
                                                     partFailure, 4, NextPartFailed},
                                         FailureCase{"the merge of the first page's ticket",
                                                     [](StartOperation& t) {
                                                         t.AddSequenceAndDocument();
                                                         // A page ticket that is not valid XML fails the
                                                         // merge with E_DELTA_PRINTTICKET_FORMAT after three
                                                         // fetches.
                                                         t.AddPage("<not a ticket");
                                                         t.AddPage();
                                                     },
                                                     E_DELTA_PRINTTICKET_FORMAT, 3, NextPart},
                                         FailureCase{
                                             "the assembly of the first page",
                                             [](StartOperation& t) {
                                                 // Makes the fake object model's CreatePageFromStream
                                                 // return this HRESULT; the last filter event is then
                                                 // TargetY, traced before the page is built.
                                                 FakeObjectModelRegistration::Failures()["CreatePageFromStream"] =
                                                     MakeHresult(0x80520A01);
                                                 t.AddSequenceAndDocument();
                                                 t.AddPage();
                                                 t.AddPage();
                                             },
                                             MakeHresult(0x80520A01), 3, TargetY}));

// The pipeline starts a filter only after connecting it; one that was
// never connected has no job to run and refuses instead of failing on an
// absent reader or writer.
TEST(StartOperationUnconnected, RefusesWithUnexpected) {
    ComPtr<JPGRenderFilter> filter = ComPtr<JPGRenderFilter>::Attach(new JPGRenderFilter);
    // InitializeFilter was never called on this filter.
    EXPECT_EQ(filter->StartOperation(), E_UNEXPECTED);
}

}  // namespace
}  // namespace Brindle

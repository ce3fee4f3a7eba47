/*
 * Checks JPGRenderFilter against the FakePipeline fakes in four areas. Each filter must stay
 * counted in ModuleObjects for its whole life, through the release of its members.
 * InitializeFilter must refuse null arguments, get a reader and a writer from the communicator,
 * and keep references to those two only. Each failure must carry its own status and trace event.
 * Shutdown must make the liveness object refuse to continue. Trace events are compared as ordered
 * lists of numbers under FilterEvents::messageGuid, captured only after the filter exists, so its
 * construction event is never among them.
 */
#include <gtest/gtest.h>

#include "host/JPGRenderFilter.h"
#include "host/Module.h"
#include "host/FilterEvents.h"
#include "support/FakePipeline.h"
#include "support/TraceCapture.h"

namespace Brindle {
namespace {

using namespace Testing;
using Testing::TraceCapture;

// Attach adopts the reference that new returns, so resetting this one ComPtr destroys the filter,
// as the counting tests check.
ComPtr<JPGRenderFilter> MakeFilter() { return ComPtr<JPGRenderFilter>::Attach(new JPGRenderFilter); }

TEST(Filter, CountsItselfInTheModuleForItsLife) {
    const LONG before = ModuleObjects::Count();
    ComPtr<JPGRenderFilter> filter = MakeFilter();
    EXPECT_EQ(ModuleObjects::Count(), before + 1);
    filter.Reset();
    EXPECT_EQ(ModuleObjects::Count(), before);
}

// An output stream that notes the module's count when it goes.
class WatchedWriteStream : public FakeWriteStream {
public:
    explicit WatchedWriteStream(LONG* countAtDestruction) : countAtDestruction(countAtDestruction) {}
    // The count seen here shows whether the filter was still counted while this member was being
    // released.
    ~WatchedWriteStream() override { *countAtDestruction = ModuleObjects::Count(); }

private:
    LONG* countAtDestruction;
};

// The module may be unloaded once the count is 0, so the filter is counted
// until the last of its members has been released.
TEST(Filter, StaysCountedWhileItsMembersAreReleased) {
    const LONG before = ModuleObjects::Count();
    LONG countAtDestruction = -1;
    FakePipeline pipeline;
    pipeline.communicator->writer =
        ComPtr<IUnknown>::Attach(static_cast<IPrintWriteStream*>(new WatchedWriteStream(&countAtDestruction)));
    ComPtr<JPGRenderFilter> filter = MakeFilter();
    ASSERT_EQ(filter->InitializeFilter(pipeline.communicator.Get(), pipeline.propertyBag.Get(),
                                       pipeline.managerControl.Get()),
              S_OK);
    // From here the filter holds the only references to the stream, so the stream is destroyed
    // inside the filter's destruction.
    pipeline.communicator->writer.Reset();  // the filter holds the last references
    filter.Reset();
    // before + 1 means the filter was still counted when its last member went, and the next check
    // shows it was uncounted afterwards.
    EXPECT_EQ(countAtDestruction, before + 1);
    EXPECT_EQ(ModuleObjects::Count(), before);
}

TEST(Filter, InitializeWithANullArgumentStoresAndRequestsNothing) {
    // missing picks which single argument is null in turn: the communicator, then the bag, then
    // the manager control.
    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        FakePipeline pipeline;
        ComPtr<JPGRenderFilter> filter = MakeFilter();
        TraceCapture capture;
        EXPECT_EQ(filter->InitializeFilter(missing == 0 ? nullptr : pipeline.communicator.Get(),
                                           missing == 1 ? nullptr : pipeline.propertyBag.Get(),
                                           missing == 2 ? nullptr : pipeline.managerControl.Get()),
                  E_POINTER);
        EXPECT_EQ(pipeline.communicator->readerRequests, 0);
        EXPECT_EQ(pipeline.communicator->writerRequests, 0);
        // Only 12 and 13 appear, and the request counts stay 0: a null argument stops the filter
        // before it asks the communicator for anything.
        EXPECT_EQ(TraceCapture::Numbers(capture.Stop(), FilterEvents::messageGuid), (std::vector<int>{12, 13}));
    }
}

TEST(Filter, InitializeConnectsReaderWriterAndBag) {
    FakePipeline pipeline;
    ComPtr<JPGRenderFilter> filter = MakeFilter();
    TraceCapture capture;
    ASSERT_EQ(filter->InitializeFilter(pipeline.communicator.Get(), pipeline.propertyBag.Get(),
                                       pipeline.managerControl.Get()),
              S_OK);
    EXPECT_EQ(TraceCapture::Numbers(capture.Stop(), FilterEvents::messageGuid), (std::vector<int>{12, 14, 19}));
    // The filter holds references to the reader and writer, none to the bag
    // or the manager control.
    EXPECT_GT(pipeline.provider->References(), 2);
    EXPECT_GT(pipeline.output->References(), 2);
    EXPECT_EQ(pipeline.propertyBag->References(), 1);
    EXPECT_EQ(pipeline.managerControl->References(), 1);
    filter.Reset();
    pipeline.communicator->reader.Reset();
    pipeline.communicator->writer.Reset();
    EXPECT_EQ(pipeline.provider->References(), 1);
    EXPECT_EQ(pipeline.output->References(), 1);
}

TEST(Filter, InitializeFailuresReturnTheStatusAndKeepWhatWasStored) {
    // A failure status the communicator returns in place of a reader or writer.
    const HRESULT refused = MakeHresult(0x80070005);
    struct Case {
        const char* what;
        HRESULT readerFailure;
        HRESULT writerFailure;
        bool plainReader;
        bool plainWriter;
        HRESULT expected;
        bool readerKept;
        bool writerKept;
        int failureEvent;
    } cases[] = {
        {"reader refused", refused, S_OK, false, false, refused, false, false, 15},
        {"writer refused", S_OK, refused, false, false, refused, true, false, 16},
        {"reader is no document provider", S_OK, S_OK, true, false, E_NOINTERFACE, true, true, 17},
        {"writer is no write stream", S_OK, S_OK, false, true, E_NOINTERFACE, true, true, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePipeline pipeline;
        ComPtr<FakePlainObject> plain = MakeFake<FakePlainObject>();
        if (c.plainReader) pipeline.communicator->reader = ComPtr<IUnknown>(plain.Get());
        if (c.plainWriter) pipeline.communicator->writer = ComPtr<IUnknown>(plain.Get());
        pipeline.communicator->readerFailure = c.readerFailure;
        pipeline.communicator->writerFailure = c.writerFailure;
        // Counts are taken before the filter exists, so any rise afterward belongs to the filter
        // alone.
        const LONG readerBefore = c.plainReader ? plain->References() : pipeline.provider->References();
        const LONG writerBefore = c.plainWriter ? plain->References() : pipeline.output->References();

        ComPtr<JPGRenderFilter> filter = MakeFilter();
        TraceCapture capture;
        EXPECT_EQ(filter->InitializeFilter(pipeline.communicator.Get(), pipeline.propertyBag.Get(),
                                           pipeline.managerControl.Get()),
                  c.expected);
        EXPECT_EQ(TraceCapture::Numbers(capture.Stop(), FilterEvents::messageGuid),
                  (std::vector<int>{12, 14, c.failureEvent}));
        const LONG readerNow = c.plainReader ? plain->References() : pipeline.provider->References();
        const LONG writerNow = c.plainWriter ? plain->References() : pipeline.output->References();
        EXPECT_EQ(readerNow > readerBefore, c.readerKept);
        EXPECT_EQ(writerNow > writerBefore, c.writerKept);
        filter.Reset();
        // Destroying the filter must give back whatever it kept of the reader, failure or not.
        EXPECT_EQ(c.plainReader ? plain->References() : pipeline.provider->References(), readerBefore);
    }
}

TEST(Filter, ShutdownMakesTheLivenessRefuseToContinue) {
    auto liveness = ComPtr<JPGRenderFilterLiveness>::Attach(new JPGRenderFilterLiveness);
    EXPECT_EQ(liveness->Continue(), S_OK);
    // Stop can be called twice; Continue returns the same failure status after each call.
    liveness->Stop();
    EXPECT_EQ(liveness->Continue(), MakeHresult(0x8007003F));
    liveness->Stop();
    EXPECT_EQ(liveness->Continue(), MakeHresult(0x8007003F));

    ComPtr<JPGRenderFilter> filter = MakeFilter();
    TraceCapture capture;
    EXPECT_EQ(filter->ShutdownOperation(), S_OK);
    EXPECT_EQ(filter->ShutdownOperation(), S_OK);
    filter.Reset();
    // One 20 for each shutdown call and 11 at destruction; there is no construction event because
    // capture began after MakeFilter.
    EXPECT_EQ(TraceCapture::Numbers(capture.Stop(), FilterEvents::messageGuid), (std::vector<int>{20, 20, 11}));
}

}  // namespace
}  // namespace Brindle

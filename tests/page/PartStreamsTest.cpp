/*
 * Tests CopyToMemoryStream and CopyPartToMemoryStream against fake part streams. The checks cover
 * the sizes each read asks for, the length and position of the memory copy, the page trace events
 * in order, the status thrown on each failure and the debug-mode dump file. CopyStatus turns a
 * thrown ComError into its HRESULT so that table-driven cases compare a single value. Length and
 * Position read the copy back through IStream. Events are captured by a TraceCapture between its
 * construction and Stop, then filtered by PageEvents::messageGuid.
 */
#include <gtest/gtest.h>

#include "page/PageEvents.h"
#include "page/PartStreams.h"
#include "page/PageTesting.h"

#include <cstring>
#include <memory>
#include "host/ComError.h"
#include "support/FakeObjectModel.h"
#include "support/FakeParts.h"
#include "support/TraceCapture.h"

namespace Brindle {
namespace {

using namespace Testing;

// Only ComError is turned into a status; any other exception still leaves the test. The copy is
// handed out only when the caller asks for it.
HRESULT CopyStatus(IPrintReadStream* source, ComPtr<IStream>* copy = nullptr) {
    try {
        ComPtr<IStream> made = CopyToMemoryStream(source);
        if (copy) *copy = made;
        return S_OK;
    } catch (const ComError& error) {
        return error.status;
    }
}

ULONG64 Length(IStream* stream) {
    STATSTG stat{};
    // STATFLAG_NONAME keeps Stat from allocating a name that the caller would then have to free.
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    return stat.cbSize.QuadPart;
}

ULONG64 Position(IStream* stream) {
    ULARGE_INTEGER position{};
    // A seek of zero from the current place reports the position without moving it.
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &position), S_OK);
    return position.QuadPart;
}

TEST(PartStreams, ReadsASourceDeliveredInPiecesIntoConsecutivePlaces) {
    struct Case {
        const char* what;
        ULONG piece;
        bool endWithLastPiece;
        // The length each read call requested, in call order, as recorded by the fake.
        std::vector<ULONG> asked;
    } cases[] = {
        {"all at once, end reported with it", 100, true, {10}},
        {"in pieces of four", 4, true, {10, 6, 2}},
        {"in pieces of four, no end reported: the full block ends the copy", 4, false, {10, 6, 2}},
        {"one byte at a time", 1, true, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    // With pieces of four, each read asks for what is still missing. It asks for 10, then 6 after
    // 4 bytes have landed, then 2 after 8. So every piece is placed right after the one before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = MakeFake<FakePartStream>(Bytes("0123456789"));
        source->piece = c.piece;
        source->endWithLastPiece = c.endWithLastPiece;
        ComPtr<IStream> copy;
        ASSERT_EQ(CopyStatus(source.Get(), std::addressof(copy)), S_OK);
        EXPECT_EQ(source->asked, c.asked);
        // The copy is handed back rewound to its start.
        EXPECT_EQ(Position(copy.Get()), 0u);
        EXPECT_EQ(Length(copy.Get()), 10u);
        EXPECT_EQ(StreamText(copy.Get()), "0123456789");
    }
}

TEST(PartStreams, ASourceThatNeverEndsIsReadUntilTheBlockIsFull) {
    auto source = MakeFake<FakePartStream>(Bytes("0123456789"));
    source->piece = 4;
    source->neverEnds = true;
    ComPtr<IStream> copy;
    ASSERT_EQ(CopyStatus(source.Get(), std::addressof(copy)), S_OK);
    // The copy stops once the 10 measured bytes are filled, even though the source never reports
    // its end.
    EXPECT_EQ(source->asked, (std::vector<ULONG>{10, 6, 2}));
    EXPECT_EQ(StreamText(copy.Get()), "0123456789");
}

// The copy keeps the measured length; what the source never delivered
// reads as zeros rather than as whatever the memory held.
TEST(PartStreams, ASourceThatEndsEarlyLeavesZerosAfterItsBytes) {
    for (const bool endWithLastPiece : {true, false}) {
        SCOPED_TRACE(endWithLastPiece);
        auto source = MakeFake<FakePartStream>(Bytes("abc"));
        // The length comes from the measured size, here 10, not from the 3 bytes that are actually
        // delivered.
        source->reportedLength = 10;
        source->endWithLastPiece = endWithLastPiece;
        ComPtr<IStream> copy;
        ASSERT_EQ(CopyStatus(source.Get(), std::addressof(copy)), S_OK);
        // Without an end reported, a second read asks for the 7 missing bytes, and the copy stops
        // after it.
        EXPECT_EQ(source->asked, endWithLastPiece ? (std::vector<ULONG>{10}) : (std::vector<ULONG>{10, 7}));
        EXPECT_EQ(Length(copy.Get()), 10u);
        EXPECT_EQ(StreamText(copy.Get()), std::string("abc") + std::string(7, '\0'));
    }
}

TEST(PartStreams, TracesEveryStepOfASuccessfulCopy) {
    // Debug mode is pinned off so that the sequence does not depend on the global flag's current
    // value.
    DebugModeScope debugOff(0);
    auto source = MakeFake<FakePartStream>(Bytes("abc"));
    TraceCapture capture;
    ASSERT_EQ(CopyStatus(source.Get()), S_OK);
    const auto records = capture.Stop();
    // These eight numbers, in this order, are the full event trail of a copy that succeeds.
    EXPECT_EQ(TraceCapture::Numbers(records, PageEvents::messageGuid),
              (std::vector<int>{54, 55, 57, 59, 62, 64, 66, 67}));
}

TEST(PartStreams, EmptyPartGivesAnEmptyStreamAfterOneReadOfNothing) {
    ScratchDrive drive;
    DebugModeScope debugOn(1);
    auto source = MakeFake<FakePartStream>();
    ComPtr<IStream> copy;
    ASSERT_EQ(CopyStatus(source.Get(), std::addressof(copy)), S_OK);
    // An empty part still gets exactly one read, asking for 0 bytes.
    EXPECT_EQ(source->asked, (std::vector<ULONG>{0}));
    EXPECT_EQ(Length(copy.Get()), 0u);
    // In debug mode even an empty copy writes its dump, as an empty file.
    EXPECT_TRUE(drive.DumpExists());
    EXPECT_EQ(drive.Dump(), "");
}

// The narrowing is the last step before the source is rewound and the
// block allocated: a source that fails its rewind shows that the largest
// length passed, without four gigabytes being allocated.
TEST(PartStreams, LengthsAreLimitedTo32BitsBeforeAnyAllocation) {
    // The same refusal is set on every case. Only a length that passes the narrowing reaches the
    // rewind and shows this status.
    constexpr HRESULT rewindRefused = MakeHresult(0x80070021);
    struct Case {
        ULONG64 length;
        HRESULT expected;
        std::vector<int> events;
    } cases[] = {
        {0xFFFFFFFFull, rewindRefused, {54, 55, 57, 59, 60}},
        {0x100000000ull, MakeHresult(0x80070216), {54, 55, 57, 58}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        auto source = MakeFake<FakePartStream>();
        source->reportedLength = c.length;
        source->seekStartFailure = rewindRefused;
        TraceCapture capture;
        EXPECT_EQ(CopyStatus(source.Get()), c.expected);
        const auto records = capture.Stop();
        EXPECT_EQ(TraceCapture::Numbers(records, PageEvents::messageGuid), c.events);
        // In neither case does any read take place.
        EXPECT_TRUE(source->asked.empty());
        const auto* narrowed = TraceCapture::Find(records, PageEvents::messageGuid, 57);
        ASSERT_NE(narrowed, nullptr);
        HRESULT traced = 0;
        // The first argument of event 57 holds the narrowing status as a 4-byte HRESULT. It is
        // S_OK for the length that fits.
        std::memcpy(&traced, narrowed->arguments.at(0).data(), 4);
        EXPECT_EQ(traced, c.length > 0xFFFFFFFFull ? MakeHresult(0x80070216) : S_OK);
    }
}

TEST(PartStreams, FailuresThrowTheStatusAfterTheirEvent) {
    const HRESULT failure = MakeHresult(0x80070015);
    struct Case {
        const char* what;
        // A member pointer picks which fake operation fails, so one loop covers all three
        // failures.
        HRESULT FakePartStream::*field;
        std::vector<int> events;
    } cases[] = {
        {"seeking to the end", &FakePartStream::seekEndFailure, {54, 55, 56}},
        {"seeking to the start", &FakePartStream::seekStartFailure, {54, 55, 57, 59, 60}},
        {"reading", &FakePartStream::readFailure, {54, 55, 57, 59, 61}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = MakeFake<FakePartStream>(Bytes("data"));
        (*source).*c.field = failure;
        TraceCapture capture;
        // The status thrown is exactly the one the source failed with, and the event list ends
        // with that step's own failure event.
        EXPECT_EQ(CopyStatus(source.Get()), failure);
        EXPECT_EQ(TraceCapture::Numbers(capture.Stop(), PageEvents::messageGuid), c.events);
        // After the throw, only the test's reference to the source is left.
        EXPECT_EQ(source->References(), 1);
    }
}

TEST(PartStreams, PartCopyReleasesThePartStreamAndReportsItsFailure) {
    auto part = MakeFake<FakeImagePart>();
    part->SetContent("image bytes");
    ComPtr<IStream> copy = CopyPartToMemoryStream(part.Get());
    EXPECT_EQ(StreamText(copy.Get()), "image bytes");
    // The part's stream is back to the single reference held by the fake part, so the copy
    // released what it obtained.
    EXPECT_EQ(part->stream->References(), 1);

    part->streamFailure = MakeHresult(0x80070005);
    TraceCapture capture;
    try {
        CopyPartToMemoryStream(part.Get());
        ADD_FAILURE() << "no failure";
    } catch (const ComError& error) {
        EXPECT_EQ(error.status, MakeHresult(0x80070005));
    }
    // When the part's stream cannot be obtained, event 53 is the only event traced and no copy
    // step runs.
    EXPECT_EQ(TraceCapture::Numbers(capture.Stop(), PageEvents::messageGuid), (std::vector<int>{53}));
}

// With debug mode off, no dump is written. With it on, each copy replaces the dump. The shorter
// second copy shows that the file is rewritten from empty rather than overwritten in place.
TEST(PartStreams, DumpFileHoldsOnlyTheLatestCopyAndOnlyInDebugMode) {
    ScratchDrive drive;
    {
        DebugModeScope debugOff(0);
        ASSERT_EQ(CopyStatus(MakeFake<FakePartStream>(Bytes("not dumped")).Get()), S_OK);
        EXPECT_FALSE(drive.DumpExists());
    }
    DebugModeScope debugOn(1);
    ASSERT_EQ(CopyStatus(MakeFake<FakePartStream>(Bytes("the first, longer copy")).Get()), S_OK);
    EXPECT_EQ(drive.Dump(), "the first, longer copy");
    ASSERT_EQ(CopyStatus(MakeFake<FakePartStream>(Bytes("second")).Get()), S_OK);
    EXPECT_EQ(drive.Dump(), "second");
}

TEST(PartStreams, CopySucceedsWhenTheDumpFolderIsMissing) {
    // Passing false leaves out windows/temp, so the dump has nowhere to go.
    ScratchDrive drive(false);
    DebugModeScope debugOn(1);
    ComPtr<IStream> copy;
    ASSERT_EQ(CopyStatus(MakeFake<FakePartStream>(Bytes("kept")).Get(), std::addressof(copy)), S_OK);
    EXPECT_EQ(StreamText(copy.Get()), "kept");
    // The failed dump does not touch the copy or its status.
    EXPECT_FALSE(drive.DumpExists());
}

}  // namespace
}  // namespace Brindle

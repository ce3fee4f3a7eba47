/*
 * Tests TraceEvents, which sends trace records and answers the tracing control callback. Emit
 * sends a record under a message GUID and number, carrying each argument as raw bytes.
 * TraceCapture starts a session that enables the provider with given flags and level, then
 * collects what is sent until Stop. IsEnabled follows bit zero of those flags; ending the session,
 * a disable request or CleanUp clears the shared control record, and SetUp registers again.
 */
#include <gtest/gtest.h>

#include "host/TraceEvents.h"
#include "runtime/tracing/TraceSession.h"
#include "support/TraceCapture.h"

namespace Brindle {
namespace {

using Testing::TraceCapture;
using Bytes = std::vector<std::uint8_t>;

// An arbitrary message GUID used only here to pick these tests' records out from others.
const GUID testGuid{0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};

template <class T>
Bytes BytesOf(const T& value) {
    // Copies the value's bytes in native order, giving the form an argument is expected to travel
    // in.
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

TEST(TraceEvents, EveryArgumentKindTravelsAsItsBytes) {
    TraceCapture capture;
    TraceEvents::Emit(testGuid, 10);
    // The HRESULT travels as four little-endian bytes: 0x80070057 arrives as 57 00 07 80.
    TraceEvents::Emit(testGuid, 11, MakeHresult(0x80070057));
    // The float argument is expected as the eight bytes of the double 300.0, so floats are widened
    // before sending.
    TraceEvents::Emit(testGuid, 12, 300.0f);
    TraceEvents::Emit(testGuid, 13, std::uint64_t{0x0102030405060708});
    TraceEvents::Emit(testGuid, 14, 384.0, 576.0);
    // Narrow strings include their terminator; a null pointer is sent as the text NULL.
    TraceEvents::Emit(testGuid, 15, "Photo");
    // Wide strings travel as two bytes per unit plus a two-byte terminator, so the character 0xF6
    // arrives as F6 00.
    TraceEvents::Emit(testGuid, 16, u"Ph\u00f6to");
    TraceEvents::Emit(testGuid, 17, static_cast<const char*>(nullptr));
    TraceEvents::Emit(testGuid, 18, static_cast<const char16_t*>(nullptr));
    const auto records = capture.Stop();

    const std::vector<Bytes> expected[] = {
        {},
        {{0x57, 0x00, 0x07, 0x80}},
        {BytesOf(300.0)},
        {{8, 7, 6, 5, 4, 3, 2, 1}},
        {BytesOf(384.0), BytesOf(576.0)},
        {{'P', 'h', 'o', 't', 'o', 0}},
        {{'P', 0, 'h', 0, 0xF6, 0, 't', 0, 'o', 0, 0, 0}},
        {{'N', 'U', 'L', 'L', 0}},
        {{'N', 0, 'U', 0, 'L', 0, 'L', 0, 0, 0}},
    };
    std::vector<const Tracing::TraceRecord*> sent;
    for (const auto& record : records)
        if (record.messageGuid == testGuid) sent.push_back(&record);
    ASSERT_EQ(sent.size(), std::size(expected));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i]->messageNumber, 10 + i);
        EXPECT_EQ(sent[i]->arguments, expected[i]);
        // Every record carries the same message flags, whatever its argument kind.
        EXPECT_EQ(sent[i]->messageFlags, 0x2Bu);
    }
}

TEST(TraceEvents, OnlyFlagBitZeroEnablesAndEndingTheSessionDisables) {
    {
        // Flags 0x6 lack bit zero, so sending stays off even though the level of 5 is stored.
        TraceCapture capture(/*flags=*/0x6, /*level=*/5);
        EXPECT_FALSE(TraceEvents::IsEnabled());
        EXPECT_EQ(TraceEvents::record.enableLevel.load(), 5);
        TraceEvents::Emit(testGuid, 10);
        EXPECT_TRUE(TraceCapture::Numbers(capture.Stop(), testGuid).empty());
    }
    {
        TraceCapture capture(/*flags=*/1, /*level=*/0);
        EXPECT_TRUE(TraceEvents::IsEnabled());
        // Enabling stores a non-zero logger handle.
        EXPECT_NE(TraceEvents::record.loggerHandle.load(), 0u);
        capture.Stop();
    }
    // Destroying the capture ended the session, which reset the handle, flags and level to zero.
    EXPECT_FALSE(TraceEvents::IsEnabled());
    EXPECT_EQ(TraceEvents::record.loggerHandle.load(), 0u);
    EXPECT_EQ(TraceEvents::record.enableFlags.load(), 0u);
    EXPECT_EQ(TraceEvents::record.enableLevel.load(), 0);
}

TEST(TraceEvents, OtherRequestCodesAreRefusedAndChangeNothing) {
    TraceEvents::ControlRecord control;
    control.loggerHandle = 77;
    control.enableFlags = 1;
    control.enableLevel = 3;
    // Each code other than the enable and disable requests is refused with the buffer size set to
    // 0, leaving the record as it was.
    for (ULONG code : {0u, 1u, 3u, 6u, 42u}) {
        ULONG bufferSize = 123;
        EXPECT_EQ(TraceEvents::ControlCallback(code, &control, &bufferSize, nullptr), ULONG(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(bufferSize, 0u);
    }
    EXPECT_EQ(control.loggerHandle.load(), 77u);
    EXPECT_EQ(control.enableFlags.load(), 1u);
    EXPECT_EQ(control.enableLevel.load(), 3);

    ULONG bufferSize = 123;
    // A disable request succeeds and clears the logger handle and flags.
    EXPECT_EQ(TraceEvents::ControlCallback(WMI_DISABLE_EVENTS, &control, &bufferSize, nullptr), ULONG(ERROR_SUCCESS));
    EXPECT_EQ(bufferSize, 0u);
    EXPECT_EQ(control.loggerHandle.load(), 0u);
    EXPECT_EQ(control.enableFlags.load(), 0u);
}

TEST(TraceEvents, NothingIsSentBeforeSetUpOrAfterCleanUp) {
    TraceCapture capture;
    // CleanUp inside a running session turns sending off, so event 10 is lost.
    TraceEvents::CleanUp();
    EXPECT_FALSE(TraceEvents::IsEnabled());
    TraceEvents::Emit(testGuid, 10);
    // Setting up again registers anew, and the running session enables it.
    TraceEvents::SetUp();
    EXPECT_TRUE(TraceEvents::IsEnabled());
    TraceEvents::Emit(testGuid, 11);
    // Only event 11, sent after SetUp, reached the session.
    EXPECT_EQ(TraceCapture::Numbers(capture.Stop(), testGuid), std::vector<int>{11});
}

}  // namespace
}  // namespace Brindle

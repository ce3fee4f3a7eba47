// The trace file: what a session writes reads back field for field, and a
// reader stops where a file is cut short or damaged, saying where.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "support/TraceTesting.h"
#include "runtime/tracing/TraceFile.h"
#include "runtime/tracing/TraceSession.h"

namespace Brindle::Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Tracing::TraceFileReader;
using Tracing::TraceRecord;

// All records in these tests use this GUID, and each is compared back after reading.
constexpr GUID messageGuid{0x2F3E4D5C, 0x6B7A, 0x4988, {0x97, 0xA6, 0xB5, 0xC4, 0xD3, 0xE2, 0xF1, 0x00}};

// Copies length raw bytes starting at data; used for values, arrays and strings alike.
Bytes BytesOf(const void* data, std::size_t length) {
    const auto* first = static_cast<const std::uint8_t*>(data);
    return Bytes(first, first + length);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    // trunc drops earlier contents, so each damaged copy stands alone on disk under the same path.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What a reader produced: the records before it stopped, and its error text, which is empty when
// the file was read to its end.
struct Reading {
    std::vector<TraceRecord> records;
    std::string error;
};

// A failed Open returns no records and the open error. Otherwise Next is called until it returns
// false, and the error text then tells a clean end from a break.
Reading ReadAll(const std::string& path) {
    TraceFileReader reader;
    Reading reading;
    if (!reader.Open(path)) {
        reading.error = reader.Error();
        return reading;
    }
    TraceRecord record;
    while (reader.Next(record)) reading.records.push_back(record);
    reading.error = reader.Error();
    return reading;
}

// Wall-clock nanoseconds since the epoch, the scale on which record timestamps are bounded below.
std::uint64_t NowNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Sends one message with up to two arguments on the session's logger.
ULONG Send(TRACEHANDLE logger, USHORT number, const std::vector<Bytes>& arguments) {
    // A null address would end the list, so an empty argument points anywhere.
    const auto address = [](const Bytes& argument) -> const void* {
        return argument.empty() ? static_cast<const void*>("") : argument.data();
    };
    // Any argument beyond the second is not sent.
    switch (arguments.size()) {
    case 0:
        return TraceMessage(logger, filterMessageFlags, &messageGuid, number, nullptr);
    case 1:
        return TraceMessage(logger, filterMessageFlags, &messageGuid, number, address(arguments[0]),
                            arguments[0].size(), nullptr);
    default:
        return TraceMessage(logger, filterMessageFlags, &messageGuid, number, address(arguments[0]),
                            arguments[0].size(), address(arguments[1]), arguments[1].size(), nullptr);
    }
}

// Every argument must come back byte for byte, including the empty one, which keeps its place as a
// zero-length argument, and the 5000-byte one. width is a float widened to double, so its 8 bytes
// are those of the widened value.
TEST(TraceFile, RecordsReadBackAsTheyWereSent) {
    const std::int32_t status = static_cast<std::int32_t>(0x80070490);
    const double width = 793.7008f;
    const double height = 1122.5197f;
    const std::uint64_t length = 0x1122334455667788u;
    const char ansi[] = "Photo Printer";
    const char16_t wide[] = u"/Documents/1/Pages/1.fpage";
    // Every argument shape that the filter sends: none, 32-bit, double,
    // 64-bit, two doubles, both kinds of text, and an empty and a long one.
    const std::vector<std::vector<Bytes>> messages = {
        {},
        {BytesOf(&status, 4)},
        {BytesOf(&width, 8)},
        {BytesOf(&length, 8)},
        {BytesOf(&width, 8), BytesOf(&height, 8)},
        {BytesOf(ansi, sizeof ansi)},
        {BytesOf(wide, sizeof wide)},
        {Bytes{}},
        {Bytes(5000, 0xA5)},
    };

    TemporaryFolder folder;
    RecordingProvider provider;
    // before and after bracket the whole session, so every timestamp must fall between them.
    const std::uint64_t before = NowNanoseconds();
    ASSERT_FALSE(Tracing::StartSession(folder.File("trace")).Failed());
    for (std::size_t i = 0; i < messages.size(); ++i)
        ASSERT_EQ(Send(provider.Logger(), static_cast<USHORT>(10 + i), messages[i]), success);
    Tracing::StopSession();
    const std::uint64_t after = NowNanoseconds();

    const Reading reading = ReadAll(folder.File("trace"));
    EXPECT_EQ(reading.error, "");
    ASSERT_EQ(reading.records.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const TraceRecord& record = reading.records[i];
        // A fresh session numbers its records from 1 in sending order.
        EXPECT_EQ(record.sequence, i + 1);
        EXPECT_GE(record.timestamp, before);
        EXPECT_LE(record.timestamp, after);
        EXPECT_EQ(record.processId, static_cast<std::uint32_t>(::getpid()));
        // All messages are sent from this thread, so each record must carry this process id and
        // this kernel thread id.
        EXPECT_EQ(record.threadId, static_cast<std::uint32_t>(::syscall(SYS_gettid)));
        EXPECT_TRUE(record.messageGuid == messageGuid);
        EXPECT_EQ(record.messageNumber, 10 + i);
        EXPECT_EQ(record.messageFlags, filterMessageFlags);
        EXPECT_EQ(record.arguments, messages[i]) << "message " << i;
    }
}

// Three records each carry one 4-byte argument. Every damaged copy leaves the first record intact
// and breaks the second, so the reader must return exactly one record and report the second
// record's starting byte.
TEST(TraceFile, ReaderStopsWhereTheFileBreaksAndSaysAtWhichByte) {
    TemporaryFolder folder;
    RecordingProvider provider;
    const std::string path = folder.File("trace");
    ASSERT_FALSE(Tracing::StartSession(path).Failed());
    const std::uint32_t value = 7;
    for (USHORT number = 10; number < 13; ++number)
        ASSERT_EQ(Send(provider.Logger(), number, {BytesOf(&value, 4)}), success);
    Tracing::StopSession();
    const Bytes whole = ReadFile(path);
    // The second record starts after the header and the first record.
    const std::size_t second = Tracing::traceFileHeaderLength + whole[Tracing::traceFileHeaderLength + 4];
    const std::string where = "byte " + std::to_string(second) + ":";

    const struct {
        const char* fault;
        std::size_t keep;         // bytes kept of the file
        std::size_t at;           // where a byte is changed ...
        std::uint8_t value;       // ... to this
        const char* reason;
    } cases[] = {
        {"cut inside a record", second + 20, 0, 0, "cut short"},
        {"cut inside the record marker", second + 3, 0, 0, "cut short"},
        {"marker damaged", whole.size(), second, 0x00, "no record marker"},
        {"length below the fixed part", whole.size(), second + 4, 0x08, "impossible"},
        {"argument longer than the record", whole.size(), second + 56, 0x40, "do not fill"},
    };
    // Cuts at second + 3 and second + 20 end inside the marker and inside the record. The other
    // cases overwrite one byte: the first marker byte, the length at second + 4 set to 8, or the
    // byte after the 56 fixed bytes set to 0x40.
    for (const auto& c : cases) {
        Bytes broken(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep));
        // An at of 0 means no change, which is safe because byte 0 lies in the header and no case
        // damages it.
        if (c.at != 0) broken[c.at] = c.value;
        WriteFile(path, broken);
        const Reading reading = ReadAll(path);
        ASSERT_EQ(reading.records.size(), 1u) << c.fault;
        EXPECT_NE(reading.error.find(where), std::string::npos) << c.fault << ": " << reading.error;
        EXPECT_NE(reading.error.find(c.reason), std::string::npos) << c.fault << ": " << reading.error;
    }

    // A 16-byte file that does not start as a trace file must be refused at Open with exactly this
    // text.
    WriteFile(path, Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ReadAll(path).error, "not a Brindle trace file");
}

// Append keeps the records of earlier sessions and numbers each new session from 1 again; Replace
// drops what was there.
TEST(TraceFile, AppendingSessionKeepsEarlierRecordsAndReplacingOneDropsThem) {
    TemporaryFolder folder;
    RecordingProvider provider;
    const std::string path = folder.File("trace");
    const auto session = [&](Tracing::TraceFileMode mode, USHORT number) {
        // Flags 1 and level 0 are what the one-argument StartSession gives, so only the mode
        // differs from the other tests.
        ASSERT_FALSE(Tracing::StartSession(path, 1, 0, mode).Failed());
        ASSERT_EQ(Send(provider.Logger(), number, {}), success);
        Tracing::StopSession();
    };
    session(Tracing::TraceFileMode::Append, 10);
    session(Tracing::TraceFileMode::Append, 11);
    Reading reading = ReadAll(path);
    EXPECT_EQ(reading.error, "");
    ASSERT_EQ(reading.records.size(), 2u);
    EXPECT_EQ(reading.records[0].messageNumber, 10);
    EXPECT_EQ(reading.records[1].messageNumber, 11);
    EXPECT_EQ(reading.records[1].sequence, 1u);  // each session counts from 1

    session(Tracing::TraceFileMode::Replace, 12);
    reading = ReadAll(path);
    ASSERT_EQ(reading.records.size(), 1u);
    EXPECT_EQ(reading.records[0].messageNumber, 12);
}

}  // namespace
}  // namespace Brindle::Testing

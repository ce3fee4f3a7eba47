#pragma once
// The binary trace file that a logger session writes and that `brindle trace`
// reads. Every number is little-endian.
//
// The file starts with a header of 16 bytes:
//   magic          8 bytes  "BRNDLTRC"
//   version        u32      1
//   header length  u32      16
// Records follow back to back, each one written whole by a single write():
//   marker         u32      0x43455254, the bytes "TREC"
//   length         u32      bytes of the whole record, marker included
//   sequence       u64      per session, from 1
//   time stamp     u64      nanoseconds since 1970-01-01 00:00 UTC
//   process ID     u32
//   thread ID      u32
//   message GUID   16 bytes in the GUID's own layout
//   message number u16
//   argument count u16
//   message flags  u32      as the sender passed them
//   arguments      count × (length u32, that many bytes)
// A session that appends to an existing trace file writes a header of its
// own first, so a header may stand where a record would; it starts another
// run of sequence numbers. The marker and the length frame each record, so
// that a reader finds where a file was cut short or damaged.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace Brindle::Tracing {

inline constexpr char traceFileMagic[8] = {'B', 'R', 'N', 'D', 'L', 'T', 'R', 'C'};
inline constexpr std::uint32_t traceFileVersion = 1;
inline constexpr std::uint32_t traceFileHeaderLength = 16;
inline constexpr std::uint32_t traceRecordMarker = 0x43455254;
// Marker to message flags, without arguments.
inline constexpr std::uint32_t traceRecordFixedLength = 56;
// Larger records are refused by the writer and taken for damage by the reader.
inline constexpr std::uint32_t traceRecordMaxLength = 1u << 20;

struct TraceRecord {
    std::uint64_t sequence = 0;
    std::uint64_t timestamp = 0;  // nanoseconds since 1970-01-01 00:00 UTC
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    GUID messageGuid{};
    std::uint16_t messageNumber = 0;
    std::uint32_t messageFlags = 0;
    std::vector<std::vector<std::uint8_t>> arguments;
};

std::vector<std::uint8_t> EncodeTraceFileHeader();
// The record's bytes as they stand in the file. The caller keeps the record
// within traceRecordMaxLength and 65535 arguments.
std::vector<std::uint8_t> EncodeTraceRecord(const TraceRecord& record);
std::size_t EncodedTraceRecordLength(const TraceRecord& record);

// Reads a trace file record by record, without holding it in memory.
class TraceFileReader {
public:
    // Opens the file and checks its header; false with the reason in Error().
    bool Open(const std::string& path);
    // The next record. False at the end of the file, and where the file is
    // cut short or damaged: then Error() says at which byte and why.
    bool Next(TraceRecord& record);
    // Empty while the file reads cleanly.
    const std::string& Error() const { return error; }

private:
    bool ReadHeader();
    bool Fail(std::string reason);
    // Reads exactly `length` bytes; false when the file ends first.
    bool Read(void* destination, std::size_t length);

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file;
    std::uint64_t offset = 0;
    std::string error;
};

}  // namespace Brindle::Tracing

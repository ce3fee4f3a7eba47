/*
 * Turns trace headers and records into the byte layout of TraceFile.h and reads them back one
 * record at a time. The encoder appends each field in file order, raw from memory, into a vector
 * reserved to the computed length; the reader mirrors this with Take over a buffer it has read.
 * TraceFileReader keeps one byte offset that every read advances, and before each failure it
 * rewinds the offset to where the broken header or record began, so Fail reports that position.
 * Once an error is set, Next returns false until Open is called again.
 */
#include "tracing/TraceFile.h"

#include <bit>
#include <cerrno>
#include <cstring>

namespace Brindle::Tracing {

// Numbers are copied as they lie in memory, which is the file's byte order.
static_assert(std::endian::native == std::endian::little, "the trace file is little-endian");

namespace {

class Encoder {
public:
    explicit Encoder(std::size_t length) { bytes.reserve(length); }

    template <class T>
    void Put(const T& value) {
        Put(&value, sizeof value);
    }
    void Put(const void* data, std::size_t length) {
        const auto* first = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), first, first + length);
    }

    std::vector<std::uint8_t> bytes;
};

// Copies through memcpy rather than a cast, since the cursor points into a byte buffer with no
// alignment for T, and advances the caller's cursor past the value.
template <class T>
T Take(const std::uint8_t*& cursor) {
    T value;
    std::memcpy(&value, cursor, sizeof value);
    cursor += sizeof value;
    return value;
}

}  // namespace

std::vector<std::uint8_t> EncodeTraceFileHeader() {
    Encoder header(traceFileHeaderLength);
    header.Put(traceFileMagic, sizeof traceFileMagic);
    header.Put(traceFileVersion);
    header.Put(traceFileHeaderLength);
    return std::move(header.bytes);
}

// One argument of 3 bytes gives 56 + 4 + 3 = 63.
std::size_t EncodedTraceRecordLength(const TraceRecord& record) {
    std::size_t length = traceRecordFixedLength;
    for (const auto& argument : record.arguments) length += sizeof(std::uint32_t) + argument.size();
    return length;
}

std::vector<std::uint8_t> EncodeTraceRecord(const TraceRecord& record) {
    const std::size_t length = EncodedTraceRecordLength(record);
    Encoder encoder(length);
    encoder.Put(traceRecordMarker);
    // The length field holds the whole record's size, marker and this field included.
    encoder.Put(static_cast<std::uint32_t>(length));
    encoder.Put(record.sequence);
    encoder.Put(record.timestamp);
    encoder.Put(record.processId);
    encoder.Put(record.threadId);
    encoder.Put(record.messageGuid);
    encoder.Put(record.messageNumber);
    encoder.Put(static_cast<std::uint16_t>(record.arguments.size()));
    encoder.Put(record.messageFlags);
    for (const auto& argument : record.arguments) {
        encoder.Put(static_cast<std::uint32_t>(argument.size()));
        encoder.Put(argument.data(), argument.size());
    }
    return std::move(encoder.bytes);
}

bool TraceFileReader::Open(const std::string& path) {
    // Resetting error and offset lets one reader open another file; reset closes any file it held.
    error.clear();
    offset = 0;
    file.reset(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open the file: " + std::string(std::strerror(errno));
        return false;
    }
    std::uint8_t magic[sizeof traceFileMagic];
    const bool read = Read(magic, sizeof magic);
    // A read error is told apart from a file shorter than the magic, which is reported as no trace
    // file.
    if (std::ferror(file.get())) {
        error = "cannot read the file: " + std::string(std::strerror(errno));
        return false;
    }
    if (!read || std::memcmp(magic, traceFileMagic, sizeof magic) != 0) {
        error = "not a Brindle trace file";
        return false;
    }
    return ReadHeader();
}

// The rest of a header whose magic has been read.
bool TraceFileReader::ReadHeader() {
    // The magic is already consumed, so the header began eight bytes back.
    const std::uint64_t start = offset - sizeof traceFileMagic;
    std::uint8_t rest[traceFileHeaderLength - sizeof traceFileMagic];
    if (!Read(rest, sizeof rest)) {
        offset = start;
        return Fail("the file header is cut short");
    }
    const std::uint8_t* cursor = rest;
    const auto version = Take<std::uint32_t>(cursor);
    const auto headerLength = Take<std::uint32_t>(cursor);
    if (version != traceFileVersion || headerLength != traceFileHeaderLength) {
        offset = start;
        return Fail("trace file version " + std::to_string(version) + " is not supported");
    }
    return true;
}

bool TraceFileReader::Next(TraceRecord& record) {
    if (!file || !error.empty()) return false;
    for (;;) {
        const std::uint64_t start = offset;
        std::uint8_t prefix[8];
        const std::size_t got = std::fread(prefix, 1, sizeof prefix, file.get());
        offset += got;
        if (std::ferror(file.get())) {
            offset = start;
            return Fail("reading failed: " + std::string(std::strerror(errno)));
        }
        if (got == 0) return false;  // a clean end between records
        if (got < sizeof prefix) {
            offset = start;
            return Fail("the record is cut short");
        }
        // Eight bytes equal to the magic are taken as a header written by a later appending
        // session, and reading goes on after it.
        if (std::memcmp(prefix, traceFileMagic, sizeof prefix) == 0) {
            // Another session appended to the file from here on.
            if (!ReadHeader()) return false;
            continue;
        }

        const std::uint8_t* cursor = prefix;
        const auto marker = Take<std::uint32_t>(cursor);
        const auto length = Take<std::uint32_t>(cursor);
        // Rewound before the checks so that a bad marker or length is reported at the record's
        // first byte.
        offset = start;
        if (marker != traceRecordMarker) return Fail("no record marker");
        if (length < traceRecordFixedLength || length > traceRecordMaxLength)
            return Fail("record length " + std::to_string(length) + " is impossible");

        // The length check above keeps this at least 48 bytes, the fixed fields after the prefix.
        std::vector<std::uint8_t> body(length - sizeof prefix);
        offset = start + sizeof prefix;
        if (!Read(body.data(), body.size())) {
            offset = start;
            return Fail("the record is cut short");
        }
        cursor = body.data();
        const std::uint8_t* const end = body.data() + body.size();
        record.sequence = Take<std::uint64_t>(cursor);
        record.timestamp = Take<std::uint64_t>(cursor);
        record.processId = Take<std::uint32_t>(cursor);
        record.threadId = Take<std::uint32_t>(cursor);
        record.messageGuid = Take<GUID>(cursor);
        record.messageNumber = Take<std::uint16_t>(cursor);
        const auto count = Take<std::uint16_t>(cursor);
        record.messageFlags = Take<std::uint32_t>(cursor);
        // Each argument is framed by its own u32 length, and the loop stops rather than read past
        // the body. With length 63 and one 3-byte argument the body is 55 bytes: 48 of fixed
        // fields, 4 of length and 3 of data, leaving cursor at end.
        record.arguments.assign(count, {});
        bool framed = true;
        for (auto& argument : record.arguments) {
            if (end - cursor < 4) {
                framed = false;
                break;
            }
            const auto argumentLength = Take<std::uint32_t>(cursor);
            if (static_cast<std::size_t>(end - cursor) < argumentLength) {
                framed = false;
                break;
            }
            argument.assign(cursor, cursor + argumentLength);
            cursor += argumentLength;
        }
        // Bytes left over after the last argument count as damage, just as a short body does.
        if (!framed || cursor != end) {
            offset = start;
            return Fail("the record's arguments do not fill its length");
        }
        return true;
    }
}

bool TraceFileReader::Fail(std::string reason) {
    error = "the trace breaks at byte " + std::to_string(offset) + ": " + reason;
    return false;
}

// Advances the offset by what was read even on a short read, so the caller decides where to
// rewind.
bool TraceFileReader::Read(void* destination, std::size_t length) {
    const std::size_t got = std::fread(destination, 1, length, file.get());
    offset += got;
    return got == length;
}

}  // namespace Brindle::Tracing

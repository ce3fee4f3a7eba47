#pragma once
// A job's XPS package: a ZIP archive read with libzip, its items gathered
// into parts (interleaved pieces joined in order), its content types and its
// relationships. Part data is read from the archive when it is asked for, so
// memory follows the parts in use, not the package's size.
//
// The first failure met while reading the package is kept with its reason,
// so that whoever runs the job can say why it ended.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "com/Status.h"
#include "platform/Codes.h"

struct zip;
struct zip_file;

namespace Brindle::Runtime::Pipeline {

struct PartEntry {
    std::string name;                  // as the package spells it, from "/"
    std::vector<std::uint64_t> items;  // the ZIP items of its pieces, in order
    std::vector<std::uint64_t> itemSizes;
    std::uint64_t size = 0;
};

struct Relationship {
    std::string type;
    std::string target;  // an absolute part name; empty for a target outside the package
};

// Parts at most this large: the pipeline's streams and the filter's copies
// count in 32 bits.
inline constexpr std::uint64_t maximumPartSize = 0xFFFFFFFFull;
// Parts that the package keeps inflated once they are read a second time
// (fonts and images that several pages use: the filter reads each page's
// resources anew): each at most keptPartLimit bytes, together at most
// keptBytesLimit. Once the bound is reached nothing more is kept and
// nothing is dropped, so that pages that read the same fonts in turn do not
// push each other's out before they are used again.
inline constexpr std::uint64_t keptPartLimit = 4ull << 20;
inline constexpr std::uint64_t keptBytesLimit = 16ull << 20;

// Parts that are read whole to be parsed (content types, relationships,
// sequence, documents, pages, dictionaries) at most this large.
inline constexpr std::uint64_t maximumMarkupSize = 256ull << 20;

// What a read of a part is for, as far as keeping the part inflated goes.
enum class PartUse {
    Parsed,  // markup read whole to be parsed once: never counts
    Shared,  // a resource, which other pages may read again: kept from its second read
    // A resource that each page reads twice, whole and for a look (a font:
    // copied, and asked for its rights): kept from its first read.
    ReadTwice,
};

class Package {
public:
    // Takes the descriptor of a seekable file holding the archive; it is
    // closed with the package (or at once when the archive is refused).
    static Status Open(int descriptor, std::shared_ptr<Package>* package);
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // Null when the package holds no part of that name.
    const PartEntry* Find(std::string_view name) const;
    // From the part's Override, else the Default of its extension; empty
    // when neither names one.
    std::string ContentType(const PartEntry& part) const;

    // A markup part's data whole (see maximumMarkupSize).
    [[nodiscard]] HRESULT ReadWhole(const PartEntry& part, std::string* bytes);
    // The relationships whose source is the part (or "/", the package);
    // none when it has no relationships part.
    [[nodiscard]] HRESULT ReadRelationships(std::string_view source, std::vector<Relationship>* relationships);

    // How many bytes of inflated parts the package holds (see keptBytesLimit).
    std::uint64_t KeptBytes() const;

    // Records a failure with its reason (the first one is kept) and gives
    // its code back.
    [[nodiscard]] HRESULT Fail(HRESULT status, std::string reason) {
        return failures.Record({status, std::move(reason)}).Code();
    }
    // The first failure met while reading the package; a success when none.
    Status Failure() const { return failures.Get(); }

private:
    friend class PartReader;
    explicit Package(zip* archive) : archive(archive) {}
    Status IndexItems();
    Status ReadContentTypes();
    [[nodiscard]] HRESULT ArchiveFailure(zip_file* file, const PartEntry& part);

    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
    // The part's kept bytes, or null. A read that counts toward keeping and
    // finds the part read before (or a ReadTwice read) inflates it whole and
    // keeps it, within the limits above.
    Bytes Kept(const PartEntry& part, PartUse use);
    [[nodiscard]] HRESULT Inflate(const PartEntry& part, std::vector<std::uint8_t>* bytes);

    std::mutex lock;  // libzip's archive is not safe for concurrent use
    mutable std::mutex keptLock;
    std::unordered_map<const PartEntry*, unsigned> reads;  // counted reads, by part
    std::unordered_map<const PartEntry*, Bytes> kept;
    std::uint64_t keptBytes = 0;
    zip* archive;
    std::unordered_map<std::string, PartEntry> parts;  // by PartKey
    std::unordered_map<std::string, std::string> defaults;   // lower-case extension -> type
    std::unordered_map<std::string, std::string> overrides;  // PartKey -> type
    FirstFailure failures;
};

// Reads one part from any position. Seeking is free; the read that follows
// catches up, from the part's start when it has to go back, since
// compressed data can only be read forward. A part the package keeps is
// read from memory.
class PartReader {
public:
    PartReader(std::shared_ptr<Package> package, const PartEntry& part, PartUse use = PartUse::Shared)
        : package(std::move(package)), part(part), use(use) {}
    ~PartReader();
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    std::uint64_t Size() const { return part.size; }
    std::uint64_t Position() const { return wanted; }
    void SeekTo(std::uint64_t position) { wanted = position; }
    // Up to `count` bytes from the position; fewer only at the part's end.
    [[nodiscard]] HRESULT Read(void* buffer, std::size_t count, std::size_t* read);

private:
    [[nodiscard]] HRESULT CatchUp();
    [[nodiscard]] HRESULT ReadPiece(std::uint8_t* buffer, std::size_t count, std::size_t* read);
    [[nodiscard]] HRESULT FinishPiece();
    void Rewind();

    std::shared_ptr<Package> package;
    const PartEntry& part;
    const PartUse use;
    bool keptAsked = false;  // whether the package was asked for its kept bytes
    Package::Bytes keptBytes;
    zip_file* file = nullptr;
    std::size_t piece = 0;
    std::uint64_t pieceLeft = 0;
    std::uint64_t actual = 0;  // where the archive's data stands
    std::uint64_t wanted = 0;  // where the next read starts
    HRESULT failure = S_OK;
};

}  // namespace Brindle::Runtime::Pipeline

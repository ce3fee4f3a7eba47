/*
 * Opens an XPS job as a ZIP archive through libzip and indexes its items into parts by folded part
 * key, joining numbered pieces into one part. It then reads [Content_Types].xml so that each part
 * can report its content type. Reads go through PartReader, which inflates a part's items in
 * order, checks each against its declared size, and seeks by rewinding or skipping. Kept lets a
 * part that is read more than once be inflated once and shared. Every libzip call on the archive
 * is made under the package's lock, and the kept bytes have a lock of their own. IndexItems must
 * run before ReadContentTypes, which looks up its file among the indexed parts.
 */
#include "pipeline/Package.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "com/Text.h"
#include "pipeline/Markup.h"
#include "pipeline/PackageErrors.h"
#include "opc/PartName.h"
#include "xml/XmlParse.h"

namespace Brindle::Runtime::Pipeline {
namespace {

// The Types element and the entries read from it must carry exactly this namespace text.
constexpr const char* contentTypesNamespace = "http://schemas.openxmlformats.org/package/2006/content-types";

bool InNamespace(const xmlNode* node, const char* uri) {
    return node->ns && node->ns->href && std::strcmp(reinterpret_cast<const char*>(node->ns->href), uri) == 0;
}

// "name/[3].piece" or "name/[7].last.piece" (any case): the part name, the
// piece's number and whether it is the last.
bool ParsePieceName(const std::string& item, std::string* name, std::uint64_t* number, bool* last) {
    // The text is folded only for matching; the part name comes from the original item and keeps
    // its case. "Pages/1.fpage/[2].Last.Piece" gives the name "/Pages/1.fpage", number 2 and last
    // true.
    const std::string lower = Text::FoldAscii(item);
    const std::size_t slash = lower.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    std::string_view tail = std::string_view(lower).substr(slash + 1);
    if (tail.size() < 3 || tail.front() != '[') return false;
    const std::size_t close = tail.find(']');
    // At most nine digits fit between the brackets, so the number cannot overflow; "[]" is
    // refused.
    if (close == std::string_view::npos || close == 1 || close > 10) return false;
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < close; ++i) {
        if (tail[i] < '0' || tail[i] > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(tail[i] - '0');
    }
    const std::string_view suffix = tail.substr(close + 1);
    if (suffix == ".piece") {
        *last = false;
    } else if (suffix == ".last.piece") {
        *last = true;
    } else {
        return false;
    }
    *name = "/" + item.substr(0, slash);
    *number = value;
    return true;
}

// Maps a libzip error code met while reading an item to a package status. Codes that are not
// listed count as a corrupted archive.
HRESULT ReadFailureStatus(int code) {
    switch (code) {
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
        return OPC_E_ZIP_UNSUPPORTEDARCHIVE;
    case ZIP_ER_ZLIB:
#ifdef ZIP_ER_COMPRESSED_DATA
    case ZIP_ER_COMPRESSED_DATA:
#endif
        return OPC_E_ZIP_DECOMPRESSION_FAILED;
    case ZIP_ER_INCONS:
        return OPC_E_ZIP_INCORRECT_DATA_SIZE;
    case ZIP_ER_MEMORY:
        return E_OUTOFMEMORY;
    default:
        return OPC_E_ZIP_CORRUPTED_ARCHIVE;
    }
}

}  // namespace

Status Package::Open(int descriptor, std::shared_ptr<Package>* package) {
    package->reset();
    // Seeking to the end gives the length, and both -1 and 0 stop here. The seek back to 0 leaves
    // the descriptor at the start for libzip.
    const off_t length = lseek(descriptor, 0, SEEK_END);
    if (length <= 0 || lseek(descriptor, 0, SEEK_SET) != 0) {
        // Until an archive exists, the descriptor is closed here on each early return.
        close(descriptor);
        return Status(OPC_E_ZIP_CORRUPTED_ARCHIVE,
                      length == 0 ? "the job is empty, not a ZIP archive" : "the job cannot be read from its start");
    }
    int error = 0;
    zip* archive = zip_fdopen(descriptor, ZIP_RDONLY, &error);
    if (!archive) {
        close(descriptor);
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        std::string reason = error == ZIP_ER_NOZIP
                                 ? std::string("the job is not a ZIP archive")
                                 : std::string("the job's ZIP archive is damaged: ") + zip_error_strerror(&details);
        zip_error_fini(&details);
        if (error == ZIP_ER_MEMORY) return Status(E_OUTOFMEMORY, std::move(reason));
        return Status(error == ZIP_ER_INCONS ? OPC_E_ZIP_INCONSISTENT_DIRECTORY : OPC_E_ZIP_CORRUPTED_ARCHIVE,
                      std::move(reason));
    }
    // The nothrow new reports an allocation failure as a Status instead of throwing. No Package
    // owns the archive then, so it is discarded here.
    std::shared_ptr<Package> opened(new (std::nothrow) Package(archive));
    if (!opened) {
        zip_discard(archive);
        return Status(E_OUTOFMEMORY, "out of memory");
    }
    // IndexItems fills the part map that ReadContentTypes searches, so this order is required. On
    // either failure the new package is dropped and the caller's pointer stays empty.
    BRINDLE_RETURN_IF_FAILED(opened->IndexItems());
    BRINDLE_RETURN_IF_FAILED(opened->ReadContentTypes());
    *package = std::move(opened);
    return S_OK;
}

Package::~Package() { zip_discard(archive); }

Status Package::IndexItems() {
    // The pieces of one part, by number. The map keeps them sorted, so the checks below can read
    // the highest number from its end.
    struct Pieces {
        std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> items;  // number -> (item, size)
        std::string name;
        bool lastSeen = false;
        std::uint64_t last = 0;
    };
    std::unordered_map<std::string, Pieces> pieced;

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // An item whose stat fails or that has no name fails the whole package rather than being
        // skipped.
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
            return Status(OPC_E_ZIP_CORRUPTED_ARCHIVE,
                          "item " + std::to_string(index) + " of the ZIP archive cannot be read");
        }
        const std::string item = stat.name;
        if (item.empty() || item.back() == '/') continue;  // folders are no parts
        // An item without a known size counts as 0 bytes, and the reader's size check then holds
        // it to that.
        const std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;

        std::string name;
        std::uint64_t number = 0;
        bool last = false;
        if (ParsePieceName(item, &name, &number, &last)) {
            // Pieces are grouped by key, so "[0].piece" under "A.xml" and "[1].last.piece" under
            // "a.xml" join one part, named by whichever spelling came first.
            Pieces& pieces = pieced[Opc::PartKey(name)];
            if (pieces.name.empty()) pieces.name = name;
            // A number seen twice for one key fails at once, whatever the spelling of the part
            // name.
            if (!pieces.items.emplace(number, std::make_pair(static_cast<std::uint64_t>(index), size)).second) {
                return Status(OPC_E_DUPLICATE_PIECE,
                              "the package holds piece " + std::to_string(number) + " of " + name + " twice");
            }
            if (last) {
                if (pieces.lastSeen) {
                    return Status(OPC_E_DUPLICATE_PIECE, "the package holds two last pieces of " + name);
                }
                pieces.lastSeen = true;
                pieces.last = number;
            }
            continue;
        }
        name = "/" + item;
        PartEntry entry;
        entry.name = name;
        entry.items.push_back(static_cast<std::uint64_t>(index));
        entry.itemSizes.push_back(size);
        entry.size = size;
        // Two whole items whose names share a key, such as "/A.xml" and "/a.xml", are refused.
        if (!parts.emplace(Opc::PartKey(name), std::move(entry)).second) {
            return Status(OPC_E_DUPLICATE_PART,
                          "the package holds two parts named " + name + " (part names compare without regard to case)");
        }
    }

    // Pieces 0, 1 and 2 with last 2 pass. Pieces 0 and 2 with last 2 fail as missing, since there
    // are 2 items where 3 are expected. Pieces 0 to 3 with last 2 fail because 3 follows the last.
    for (auto& [key, pieces] : pieced) {
        if (!pieces.lastSeen) {
            return Status(OPC_E_MISSING_PIECE, "the last piece of " + pieces.name + " is missing");
        }
        if (pieces.items.rbegin()->first != pieces.last) {
            return Status(OPC_E_INVALID_PIECE, "a piece of " + pieces.name + " follows its last piece");
        }
        if (pieces.items.size() != pieces.last + 1) {
            return Status(OPC_E_MISSING_PIECE, "a piece of " + pieces.name + " is missing");
        }
        PartEntry entry;
        entry.name = pieces.name;
        // The map iterates in piece order, so the items and sizes are listed in read order and the
        // part size is their sum.
        for (const auto& [number, item] : pieces.items) {
            entry.items.push_back(item.first);
            entry.itemSizes.push_back(item.second);
            entry.size += item.second;
        }
        // Whole parts were entered first, so a clash here is between a pieced part and a whole
        // item with the same key.
        if (!parts.emplace(key, std::move(entry)).second) {
            return Status(OPC_E_DUPLICATE_PART,
                          "the package holds two parts named " + pieces.name + ", one of them in pieces");
        }
    }

    for (const auto& [key, part] : parts) {
        // Both the summed size and each single item's size are held to maximumPartSize.
        bool tooLarge = part.size > maximumPartSize;
        for (std::uint64_t size : part.itemSizes) tooLarge = tooLarge || size > maximumPartSize;
        if (tooLarge) {
            return Status(E_INVALIDARG, "the part " + part.name + " is larger than 4 GiB");
        }
    }
    return S_OK;
}

Status Package::ReadContentTypes() {
    const PartEntry* types = Find("/[Content_Types].xml");
    if (!types) {
        return Status(OPC_E_MISSING_CONTENT_TYPES, "the package has no [Content_Types].xml");
    }
    std::string bytes;
    if (const HRESULT status = ReadWhole(*types, &bytes); FAILED(status))
        return Status(status, failures.Get().Reason());
    Xml::DocumentPtr document;
    // The parse reason is kept for the message, and a document with no root is treated like one
    // without a Types element.
    const std::string error = Xml::ParseDocument(bytes, &document).Reason();
    const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!root || !IsElement(root, "Types")) {
        return Status(OPC_E_INVALID_CONTENT_TYPE_XML, "[Content_Types].xml is not a list of content types: " +
                                                          (error.empty() ? "no Types element" : error));
    }
    // Unlike the other package XML, the content types have one namespace
    // that every producer writes (ECMA-376 Part 2): a Types element outside
    // it is some other document, and its entries would type parts wrongly.
    if (!InNamespace(root, contentTypesNamespace))
        return Status(OPC_E_INVALID_CONTENT_TYPE_XML,
                      "[Content_Types].xml is not a list of content types: its Types element is not in the "
                      "namespace " + std::string(contentTypesNamespace));
    for (const xmlNode* node = root->children; node; node = node->next) {
        if (!InNamespace(node, contentTypesNamespace)) continue;
        if (IsElement(node, "Default")) {
            const auto extension = Attribute(node, "Extension");
            const auto type = Attribute(node, "ContentType");
            // Extensions are folded, so a Default for "FPAGE" types "1.fpage". Entries lacking
            // either attribute are skipped, and emplace keeps the first of two entries for one
            // extension.
            if (extension && type) defaults.emplace(Text::FoldAscii(*extension), *type);
        } else if (IsElement(node, "Override")) {
            const auto name = Attribute(node, "PartName");
            const auto type = Attribute(node, "ContentType");
            // Override names go through PartKey, so an escaped or differently cased PartName still
            // reaches its part.
            if (name && type) overrides.emplace(Opc::PartKey(*name), *type);
        }
    }
    return S_OK;
}

const PartEntry* Package::Find(std::string_view name) const {
    const auto found = parts.find(Opc::PartKey(name));
    return found == parts.end() ? nullptr : &found->second;
}

std::string Package::ContentType(const PartEntry& part) const {
    // An Override for the part wins over any Default.
    if (const auto found = overrides.find(Opc::PartKey(part.name)); found != overrides.end()) return found->second;
    const std::size_t slash = part.name.rfind('/');
    const std::size_t dot = part.name.rfind('.');
    // The extension is what follows the last dot of the last segment. "/Pages/1.FPAGE" looks up
    // "fpage", while "/a.b/c" has a dot only in a folder and gets no type.
    if (dot == std::string::npos || dot < slash) return {};
    const auto found = defaults.find(Text::FoldAscii(part.name.substr(dot + 1)));
    return found == defaults.end() ? std::string() : found->second;
}

HRESULT Package::ReadWhole(const PartEntry& part, std::string* bytes) {
    bytes->clear();
    // Markup is read whole; a part that claims more than any page needs is
    // refused before its data is inflated.
    if (part.size > maximumMarkupSize)
        return Fail(E_INVALIDARG, "the part " + part.name + " is larger than the 256 MiB a markup part may have");
    // The reader holds no reference: this package outlives it here.
    PartReader reader(std::shared_ptr<Package>(std::shared_ptr<Package>(), this), part, PartUse::Parsed);
    // Only the string's growth can throw here, and that failure becomes an out-of-memory status
    // naming the part.
    try {
        // The buffer grows with the data that arrives, not with the size
        // the archive declares.
        char chunk[65536];
        for (;;) {
            std::size_t read = 0;
            if (const HRESULT status = reader.Read(chunk, sizeof chunk, &read); FAILED(status)) return status;
            // A read of 0 bytes marks the end of the part, which the reader has checked against
            // its declared size.
            if (read == 0) return S_OK;
            bytes->append(chunk, read);
        }
    } catch (const std::exception&) {
        return Fail(E_OUTOFMEMORY, "the part " + part.name + " does not fit in memory");
    }
}

std::uint64_t Package::KeptBytes() const {
    std::lock_guard guard(keptLock);
    return keptBytes;
}

// Returns shared inflated bytes for a part that is read again, or null so that the reader inflates
// from the archive itself. Parsed use never starts keeping a part. Ordinary use keeps a part on
// its second request and ReadTwice on its first, each only while the part fits keptPartLimit and
// the total stays within keptBytesLimit.
Package::Bytes Package::Kept(const PartEntry& part, PartUse use) {
    {
        std::lock_guard guard(keptLock);
        if (const auto found = kept.find(&part); found != kept.end()) return found->second;
        if (use == PartUse::Parsed) return nullptr;
        // Reads are counted per part only for uses that may keep. An ordinary part's first read
        // gets 1 and null; its second gets 2 and goes on to inflate.
        const unsigned times = ++reads[&part];
        if ((times < 2 && use != PartUse::ReadTwice) || part.size > keptPartLimit ||
            keptBytes + part.size > keptBytesLimit)
            return nullptr;
    }
    // Inflated outside the lock; two readers of one part may both inflate
    // it, and the first to finish keeps it. A part that cannot be inflated
    // is left to the reader, which meets the same failure and reports it.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    if (FAILED(Inflate(part, bytes.get()))) return nullptr;
    std::lock_guard guard(keptLock);
    // Another thread kept the part in the meantime, so its copy wins and this one is dropped.
    if (const auto found = kept.find(&part); found != kept.end()) return found->second;
    // Bytes that would pass the total limit are still handed to this reader; they are just not
    // kept for later readers.
    if (keptBytes + bytes->size() <= keptBytesLimit) {
        keptBytes += bytes->size();
        kept.emplace(&part, bytes);
    }
    return bytes;
}

HRESULT Package::Inflate(const PartEntry& part, std::vector<std::uint8_t>* bytes) {
    // The reader uses Parsed, so its own Read asks Kept without starting another inflate of the
    // same part.
    PartReader reader(std::shared_ptr<Package>(std::shared_ptr<Package>(), this), part, PartUse::Parsed);
    try {
        // The buffer is sized to the declared part size up front, and a part that delivers fewer
        // bytes fails as a size mismatch.
        bytes->resize(static_cast<std::size_t>(part.size));
    } catch (const std::exception&) {
        return E_OUTOFMEMORY;
    }
    std::size_t got = 0;
    if (const HRESULT status = reader.Read(bytes->data(), bytes->size(), &got); FAILED(status)) return status;
    return got == bytes->size() ? S_OK : OPC_E_ZIP_INCORRECT_DATA_SIZE;
}

HRESULT Package::ReadRelationships(std::string_view source, std::vector<Relationship>* relationships) {
    relationships->clear();
    const std::string name = Opc::RelationshipsPartName(source);
    const PartEntry* part = Find(name);
    if (!part) return S_OK;
    std::string bytes;
    if (const HRESULT status = ReadWhole(*part, &bytes); FAILED(status)) return status;
    Xml::DocumentPtr document;
    const std::string error = Xml::ParseDocument(bytes, &document).Reason();
    const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!root || !IsElement(root, "Relationships"))
        return Fail(OPC_E_INVALID_RELS_XML,
                    "the relationships part " + part->name + " is not a list of relationships: " +
                        (error.empty() ? "no Relationships element" : error));
    // Empty text names the package, whose references resolve from "/": "Documents/1.fdoc" becomes
    // "/Documents/1.fdoc".
    const std::string base = source.empty() ? std::string("/") : std::string(source);
    for (const xmlNode* node = root->children; node; node = node->next) {
        if (!IsElement(node, "Relationship")) continue;
        const auto type = Attribute(node, "Type");
        const auto target = Attribute(node, "Target");
        if (!type || !target)
            return Fail(OPC_E_INVALID_RELS_XML, "a relationship of " + part->name + " lacks its type or target");
        const auto mode = Attribute(node, "TargetMode");
        Relationship relationship;
        relationship.type = *type;
        // Only internal targets are resolved. An External target keeps empty text, which the
        // callers here treat as naming no part.
        if (!mode || Text::EqualsIgnoringAsciiCase(*mode, "Internal"))
            relationship.target = Opc::ResolveReference(base, *target);
        relationships->push_back(std::move(relationship));
    }
    return S_OK;
}

HRESULT Package::ArchiveFailure(zip_file* file, const PartEntry& part) {
    // With an open item the error comes from that item; otherwise it comes from the archive, as
    // after a failed zip_fopen_index.
    zip_error_t* error = file ? zip_file_get_error(file) : zip_get_error(archive);
    const int code = zip_error_code_zip(error);
    const HRESULT status = ReadFailureStatus(code);
    std::string why = zip_error_strerror(error);
    if (code == ZIP_ER_CRC) why = "its data does not match its checksum";
    if (code == ZIP_ER_INCONS) why = "its data does not match its declared size";
    return Fail(status, "the part " + part.name + " cannot be read: " + why);
}

PartReader::~PartReader() { Rewind(); }

// Returns the reader to the part's start, so the next read reopens the first item. `wanted` is
// left as it is, so a later read catches up to it from the start.
void PartReader::Rewind() {
    if (file) {
        std::lock_guard guard(package->lock);
        zip_fclose(file);
    }
    file = nullptr;
    piece = 0;
    pieceLeft = 0;
    actual = 0;
}

// `wanted` is the position the caller asked for, and `actual` is how far the archive stream has
// been inflated. A read first brings `actual` up to `wanted`, then leaves both at the end of what
// it read.
HRESULT PartReader::Read(void* buffer, std::size_t count, std::size_t* read) {
    *read = 0;
    // A failure from the archive sticks to this reader and is returned by every later Read.
    if (FAILED(failure)) return failure;
    if (wanted >= part.size || count == 0) return S_OK;
    // Kept is asked only once per reader, at its first read, so each reader adds at most one to
    // the part's read count.
    if (!keptAsked) {
        keptAsked = true;
        keptBytes = package->Kept(part, use);
    }
    if (keptBytes) {
        if (wanted >= keptBytes->size()) return S_OK;
        *read = static_cast<std::size_t>(std::min<std::uint64_t>(count, keptBytes->size() - wanted));
        std::memcpy(buffer, keptBytes->data() + wanted, *read);
        wanted += *read;
        return S_OK;
    }
    if (HRESULT status = CatchUp(); FAILED(status)) return failure = status;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // Reads piece by piece until the buffer is full or the part ends. An empty item finishes with
    // 0 bytes, and the loop moves on to the next item.
    while (*read < count && actual < part.size) {
        std::size_t got = 0;
        if (HRESULT status = ReadPiece(bytes + *read, count - *read, &got); FAILED(status)) return failure = status;
        *read += got;
    }
    wanted = actual;
    return S_OK;
}

HRESULT PartReader::CatchUp() {
    // The reader only moves forward through an item's data, so a backward seek restarts from the
    // first item, and a forward one reads and drops the gap.
    if (wanted < actual) Rewind();
    std::uint8_t scratch[16384];
    while (actual < wanted && actual < part.size) {
        // Each step drops at most 16384 bytes. Catching up from 0 to 40000 takes reads of 16384,
        // 16384 and 7232 when no item boundary falls between.
        const std::uint64_t gap = std::min<std::uint64_t>(wanted - actual, sizeof scratch);
        std::size_t got = 0;
        if (HRESULT status = ReadPiece(scratch, static_cast<std::size_t>(gap), &got); FAILED(status)) return status;
    }
    return S_OK;
}

// Reads from the current piece, opening it first; a piece is finished (and
// its size and checksum checked) as soon as its declared size is read.
HRESULT PartReader::ReadPiece(std::uint8_t* buffer, std::size_t count, std::size_t* read) {
    *read = 0;
    // If the items run out while the loop still expects data, the items together hold less than
    // the part size.
    if (piece >= part.items.size())
        return package->Fail(OPC_E_ZIP_INCORRECT_DATA_SIZE, "the part " + part.name + " ends before its declared size");
    // Each item is opened only when it is reached, and its declared size becomes the count of
    // bytes left in it.
    if (!file) {
        std::lock_guard guard(package->lock);
        file = zip_fopen_index(package->archive, part.items[piece], 0);
        if (!file) return package->ArchiveFailure(nullptr, part);
        pieceLeft = part.itemSizes[piece];
    }
    if (pieceLeft > 0) {
        zip_int64_t got = 0;
        {
            std::lock_guard guard(package->lock);
            got = zip_fread(file, buffer, std::min<std::uint64_t>(count, pieceLeft));
        }
        if (got < 0) return package->ArchiveFailure(file, part);
        // A zip_fread of 0 before the declared size is reached means the item's data ends early.
        if (got == 0)
            return package->Fail(OPC_E_ZIP_INCORRECT_DATA_SIZE,
                                 "the data of the part " + part.name + " ends before the size its ZIP item declares");
        pieceLeft -= static_cast<std::uint64_t>(got);
        actual += static_cast<std::uint64_t>(got);
        *read = static_cast<std::size_t>(got);
    }
    return pieceLeft == 0 ? FinishPiece() : S_OK;
}

HRESULT PartReader::FinishPiece() {
    // Asking for one byte past the declared size reaches the end of the item's data. A longer item
    // shows up as an extra byte, and a failing end-of-data check, such as the ZIP_ER_CRC that
    // ArchiveFailure words, comes back as an error.
    std::uint8_t extra = 0;
    zip_int64_t got = 0;
    {
        std::lock_guard guard(package->lock);
        got = zip_fread(file, &extra, 1);
    }
    if (got < 0) return package->ArchiveFailure(file, part);
    if (got > 0)
        return package->Fail(OPC_E_ZIP_INCORRECT_DATA_SIZE,
                             "the data of the part " + part.name + " runs past the size its ZIP item declares");
    {
        std::lock_guard guard(package->lock);
        zip_fclose(file);
    }
    file = nullptr;
    ++piece;
    return S_OK;
}

}  // namespace Brindle::Runtime::Pipeline

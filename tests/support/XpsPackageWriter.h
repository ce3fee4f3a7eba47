#pragma once
// Builds XPS packages in code for tests: a fixed-document sequence with its
// documents and pages, print tickets, resource parts and relationships, laid
// out as ZIP items that are stored or deflated, with or without data
// descriptors and Zip64 records, whole or in interleaved pieces. Every
// default can be undone, so that each way a package can be broken is one
// or two calls away.
//
//     XpsPackageWriter package;
//     package.AddDocument();
//     const std::string page = package.AddPage();
//     package.SetPrintTicket(page, PageTicketText());
//     package.WriteFile(path);

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Brindle::Testing {

struct ZipItemOptions {
    bool deflate = true;          // else stored
    bool compress = false;        // deflated by zlib (small) rather than in stored blocks
    bool dataDescriptor = false;  // sizes and checksum after the data
    bool zip64 = false;           // Zip64 extra fields for sizes and offset
    int pieces = 1;               // more than one: interleaved pieces
    // The uncompressed size and checksum written into the headers, when
    // they should differ from the data's own.
    std::optional<std::uint64_t> declaredSize;
    std::optional<std::uint32_t> declaredCrc;
    // The data is a raw deflate stream already, written as it is (with a
    // declared size and checksum of what it inflates to).
    bool alreadyDeflated = false;
};

// A ZIP archive written item by item, in order.
class ZipWriter {
public:
    void Add(const std::string& itemName, const std::string& data, const ZipItemOptions& options = {});
    std::string Bytes() const;

private:
    struct Item {
        std::string name;
        std::string data;
        ZipItemOptions options;
    };
    std::vector<Item> items;
};

inline constexpr const char* fixedRepresentationType = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
inline constexpr const char* printTicketType = "http://schemas.microsoft.com/xps/2005/06/printticket";
inline constexpr const char* requiredResourceType = "http://schemas.microsoft.com/xps/2005/06/required-resource";

class XpsPackageWriter {
public:
    static constexpr const char* sequenceName = "/FixedDocumentSequence.fdseq";

    XpsPackageWriter();

    // A new document at the end of the sequence; gives its part name.
    std::string AddDocument();
    // A new page at the end of the last document; gives its part name.
    std::string AddPage(const std::string& markup);
    std::string AddPage() { return AddPage(EmptyPageMarkup()); }
    // Any part, with its content type (an Override; empty for none).
    void AddPart(const std::string& name, const std::string& contentType, const std::string& data);
    void AddRelationship(const std::string& source, const std::string& type, const std::string& target);
    // A ticket part of its own for the sequence, a document or a page.
    std::string SetPrintTicket(const std::string& partName, const std::string& ticket);

    // Replaces a part's data as written, or drops it from the archive (its
    // references stay).
    void ReplacePart(const std::string& name, const std::string& data);
    void RemovePart(const std::string& name);
    void SetItemOptions(const std::string& name, const ZipItemOptions& options);
    // Drops every relationship of a source ("/" for the package).
    void ClearRelationships(const std::string& source);
    // Every item stored, or written with Zip64 records.
    void SetDefaultItemOptions(const ZipItemOptions& options) { defaultOptions = options; }
    // ZIP items added after the package's own, exactly as given.
    void AddRawItem(const std::string& itemName, const std::string& data, const ZipItemOptions& options = {});

    std::string Bytes() const;
    void WriteFile(const std::string& path) const;

    static std::string EmptyPageMarkup(int width = 384, int height = 576);
    // A page whose markup names the parts through the given attributes
    // (FontUri, ImageSource, ContextColor colours, dictionary sources).
    static std::string PageMarkup(const std::string& body, int width = 384, int height = 576);
    // A UTF-16LE copy of UTF-8 markup that keeps to ASCII, with its
    // byte-order mark.
    static std::string Utf16(const std::string& ascii);

private:
    struct Part {
        std::string name;
        std::string contentType;
        std::string data;
        std::optional<ZipItemOptions> options;
    };
    Part* Find(const std::string& name);
    std::string SequenceMarkup() const;
    std::string DocumentMarkup(std::size_t document) const;

    std::vector<Part> parts;  // in archive order
    std::vector<std::string> removed;
    std::vector<std::string> replaced;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> relationships;  // source -> (type, target)
    std::vector<std::string> documents;
    std::vector<std::vector<std::string>> pages;
    std::vector<std::pair<std::string, std::pair<std::string, ZipItemOptions>>> rawItems;
    ZipItemOptions defaultOptions;
};

}  // namespace Brindle::Testing

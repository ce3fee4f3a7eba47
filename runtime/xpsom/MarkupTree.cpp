// Namespaces understood here: the two XPS vocabularies, their resource-key
// namespaces (and the XAML one some producers write for x:Key), xml: and
// markup compatibility. Anything else must be declared ignorable.

#include "xpsom/MarkupTree.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/XpsDocumentApi.h"
#include "xml/XmlParse.h"
#include "com/Status.h"
#include "xpsom/MarkupLimits.h"

namespace Brindle::Runtime::Xpsom {
namespace {

// Either URI maps to Vocabulary::Xps, so element checks never need to know which of the two a part
// is written in.
constexpr std::string_view XpsNamespaces[] = {"http://schemas.microsoft.com/xps/2005/06",
                                              "http://schemas.openxps.org/oxps/v1.0"};
// All three map to Vocabulary::Key, so an x:Key attribute is recognised under whichever of these
// URIs its prefix was bound to.
constexpr std::string_view KeyNamespaces[] = {"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key",
                                              "http://schemas.openxps.org/oxps/v1.0/resourcedictionary-key",
                                              "http://schemas.microsoft.com/winfx/2006/xaml"};
// Both map to Vocabulary::Compatibility.
constexpr std::string_view CompatibilityNamespaces[] = {"http://schemas.openxmlformats.org/markup-compatibility/2006",
                                                        "http://schemas.microsoft.com/winfx/2006/markup-compatibility"};

// Exact, case-sensitive match against each entry of a fixed array; N is deduced from the array, so
// adding a URI above needs no other change.
template <std::size_t N>
bool OneOf(std::string_view uri, const std::string_view (&names)[N]) {
    for (std::string_view name : names)
        if (uri == name) return true;
    return false;
}

// Blocks of 256 KiB: a page of many small elements takes a few hundred of
// them, a small dictionary one.
constexpr std::size_t BlockSize = 256 << 10;
// Values at least this long get a block of their own.
constexpr std::size_t LargeValue = 64 << 10;

}  // namespace

Vocabulary VocabularyOf(std::string_view uri) {
    // An empty URI is an element or attribute with no namespace, kept apart from Other so that it
    // is not taken as an unknown namespace.
    if (uri.empty()) return Vocabulary::None;
    // A URI in none of the lists is Other, which the reader accepts only if it is declared
    // ignorable.
    return OneOf(uri, XpsNamespaces)                          ? Vocabulary::Xps
           : OneOf(uri, KeyNamespaces)                        ? Vocabulary::Key
           : OneOf(uri, CompatibilityNamespaces)              ? Vocabulary::Compatibility
           : uri == "http://www.w3.org/XML/1998/namespace" ? Vocabulary::Xml
                                                              : Vocabulary::Other;
}

// Without this first block CurrentBlock() would compute blocks.size() - 1 on an empty vector and
// wrap; with it, the very first element already has a valid ownBlock.
MarkupTree::MarkupTree() {
    // A first block, so that every element's own data is in a block.
    Allocate(0);
}
MarkupTree::~MarkupTree() = default;

// A bump allocator: a request that does not fit starts a new block of max(size, 256 KiB), and
// whatever is left of the old block is never used. Nothing is freed here; whole blocks go only
// through ReleaseBlocks or the destructor.
void* MarkupTree::Allocate(std::size_t size) {
    // Every struct kept here holds pointers and 32-bit numbers.
    constexpr std::size_t align = alignof(void*);
    // Rounds up to the pointer size. With 8-byte pointers, 13 becomes (13 + 7) / 8 * 8 = 16, and
    // 16 stays 16.
    size = (size + align - 1) / align * align;
    // On the constructor's call, size is 0 and left is 0, so only the empty test starts the first
    // block.
    if (size > left || blocks.empty()) {
        const std::size_t block = std::max(size, BlockSize);
        // The bytes are left uninitialised; every caller either constructs into them with
        // placement new or copies text over them.
        blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(block));
        nextFree = blocks.back().get();
        left = block;
    }
    void* at = nextFree;
    nextFree += size;
    left -= size;
    return at;
}

// Copies text into storage the tree owns, so the view stays valid after the parser's buffers are
// gone. Empty text returns an empty view and allocates nothing.
std::string_view MarkupTree::Keep(std::string_view text) {
    if (text.empty()) return {};
    char* copy;
    // 65536 bytes and more go to largeValues, where each one can be freed on its own. For example,
    // 65535 bytes still go into a block, taking 65536 bytes of it after rounding.
    if (text.size() >= LargeValue) {
        largeValues.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
        copy = largeValues.back().get();
    } else {
        copy = static_cast<char*>(Allocate(text.size()));
    }
    std::memcpy(copy, text.data(), text.size());
    return {copy, text.size()};
}

// The range covers every large value kept between the element's start and its end. reset on an
// entry that is already null does nothing, so releasing an element twice, or releasing its parent
// later, is harmless.
void MarkupTree::ReleaseLargeValues(const MarkupElement* element) {
    for (std::uint32_t i = element->firstLargeValue; i < element->endLargeValue; ++i) largeValues[i].reset();
}

// Example: parent ownBlock 2, *cursor 0, child lastBlock 5: blocks 3 and 4 are freed and *cursor
// becomes 5. A next child that also ends in block 5 frees nothing. The child's own last block is
// kept because later siblings may start in it.
void MarkupTree::ReleaseBlocks(const MarkupElement* parent, const MarkupElement* child, std::uint32_t* cursor) {
    // Both are read first: the child itself may be in a block given back.
    const std::uint32_t first = std::max(*cursor, parent->ownBlock + 1);
    const std::uint32_t end = child->lastBlock;
    // Entries are reset rather than erased, so the block numbers stored in elements keep pointing
    // at the right slots.
    for (std::uint32_t i = first; i < end; ++i) blocks[i].reset();
    *cursor = std::max(*cursor, end);
}

// Builds the tree from the parser's element events.
class MarkupTreeBuilder final : public Xml::MarkupEvents {
public:
    // The builder only fills the tree; the caller owns it and must keep it alive for the whole
    // parse.
    explicit MarkupTreeBuilder(MarkupTree* tree) : tree(tree) {}

    void StartElement(const Xml::MarkupStart& start) override {
        auto* element = new (tree->Allocate(sizeof(MarkupElement))) MarkupElement;
        element->name = Name(start.localName, start.uri);
        element->line = start.line;
        // Taken before any of this element's values are kept, so its own large values fall inside
        // its range.
        element->firstLargeValue = static_cast<std::uint32_t>(tree->largeValues.size());
        if (!openElements.empty()) {
            OpenElement& parent = openElements.back();
            element->parent = parent.element;
            // Appending through the parent's lastChild keeps the children in document order
            // without walking the sibling chain.
            if (parent.lastChild) parent.lastChild->next = element;
            else parent.element->firstChild = element;
            parent.lastChild = element;
        } else {
            // With no element open, this is the document element.
            tree->root = element;
        }
        if (!start.namespaces.empty()) {
            // The declarations are stored as one contiguous array in the current block, with
            // prefix and URI copied by Keep.
            auto* namespaces = static_cast<MarkupNamespace*>(
                tree->Allocate(sizeof(MarkupNamespace) * start.namespaces.size()));
            for (std::size_t i = 0; i < start.namespaces.size(); ++i)
                new (namespaces + i) MarkupNamespace{tree->Keep(start.namespaces[i].prefix),
                                                     tree->Keep(start.namespaces[i].uri)};
            element->namespaces = namespaces;
            element->namespaceCount = static_cast<std::uint32_t>(start.namespaces.size());
        }
        if (!start.attributes.empty()) {
            auto* attributes = static_cast<MarkupAttribute*>(
                tree->Allocate(sizeof(MarkupAttribute) * start.attributes.size()));
            for (std::size_t i = 0; i < start.attributes.size(); ++i)
                new (attributes + i) MarkupAttribute{Name(start.attributes[i].localName, start.attributes[i].uri),
                                                     tree->Keep(start.attributes[i].value)};
            element->attributes = attributes;
            element->attributeCount = static_cast<std::uint32_t>(start.attributes.size());
        }
        // Read after this element's own data has been allocated, so this is the block that holds
        // the end of that data; anything inside the element is allocated later.
        element->ownBlock = tree->CurrentBlock();
        openElements.push_back({element, nullptr});
    }

    void EndElement() override {
        MarkupElement* element = openElements.back().element;
        // The block in use when the element closes, and one past the last large value kept inside
        // it. Together these give the ranges that ReleaseBlocks and ReleaseLargeValues free.
        element->lastBlock = tree->CurrentBlock();
        element->endLargeValue = static_cast<std::uint32_t>(tree->largeValues.size());
        openElements.pop_back();
    }

private:
    // lastChild is the tail of the open element's child list, and is null until its first child
    // starts.
    struct OpenElement {
        MarkupElement* element;
        MarkupElement* lastChild;
    };
    struct PairHash {
        // Hashes the two addresses, not the text they point to.
        std::size_t operator()(const std::pair<const char*, const char*>& key) const {
            return std::hash<const char*>()(key.first) * 31 + std::hash<const char*>()(key.second);
        }
    };

    // The parser hands each distinct name over in one place for the whole
    // parse, so its address finds the name kept for it.
    const MarkupName* Name(std::string_view localName, std::string_view uri) {
        const std::pair key(localName.data(), uri.data());
        const auto found = names.find(key);
        // The text is compared as well, so that a reused address holding a different name does not
        // return the wrong MarkupName.
        if (found != names.end() && found->second->localName == localName && found->second->uri == uri)
            return found->second;
        // Each name is owned by the tree through a unique_ptr, so the pointer stays valid when the
        // names vector grows.
        auto name = std::make_unique<MarkupName>();
        name->localName = localName;
        name->uri = uri;
        name->vocabulary = VocabularyOf(uri);
        const MarkupName* kept = name.get();
        tree->names.push_back(std::move(name));
        // insert_or_assign replaces a stale entry whose address now holds different text.
        names.insert_or_assign(key, kept);
        return kept;
    }

    MarkupTree* tree;
    std::vector<OpenElement> openElements;
    std::unordered_map<std::pair<const char*, const char*>, const MarkupName*, PairHash> names;
};

std::unique_ptr<MarkupTree> ReadMarkupTree(IStream* markup) {
    auto tree = std::make_unique<MarkupTree>();
    MarkupTreeBuilder builder(tree.get());
    Xml::ParseFailure failure;
    // Depth and node counts are limited during the parse itself. Running out of memory is reported
    // ahead of the markup faults, and a depth fault is reported ahead of a node-count fault.
    if (!Xml::ReadMarkupEvents(markup, Xml::MarkupLimits{MaxMarkupDepth, MaxMarkupNodes}, builder, &failure)) {
        if (failure.outOfMemory) Fail(E_OUTOFMEMORY, "the markup does not fit in memory");
        Fail(XPS_E_INVALID_MARKUP,
                            (failure.tooDeep          ? "the markup is nested too deeply: "
                             : failure.tooManyNodes ? "the markup holds too many nodes: "
                                                    : "the markup is not well-formed: ") +
                                failure.message);
    }
    // On success the caller receives a tree whose root is the document element.
    return tree;
}

}  // namespace Brindle::Runtime::Xpsom

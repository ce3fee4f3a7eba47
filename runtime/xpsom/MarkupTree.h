#pragma once
// The markup of one page or dictionary part as the element parsers read it:
// a compact tree built straight from the parser's element events. Names are
// held once per part; elements and attribute values sit in blocks filled in
// document order, so the tree costs little more than the markup's own text,
// and the blocks that only hold elements already read are given back as the
// page's tree is made. Values of 64 KiB and more (a page's big geometry)
// have blocks of their own, given back as soon as their element is read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Com.h"

namespace Brindle::Runtime::Xpsom {

// What a namespace is to this reader.
enum class Vocabulary : std::uint8_t { None, Xps, Key, Compatibility, Xml, Other };

Vocabulary VocabularyOf(std::string_view uri);

// An element's or attribute's name, one per distinct name in a part.
struct MarkupName {
    std::string localName;
    std::string uri;  // empty: no namespace
    Vocabulary vocabulary = Vocabulary::None;
};

struct MarkupAttribute {
    const MarkupName* name;
    std::string_view value;
};

struct MarkupNamespace {
    std::string_view prefix;  // empty: the default namespace
    std::string_view uri;
};

// Elements, attributes and declarations live in the tree's blocks and are
// never destroyed one by one: they hold nothing that needs it.
struct MarkupElement {
    const MarkupName* name = nullptr;
    const MarkupElement* parent = nullptr;
    const MarkupElement* firstChild = nullptr;
    const MarkupElement* next = nullptr;
    const MarkupAttribute* attributes = nullptr;
    const MarkupNamespace* namespaces = nullptr;  // declared here
    std::uint32_t attributeCount = 0;
    std::uint32_t namespaceCount = 0;
    int line = 0;
    // The block that holds the end of this element's own data (itself, its
    // attributes and declarations), and the block in use at its end: the
    // blocks between hold only what is inside it.
    std::uint32_t ownBlock = 0;
    std::uint32_t lastBlock = 0;
    // The large values kept from its start to its end: its own and those
    // of everything inside it.
    std::uint32_t firstLargeValue = 0;
    std::uint32_t endLargeValue = 0;
};

class MarkupTree {
public:
    MarkupTree();
    ~MarkupTree();
    MarkupTree(const MarkupTree&) = delete;
    MarkupTree& operator=(const MarkupTree&) = delete;

    const MarkupElement* Root() const { return root; }
    // Gives back the large values of the element and everything in it; those
    // values must not be read after this.
    void ReleaseLargeValues(const MarkupElement* element);
    // Gives back the blocks after `parent`'s own data up to the block where
    // `child`, a child of it, ends (neither of those two): everything in
    // them is inside `parent` and before `child`'s end, and must not be read
    // after this. The blocks given back from `*cursor` on; *cursor moves on.
    void ReleaseBlocks(const MarkupElement* parent, const MarkupElement* child, std::uint32_t* cursor);

private:
    friend class MarkupTreeBuilder;
    // Uninitialised memory of the size, aligned for any of the structs
    // above, from the current block or a new one.
    void* Allocate(std::size_t size);
    std::string_view Keep(std::string_view text);

    std::uint32_t CurrentBlock() const { return static_cast<std::uint32_t>(blocks.size() - 1); }

    std::vector<std::unique_ptr<std::byte[]>> blocks;  // null once given back
    std::byte* nextFree = nullptr;
    std::size_t left = 0;
    std::vector<std::unique_ptr<MarkupName>> names;
    std::vector<std::unique_ptr<char[]>> largeValues;  // in the order kept
    const MarkupElement* root = nullptr;
};

// Reads page or dictionary markup (UTF-8 or UTF-16, with or without a
// byte-order mark) from the stream's current position into a tree; throws
// Failure when it is not well-formed, too deep or too big.
std::unique_ptr<MarkupTree> ReadMarkupTree(IStream* markup);

}  // namespace Brindle::Runtime::Xpsom

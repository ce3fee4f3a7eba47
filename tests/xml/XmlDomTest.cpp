/*
 * Checks the platform XML DOM and string-to-integer behaviour that the program depends on. The
 * fixture creates one DOM document per test inside a multithreaded COM apartment. Its helpers load
 * markup only from in-memory streams, bind selection namespaces, and collect the text of the
 * selected nodes. The tests cover XPath with the namespace axis and string functions, refusal of
 * unbound prefixes and malformed expressions, failed loads that wipe earlier content, refusal of
 * document types and of non-stream sources, and the inputs VarI4FromStr accepts and refuses. SetUp
 * must run before any helper, because every helper works through the document it creates.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Owners.h"
#include "platform/Xml.h"
#include "support/PrintTicketFixtures.h"

namespace Brindle {
namespace {

using Testing::Tickets::StreamOver;

// A BSTR made from a literal, freed at the end of the scope.
BstrOwner Bstr(const char16_t* value) { return BstrOwner(SysAllocString(value)); }

// Returns the node's text, or an empty string when get_text leaves the BSTR null. The BSTR is
// freed here because the caller receives a std::u16string copy.
std::u16string TextOf(IXMLDOMNode* node) {
    BSTR text = nullptr;
    EXPECT_EQ(node->get_text(&text), S_OK);
    std::u16string value = text ? text : u"";
    SysFreeString(text);
    return value;
}

class XmlDomTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SUCCEEDED is used instead of S_OK because CoInitializeEx also reports success with
        // S_FALSE. A fatal failure here keeps the test body from running against a missing
        // document.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                   document.AsOut()),
                  S_OK);
    }
    // The document is released before CoUninitialize, so no COM interface outlives the apartment
    // it was created in.
    void TearDown() override {
        document.Reset();
        CoUninitialize();
    }

    // Wraps the text in a stream and passes it to load as a VT_UNKNOWN variant. The variant only
    // borrows the stream pointer and is never cleared, so the local ComPtr keeps the stream alive
    // for the call and releases it exactly once.
    HRESULT Load(const std::string& text, VARIANT_BOOL* loaded) {
        const ComPtr<IStream> stream = StreamOver(text);
        VARIANT source;
        VariantInit(&source);
        source.vt = VT_UNKNOWN;
        source.punkVal = stream.Get();
        return document->load(source, loaded);
    }
    // Sets SelectionNamespaces to a declaration list such as "xmlns:p='urn:f'". The variant
    // borrows the BSTR owned by value and is never cleared, so the string is freed once, by its
    // owner.
    HRESULT Bind(const char16_t* namespaces) {
        const BstrOwner name = Bstr(u"SelectionNamespaces");
        const BstrOwner value = Bstr(namespaces);
        VARIANT property;
        VariantInit(&property);
        property.vt = VT_BSTR;
        property.bstrVal = value.Get();
        return document->setProperty(name.Get(), property);
    }
    // Runs selectNodes and returns each selected node's text in list order. An empty vector can
    // mean no match, a null list or a failed get_length.
    std::vector<std::u16string> Select(const char16_t* expression) {
        ComPtr<IXMLDOMNodeList> list;
        const BstrOwner query = Bstr(expression);
        EXPECT_EQ(document->selectNodes(query.Get(), &list), S_OK);
        std::vector<std::u16string> texts;
        LONG length = 0;
        if (!list || FAILED(list->get_length(&length))) return texts;
        for (LONG i = 0; i < length; ++i) {
            ComPtr<IXMLDOMNode> node;
            EXPECT_EQ(list->get_item(i, &node), S_OK);
            texts.push_back(TextOf(node.Get()));
        }
        ComPtr<IXMLDOMNode> past;
        // Asking for the item one past the end must give S_FALSE, not an error; with an empty list
        // this checks index 0.
        EXPECT_EQ(list->get_item(length, &past), S_FALSE);
        return texts;
    }

    // Created in SetUp and released in TearDown; every helper and test goes through it.
    ComPtr<IXMLDOMDocument2> document;
};

TEST_F(XmlDomTest, SelectsWithTheNamespaceAxisAndStringFunctions) {
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(Load("<f:r xmlns:f='urn:f' xmlns:o='urn:o'>"
                   "<f:s name='k:Wanted' xmlns:k='urn:k'><f:v>1</f:v></f:s>"
                   "<f:s name='o:Wanted'><f:v>2</f:v></f:s>"
                   "<f:s name='k:Other' xmlns:k='urn:k'><f:v>3</f:v></f:s>"
                   "<f:s name='x:Wanted' xmlns:x='urn:k'><f:v> 4 </f:v></f:s></f:r>",
                   &loaded),
              S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE);
    ASSERT_EQ(Bind(u"xmlns:p='urn:f'  xmlns:q=\"urn:unused\""), S_OK);
    // Keeps each s whose name ends in ":Wanted" and whose in-scope prefix for urn:k equals the
    // prefix in its name. The first s qualifies (k is bound to urn:k). The second does not: urn:k
    // is not in scope, name() of the empty set is "", which differs from "o". The third fails the
    // first predicate. The fourth qualifies through x. The spaces in " 4 " survive.
    EXPECT_EQ(Select(u"p:r/p:s[substring-after(@name,':')='Wanted']"
                     u"[name(namespace::*[.='urn:k'])=substring-before(@name,':')]/p:v"),
              (std::vector<std::u16string>{u"1", u" 4 "}));
    // A path that matches nothing still returns S_OK, with an empty list.
    EXPECT_EQ(Select(u"p:r/p:s/p:missing"), std::vector<std::u16string>{});

    ComPtr<IXMLDOMNode> node;
    const BstrOwner none = Bstr(u"p:r/p:none");
    // With no match, selectSingleNode returns S_FALSE and leaves the node null.
    EXPECT_EQ(document->selectSingleNode(none.Get(), &node), S_FALSE);
    EXPECT_FALSE(node);
    const BstrOwner first = Bstr(u"p:r/p:s");
    ASSERT_EQ(document->selectSingleNode(first.Get(), &node), S_OK);
    // The first f:s matches, and its only descendant text is "1".
    EXPECT_EQ(TextOf(node.Get()), u"1");
    // A node selects relative to itself.
    ComPtr<IXMLDOMNode> value;
    const BstrOwner child = Bstr(u"p:v");
    ASSERT_EQ(node->selectSingleNode(child.Get(), &value), S_OK);
    EXPECT_EQ(TextOf(value.Get()), u"1");
}

TEST_F(XmlDomTest, UnboundPrefixesAndBadExpressionsFail) {
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(Load("<r/>", &loaded), S_OK);
    ComPtr<IXMLDOMNodeList> list;
    const BstrOwner unbound = Bstr(u"p:r");
    // This test binds nothing in its fresh document, so the prefix p cannot resolve and
    // selectNodes fails.
    EXPECT_LT(document->selectNodes(unbound.Get(), &list), 0);
    const BstrOwner broken = Bstr(u"r[");
    EXPECT_LT(document->selectNodes(broken.Get(), &list), 0);
    const BstrOwner number = Bstr(u"count(r)");
    // count(r) yields a number, not a node set, so selectNodes refuses it.
    EXPECT_LT(document->selectNodes(number.Get(), &list), 0);
    // A declaration needs both the xmlns: prefix form and a quoted value; leaving out either gives
    // an invalid argument.
    EXPECT_EQ(Bind(u"xmlns:p"), E_INVALIDARG);
    EXPECT_EQ(Bind(u"p='urn:x'"), E_INVALIDARG);
}

TEST_F(XmlDomTest, ADocumentThatDoesNotParseLoadsAsNothing) {
    VARIANT_BOOL loaded = VARIANT_TRUE;
    // A first, good load puts content in the document, so each failed load below can be shown to
    // clear it.
    ASSERT_EQ(Load("<r>first</r>", &loaded), S_OK);
    // The cases are an empty stream, an unclosed element, mismatched tags, text with no element,
    // two root elements, and a declaration with no root. Each string is copied into bad for the
    // trace.
    for (const std::string bad : {"", "<r>", "<r></s>", "text", "<r/><r/>", "<?xml version='1.0'?>"}) {
        SCOPED_TRACE(bad);
        loaded = VARIANT_TRUE;
        EXPECT_EQ(Load(bad, &loaded), S_FALSE);
        EXPECT_EQ(loaded, VARIANT_FALSE);
        EXPECT_EQ(Select(u"r"), std::vector<std::u16string>{});  // the earlier content is gone
    }
}

TEST_F(XmlDomTest, RefusesDocumentTypesSoEntityBombsAndExternalEntitiesFailQuickly) {
    // Each entity ei holds four references to e(i-1). So e0 is 32 characters, e1 expands to 128,
    // e2 to 512, and e39 would reach 32 × 4^39 characters; only refusing the document type
    // outright ends such a load quickly.
    std::string bomb = "<?xml version='1.0'?>\n<!DOCTYPE r [\n<!ENTITY e0 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'>\n";
    for (int i = 1; i < 40; ++i) {
        const std::string previous = "&e" + std::to_string(i - 1) + ";";
        bomb += "<!ENTITY e" + std::to_string(i) + " '" + previous + previous + previous + previous + "'>\n";
    }
    bomb += "]>\n<r>&e39;</r>";
    // A document type that declares an entity naming a local file, and one naming a remote DTD,
    // must fail in the same way as the expanding entities.
    const std::string external =
        "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><r>&x;</r>";
    const std::string remote = "<?xml version='1.0'?><!DOCTYPE r SYSTEM 'http://127.0.0.1:9/r.dtd'><r/>";
    for (const std::string& text : {bomb, external, remote}) {
        VARIANT_BOOL loaded = VARIANT_TRUE;
        EXPECT_EQ(Load(text, &loaded), S_FALSE);
        EXPECT_EQ(loaded, VARIANT_FALSE);
    }
}

TEST_F(XmlDomTest, LoadsOnlyFromStreams) {
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    const BstrOwner path = Bstr(u"/etc/passwd");
    source.bstrVal = path.Get();
    VARIANT_BOOL loaded = VARIANT_TRUE;
    // A BSTR source is refused with E_INVALIDARG even though it names a path, and loaded is still
    // written as false.
    EXPECT_EQ(document->load(source, &loaded), E_INVALIDARG);
    EXPECT_EQ(loaded, VARIANT_FALSE);
}

// One row of the VarI4FromStr table: the input, the expected status and, only when that status is
// S_OK, the expected value.
struct ConversionCase {
    const char16_t* text;
    HRESULT status;
    LONG value;
};

TEST(VarI4FromStr, ConvertsDecimalTextAndRefusesTheRest) {
    // The rows show what is accepted: surrounding whitespace, a sign and leading zeros. Halves
    // round away from zero (2.5 to 3, -2.5 to -3). A fraction that rounds out of range overflows,
    // as 2147483647.5 does by rounding to 2147483648. Grouping, hex, exponents and embedded spaces
    // are a type mismatch.
    const ConversionCase cases[] = {
        {u"0", S_OK, 0},
        {u"600", S_OK, 600},
        {u"-42", S_OK, -42},
        {u"+42", S_OK, 42},
        {u"  17\n", S_OK, 17},
        {u"2147483647", S_OK, 2147483647},
        {u"-2147483648", S_OK, -2147483647 - 1},
        {u"2.4", S_OK, 2},
        {u"2.5", S_OK, 3},
        {u"-2.5", S_OK, -3},
        {u"0007", S_OK, 7},
        {u"2147483648", DISP_E_OVERFLOW, 0},
        {u"-2147483649", DISP_E_OVERFLOW, 0},
        {u"2147483647.5", DISP_E_OVERFLOW, 0},
        {u"99999999999999999999999", DISP_E_OVERFLOW, 0},
        {u"", DISP_E_TYPEMISMATCH, 0},
        {u"   ", DISP_E_TYPEMISMATCH, 0},
        {u"abc", DISP_E_TYPEMISMATCH, 0},
        {u"12abc", DISP_E_TYPEMISMATCH, 0},
        {u"1 2", DISP_E_TYPEMISMATCH, 0},
        {u"1,000", DISP_E_TYPEMISMATCH, 0},
        {u"0x10", DISP_E_TYPEMISMATCH, 0},
        {u"1e3", DISP_E_TYPEMISMATCH, 0},
        {u"+-1", DISP_E_TYPEMISMATCH, 0},
        {u"-", DISP_E_TYPEMISMATCH, 0},
        {u".", DISP_E_TYPEMISMATCH, 0},
    };
    for (const ConversionCase& testCase : cases) {
        // Narrows each char16_t to char for the trace; this reads correctly because every case is
        // ASCII.
        SCOPED_TRACE(std::string(testCase.text, testCase.text + std::char_traits<char16_t>::length(testCase.text)));
        // Seeded with 12345; the value is compared only on S_OK, so nothing is required of it
        // after a failure.
        LONG value = 12345;
        EXPECT_EQ(VarI4FromStr(testCase.text, LOCALE_USER_DEFAULT, 0, &value), testCase.status);
        if (testCase.status == S_OK) {
            EXPECT_EQ(value, testCase.value);
        }
    }
}

}  // namespace
}  // namespace Brindle

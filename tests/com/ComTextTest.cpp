// The COM runtime's leaf functions: text conversion, BSTR, VARIANT, and the
// base of the runtime's own objects.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Com.h"
#include "runtime/com/RuntimeObject.h"

namespace {

using Brindle::Runtime::Chained;
using Brindle::Runtime::MakeRuntimeObject;
using Brindle::Runtime::RuntimeObject;

// ---- WideCharToMultiByte --------------------------------------------------

std::string Narrow(std::u16string_view wide, UINT codePage = CP_UTF8) {
    // Calls WideCharToMultiByte twice, first with no buffer to measure and then to fill a string
    // of that size, and expects both calls to agree.
    const int needed = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    const int written = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                            narrow.data(), needed, nullptr, nullptr);
    EXPECT_EQ(written, needed);
    return narrow;
}

// Every case runs under CP_UTF8 and CP_ACP with the same expected bytes, so this runtime's ANSI
// page is expected to produce UTF-8.
TEST(WideCharToMultiByte, EncodesUtf8AndReplacesUnpairedSurrogates) {
    struct Case {
        std::u16string wide;
        std::string narrow;
    };
    // The third-from-last case has a lone high surrogate followed by a proper pair: only the first
    // unit is replaced, and the pair still encodes as four bytes.
    const Case cases[] = {
        {u"TRUE", "TRUE"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"a\xD800" "b", "a\xEF\xBF\xBD" "b"},   // high surrogate without its low half
        {u"\xDC00", "\xEF\xBF\xBD"},             // low surrogate alone
        {u"\xDBFF\xDBFF\xDC00", "\xEF\xBF\xBD\xF4\x8F\xB0\x80"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},  // an explicit count passes NULs through
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Narrow(c.wide), c.narrow);
        EXPECT_EQ(Narrow(c.wide, CP_ACP), c.narrow);
    }
}

// With a count of -1 the input is read up to its NUL, and the result includes that terminator: two
// bytes for the accented letter, one for 't' and one for the NUL make 4.
TEST(WideCharToMultiByte, CountMinusOneIncludesTheTerminator) {
    char narrow[8];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9t", -1, nullptr, 0, nullptr, nullptr), 4);
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9t", -1, narrow, sizeof narrow, nullptr, nullptr), 4);
    EXPECT_EQ(std::memcmp(narrow, "\xC3\xA9t", 4), 0);
}

// A count of 1 keeps only the high half of the pair, so the converter sees an unpaired surrogate
// and writes the replacement.
TEST(WideCharToMultiByte, PairCutByTheCountIsUnpaired) {
    EXPECT_EQ(Narrow(std::u16string_view(u"\U0001F600", 1)), "\xEF\xBF\xBD");
}

// The sentinel bytes show that a failed call leaves the buffer untouched.
TEST(WideCharToMultiByte, TooSmallABufferGivesZeroAndWritesNothing) {
    char narrow[4] = {'x', 'x', 'x', 'x'};
    // Five bytes are needed: three for the euro sign, the '!' and the terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC!", -1, narrow, 4, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(narrow, 4), "xxxx");
    // A surrogate pair is never split to fill the last bytes.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\U0001F600", 2, narrow, 3, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(narrow, 4), "xxxx");
}

// Each call returns 0: an unsupported code page, a null source, a zero count, a count below -1,
// and a null output buffer with a nonzero size.
TEST(WideCharToMultiByte, RefusesWhatItCannotDo) {
    char narrow[8];
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a", -1, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, nullptr, -1, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 0, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -2, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 8, nullptr, nullptr), 0);
}

// The last argument is set to FALSE when nothing was replaced and to TRUE when a surrogate had to
// be replaced.
TEST(WideCharToMultiByte, ReportsAReplacementAsTheDefaultCharacter) {
    char narrow[8];
    BOOL used = TRUE;
    WideCharToMultiByte(CP_ACP, 0, u"ok", -1, narrow, 8, nullptr, &used);
    EXPECT_EQ(used, FALSE);
    WideCharToMultiByte(CP_ACP, 0, u"\xD800", -1, narrow, 8, nullptr, &used);
    EXPECT_EQ(used, TRUE);
}

// ---- BSTR -------------------------------------------------------------------

std::uint32_t BytePrefix(BSTR text) {
    // Reads the four bytes just before the text pointer, where a BSTR keeps its length.
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - 4, 4);
    return bytes;
}

// The prefix counts bytes without the terminator (7 units times 2 = 14), while SysStringLen counts
// units.
TEST(Bstr, HoldsByteLengthBeforeAndNulAfterTheText) {
    BSTR text = SysAllocString(u"Tessera");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(BytePrefix(text), 14u);
    EXPECT_EQ(SysStringLen(text), 7u);
    EXPECT_EQ(std::u16string(text), u"Tessera");
    SysFreeString(text);
}

// The length includes embedded NULs, and a terminator follows the counted text; reading one unit
// past the length checks it.
TEST(Bstr, KeepsEmbeddedNulsAndZeroesContentWithoutText) {
    BSTR text = SysAllocStringLen(u"a\0b", 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(std::u16string(text, 4), std::u16string(u"a\0b\0", 4));
    SysFreeString(text);

    // A null source still allocates 5 units, and they read as zero, as does the terminator.
    BSTR blank = SysAllocStringLen(nullptr, 5);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringLen(blank), 5u);
    EXPECT_EQ(std::u16string(blank, 6), std::u16string(6, u'\0'));
    SysFreeString(blank);
}

// A null BSTR has length 0, and freeing it is accepted.
TEST(Bstr, NullAndOversizedAreHandled) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    // 2^31 units are 2^32 bytes: more than the 32-bit prefix can count.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

// ---- Runtime objects and VARIANT ------------------------------------------------

// A stream whose methods are never called: only identity and lifetime matter.
class Probe final : public RuntimeObject<Chained<IStream, ISequentialStream>, IClassFactory> {
public:
    // destroyed points at a flag in the test that the destructor sets, so tests can see exactly
    // when the last reference goes.
    explicit Probe(bool* destroyed) : destroyedFlag(destroyed) {}
    ~Probe() override { *destroyedFlag = true; }

    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT LockServer(BOOL) override { return E_NOTIMPL; }

private:
    bool* destroyedFlag;
};

// COM identity: every interface must lead back to the same IUnknown pointer, which each loop pass
// compares after querying.
TEST(RuntimeObject, AnswersListedAndChainedInterfacesWithOneIdentity) {
    bool destroyed = false;
    ComPtr<Probe> probe = MakeRuntimeObject<Probe>(&destroyed);
    ASSERT_TRUE(probe);

    void* unknown = nullptr;
    ASSERT_EQ(probe->QueryInterface(IID_IUnknown, &unknown), S_OK);
    for (const IID* iid : {&IID_IStream, &IID_ISequentialStream, &IID_IClassFactory}) {
        void* found = nullptr;
        ASSERT_EQ(probe->QueryInterface(*iid, &found), S_OK);
        ASSERT_NE(found, nullptr);
        void* identity = nullptr;
        static_cast<IUnknown*>(found)->QueryInterface(IID_IUnknown, &identity);
        EXPECT_EQ(identity, unknown);
        static_cast<IUnknown*>(identity)->Release();
        static_cast<IUnknown*>(found)->Release();
    }

    // An interface identifier the object does not implement.
    constexpr IID unknownIid{1, 2, 3, {}};
    // Starts as non-null so the test can see the failed query clear the output.
    void* none = &none;
    EXPECT_EQ(probe->QueryInterface(unknownIid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(probe->QueryInterface(IID_IStream, nullptr), E_POINTER);

    // Drops the extra IUnknown reference; the object must survive until the ComPtr releases the
    // last one.
    static_cast<IUnknown*>(unknown)->Release();
    EXPECT_FALSE(destroyed);
    probe.Reset();
    EXPECT_TRUE(destroyed);
}

// A newly constructed object starts with one reference, so AddRef returns 2, and the Release that
// reaches 0 deletes it.
TEST(RuntimeObject, ReleaseReturnsTheRemainingCountAndTheLastOneDeletes) {
    bool destroyed = false;
    Probe* probe = new Probe(&destroyed);
    EXPECT_EQ(probe->AddRef(), 2u);
    EXPECT_EQ(probe->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

// VariantClear releases an interface, frees a BSTR, accepts a null interface pointer and a plain
// integer, and leaves the type as VT_EMPTY each time.
TEST(Variant, ClearGivesUpWhatTheValueOwns) {
    bool destroyed = false;
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&value), S_OK);

    value.vt = VT_UNKNOWN;
    value.punkVal = static_cast<IStream*>(new Probe(&destroyed));
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(value.vt, VT_EMPTY);

    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"text");
    EXPECT_EQ(VariantClear(&value), S_OK);  // the sanitizer build catches a leak here
    EXPECT_EQ(value.vt, VT_EMPTY);

    value.vt = VT_DISPATCH;
    value.punkVal = nullptr;
    EXPECT_EQ(VariantClear(&value), S_OK);

    value.vt = VT_I4;
    value.lVal = 7;
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

// 0x2000 is the VT_ARRAY flag. Clearing such a value fails with DISP_E_BADVARTYPE and leaves the
// type unchanged, and a null VARIANT gives E_INVALIDARG.
TEST(Variant, ClearRefusesATypeItCannotFree) {
    VARIANT value;
    VariantInit(&value);
    value.vt = 0x2000 | VT_BSTR;  // an array of BSTRs
    value.byref = &value;
    EXPECT_EQ(VariantClear(&value), DISP_E_BADVARTYPE);
    EXPECT_EQ(value.vt, 0x2000 | VT_BSTR);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

}  // namespace

/*
 * Checks conversions between UTF-8 and UTF-16 in a lenient form, which puts U+FFFD in place of bad
 * input, and a strict form, which reports failure instead. It also checks case folding limited to
 * ASCII letters, ordered comparison, and trimming with a default or a given set of blanks.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/com/Text.h"

namespace Brindle::Runtime::Text {
namespace {

// Each case: UTF-8 bytes, what the lenient decoder makes of them, and
// whether the strict one accepts them.
TEST(Text, Utf8DecodingReplacesOrRefusesWhatIsNoText) {
    // The table shows one U+FFFD for each byte of a bad sequence: 2, 3 and 4 for the two-, three-
    // and four-byte cases. The strict output is compared only when it accepts.
    const struct {
        const char* what;
        std::string bytes;
        std::u16string lenient;
        bool strictAccepts;
    } cases[] = {
        {"ASCII", "abc", u"abc", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600", true},
        {"an overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD", false},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"a sequence cut short", "a\xE2\x82", u"a\uFFFD\uFFFD", false},
        {"a stray continuation", "\x80z", u"\uFFFDz", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToUtf16(c.bytes), c.lenient);
        std::u16string strict;
        EXPECT_EQ(ToUtf16Strict(c.bytes, strict), c.strictAccepts);
        if (c.strictAccepts) {
            EXPECT_EQ(strict, c.lenient);
        }
    }
}

TEST(Text, Utf16EncodingPairsSurrogatesAndReplacesLoneOnes) {
    EXPECT_EQ(ToUtf8(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
    // Unpaired high and low surrogates each become one replacement sequence. The strict form
    // refuses the whole string.
    const std::u16string lone = {u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
    EXPECT_EQ(ToUtf8(lone),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    std::string strict;
    EXPECT_FALSE(ToUtf8Strict(lone, strict));
    // The strict form appends to what the string already holds, so the leading "<" stays.
    std::string valid = "<";
    EXPECT_TRUE(ToUtf8Strict(u"ok", valid));
    EXPECT_EQ(valid, "<ok");
}

TEST(Text, FoldingTouchesAsciiLettersOnlyAndTrimmingTheGivenBlanks) {
    EXPECT_TRUE(EqualsIgnoringAsciiCase(u"Image/PNG", u"image/png"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase(u"\u00C9", u"\u00E9"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("abc", "abcd"));
    EXPECT_LT(CompareIgnoringAsciiCase(u"/A", u"/b"), 0);
    EXPECT_EQ(CompareIgnoringAsciiCase(u"/Page", u"/pAGE"), 0);
    // The shorter string sorts first when one string starts the other.
    EXPECT_GT(CompareIgnoringAsciiCase(u"/ab", u"/A"), 0);
    EXPECT_EQ(Trim(" \t 12 \r\n"), "12");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(u" x\n", u" "), u"x\n");
}

}  // namespace
}  // namespace Brindle::Runtime::Text

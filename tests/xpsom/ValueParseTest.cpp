// The value syntaxes, one table per kind: each row is the text as written
// and the value it parses to, or the status it is refused with.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <variant>

#include "platform/XpsDocumentApi.h"
#include "runtime/com/Status.h"
#include "runtime/xpsom/ValueParse.h"

namespace Brindle::Runtime::Xpsom {
namespace {

// The status a parse throws, S_OK when it returns.
template <class Parse>
HRESULT StatusOf(Parse&& parse) {
    // A thrown Runtime::Failure becomes its code; any other exception is not caught here and fails
    // the test.
    try {
        parse();
        return S_OK;
    } catch (const Runtime::Failure& failure) {
        return failure.Code();
    }
}

// Spaces around the number, a sign, a bare leading or trailing dot and an exponent are accepted;
// 1e-400 underflows to 0 and passes, while 1e400 overflows and gets XPS_E_INVALID_FLOAT, a status
// apart from the XPS_E_INVALID_MARKUP given to bad syntax and to NaN or Infinity.
TEST(Values, NumbersParseAsXpsWritesThemAndRefuseEverythingElse) {
    struct Case {
        const char* text;
        double value;
        HRESULT status;
    } cases[] = {
        {"0", 0, S_OK},
        {" 12 ", 12, S_OK},
        {"-1.5", -1.5, S_OK},
        {"+2", 2, S_OK},
        {".5", 0.5, S_OK},
        {"5.", 5, S_OK},
        {"1e3", 1000, S_OK},
        {"-2.5E-2", -0.025, S_OK},
        {"1e-400", 0, S_OK},  // underflow rounds to zero
        {"1e400", 0, XPS_E_INVALID_FLOAT},
        {"-1e400", 0, XPS_E_INVALID_FLOAT},
        {"NaN", 0, XPS_E_INVALID_MARKUP},
        {"Infinity", 0, XPS_E_INVALID_MARKUP},
        {"inf", 0, XPS_E_INVALID_MARKUP},
        {"", 0, XPS_E_INVALID_MARKUP},
        {"1,5", 0, XPS_E_INVALID_MARKUP},
        {"1e", 0, XPS_E_INVALID_MARKUP},
        {"0x10", 0, XPS_E_INVALID_MARKUP},
        {"--1", 0, XPS_E_INVALID_MARKUP},
        {".", 0, XPS_E_INVALID_MARKUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The sentinel -99 shows up in the comparison if a parse reported success without storing
        // a value.
        double value = -99;
        EXPECT_EQ(StatusOf([&] { value = ParseNumber(c.text); }), c.status);
        if (c.status == S_OK) {
            EXPECT_DOUBLE_EQ(value, c.value);
        }
    }
}

// Numbers may be split by commas or spaces, and a minus sign also starts a new number, so "10-5"
// is the point (10, -5).
TEST(Values, PointsSizesBoxesAndMatricesTakeCommasOrSpacesBetweenNumbers) {
    EXPECT_EQ(ParsePoint("1,2"), (Point{1, 2}));
    EXPECT_EQ(ParsePoint(" 1 , 2 "), (Point{1, 2}));
    EXPECT_EQ(ParsePoint("1 -2"), (Point{1, -2}));
    EXPECT_EQ(ParsePoint("10-5"), (Point{10, -5}));
    EXPECT_EQ(ParseSize("3,4"), (Size{3, 4}));
    EXPECT_EQ(ParseRect("0,0,816,1056"), (Rect{0, 0, 816, 1056}));
    EXPECT_EQ(ParseRect("-10 -10 100 100"), (Rect{-10, -10, 100, 100}));
    EXPECT_EQ(ParseMatrix("1,0,0,1,49.5,-3"), (Matrix{1, 0, 0, 1, 49.5, -3}));
    EXPECT_EQ(ParseMatrix("0.5 0 0 0.5 0 0"), (Matrix{0.5, 0, 0, 0.5, 0, 0}));

    // Each parse here is refused as markup: the wrong count of numbers, an empty field, letters, a
    // negative size, a rect with negative width, or semicolons between numbers.
    const std::function<void()> refused[] = {
        [] { ParsePoint("1"); },          [] { ParsePoint("1,2,3"); },     [] { ParsePoint("1,,2"); },
        [] { ParsePoint("a,b"); },        [] { ParseSize("-1,2"); },       [] { ParseRect("0,0,-1,5"); },
        [] { ParseRect("0,0,1"); },       [] { ParseMatrix("1,0,0,1,0"); }, [] { ParseMatrix("1,0,0,1,0,0,0"); },
        [] { ParseMatrix("1;0;0;1;0;0"); },
    };
    for (const auto& parse : refused) EXPECT_EQ(StatusOf(parse), XPS_E_INVALID_MARKUP);
    // Overflow in any one component makes the whole matrix XPS_E_INVALID_FLOAT.
    EXPECT_EQ(StatusOf([] { ParseMatrix("1,0,0,1,0,1e999"); }), XPS_E_INVALID_FLOAT);
}

// True only for six components with the first four finite and an offset of +Infinity or -Infinity;
// five components, a NaN offset, or an infinite value in the first four give false.
TEST(Values, UnboundedMatricesAreRecognisedButNotParsed) {
    EXPECT_TRUE(IsUnboundedMatrix("1,0,0,1,49.453125,Infinity"));
    EXPECT_TRUE(IsUnboundedMatrix("1 0 0 1 -Infinity 0"));
    EXPECT_FALSE(IsUnboundedMatrix("1,0,0,1,0,0"));
    EXPECT_FALSE(IsUnboundedMatrix("1,0,0,1,Infinity"));
    EXPECT_FALSE(IsUnboundedMatrix("1,0,0,1,NaN,Infinity"));
    EXPECT_FALSE(IsUnboundedMatrix("Infinity,0,0,1,0,0"));
    EXPECT_FALSE(IsUnboundedMatrix("1,0,0,-Infinity,0,Infinity"));
    // ParseMatrix refuses such a matrix, so code that handles one has to ask IsUnboundedMatrix
    // before parsing.
    EXPECT_EQ(StatusOf([] { ParseMatrix("1,0,0,1,49.453125,Infinity"); }), XPS_E_INVALID_MARKUP);
}

TEST(Values, ColoursKeepTheirSpaceAndChannels) {
    auto profile = std::make_shared<const ColorProfile>(ColorProfile{"/p.icc", nullptr});
    std::string askedFor;
    // The lookup records the URI it is asked for and returns one shared profile, so the test can
    // see what ParseColor passes on.
    const ProfileLookup profiles = [&](std::string_view uri) {
        askedFor = std::string(uri);
        return profile;
    };
    struct Case {
        const char* text;
        Color::Space space;
        float alpha, red, green, blue;
    } cases[] = {
        {"#FF0000", Color::Space::Srgb, 1, 1, 0, 0},
        {"#80ff8000", Color::Space::Srgb, 128 / 255.f, 1, 128 / 255.f, 0},
        {" #000000 ", Color::Space::Srgb, 1, 0, 0, 0},
        {"sc#0.5,0.25,1", Color::Space::ScRgb, 1, 0.5f, 0.25f, 1},
        {"sc#0.5, 1.5,-0.25, 2", Color::Space::ScRgb, 0.5f, 1.5f, -0.25f, 2},  // unclamped
        {"sc# 1 0 0 0", Color::Space::ScRgb, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Color color = ParseColor(c.text, profiles);
        EXPECT_EQ(color.space, c.space);
        EXPECT_FLOAT_EQ(color.alpha, c.alpha);
        EXPECT_FLOAT_EQ(color.red, c.red);
        EXPECT_FLOAT_EQ(color.green, c.green);
        EXPECT_FLOAT_EQ(color.blue, c.blue);
        // sRGB and scRGB colours hold no profile.
        EXPECT_FALSE(color.profile);
    }

    // The profile URI reaches the lookup unresolved ("../p.icc"); the first number is alpha (0.5)
    // and the remaining four are the channels.
    const Color context = ParseColor("ContextColor ../p.icc 0.5,0.1,0.2,0.3,0.4", profiles);
    EXPECT_EQ(context.space, Color::Space::Context);
    EXPECT_EQ(askedFor, "../p.icc");
    EXPECT_EQ(context.profile, profile);
    EXPECT_FLOAT_EQ(context.alpha, 0.5f);
    EXPECT_EQ(context.channels, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));

    // Each of these is refused as markup, among them a ContextColor with no URI, or with a single
    // number and no channel.
    for (const char* text : {"", "#12345", "#1234567", "#GG0000", "red", "sc#1,2", "sc#1,2,3,4,5", "sc#a,b,c",
                             "ContextColor", "ContextColor p.icc", "ContextColor p.icc 1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(StatusOf([&] { ParseColor(text, profiles); }), XPS_E_INVALID_MARKUP);
    }
    EXPECT_EQ(StatusOf([&] { ParseColor("sc#1,1e999,0", profiles); }), XPS_E_INVALID_FLOAT);
}

// Names must match exactly, case included, and ParseBool takes only "true" and "false".
TEST(Values, EnumerationsTakeExactlyTheirNames) {
    EXPECT_EQ(ParseFillRule("NonZero"), FillRule::NonZero);
    EXPECT_EQ(ParseFillRule("EvenOdd"), FillRule::EvenOdd);
    EXPECT_EQ(ParseLineCap("Triangle"), LineCap::Triangle);
    EXPECT_EQ(ParseLineJoin("Bevel"), LineJoin::Bevel);
    EXPECT_EQ(ParseSweepDirection("Clockwise"), SweepDirection::Clockwise);
    EXPECT_EQ(ParseMappingMode("RelativeToBoundingBox"), MappingMode::RelativeToBoundingBox);
    EXPECT_EQ(ParseSpreadMethod("Reflect"), SpreadMethod::Reflect);
    EXPECT_EQ(ParseColorInterpolationMode("ScRgbLinearInterpolation"), ColorInterpolationMode::ScRgbLinearInterpolation);
    EXPECT_EQ(ParseTileMode("FlipXY"), TileMode::FlipXY);
    EXPECT_EQ(ParseEdgeMode("Aliased"), EdgeMode::Aliased);
    EXPECT_EQ(ParseStyleSimulations("BoldItalicSimulation"), StyleSimulations::BoldItalicSimulation);
    EXPECT_TRUE(ParseBool("true"));
    EXPECT_FALSE(ParseBool("false"));

    // ParseInteger with bounds 0 and 9 takes both ends but refuses fractions, 10 and -1.
    const std::function<void()> refused[] = {
        [] { ParseFillRule("nonzero"); }, [] { ParseLineCap("Butt"); },     [] { ParseTileMode(""); },
        [] { ParseEdgeMode("Smooth"); },  [] { ParseBool("1"); },           [] { ParseBool("yes"); },
        [] { ParseInteger("1.5", 0, 9); }, [] { ParseInteger("10", 0, 9); }, [] { ParseInteger("-1", 0, 9); },
    };
    for (const auto& parse : refused) EXPECT_EQ(StatusOf(parse), XPS_E_INVALID_MARKUP);
}

}  // namespace
}  // namespace Brindle::Runtime::Xpsom

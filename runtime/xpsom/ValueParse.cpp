// Attribute values. Numbers go through std::from_chars: locale-independent
// and without the allocation of a stream, which matters for geometries of
// millions of numbers.

#include "xpsom/ValueParse.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "com/Status.h"
#include "com/Text.h"

namespace Brindle::Runtime::Xpsom {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Keeps error messages short: text of at most 60 characters is quoted whole, while a longer
// geometry string keeps only its first 60 characters, followed by "..." inside the quotes.
std::string Quoted(std::string_view text) {
    constexpr std::size_t shown = 60;
    if (text.size() <= shown) return "\"" + std::string(text) + "\"";
    return "\"" + std::string(text.substr(0, shown)) + "...\"";
}

// Every parse failure ends here with XPS_E_INVALID_MARKUP. The message names the expected kind and
// quotes the text as the caller passed it, before any trimming.
[[noreturn]] void Malformed(const char* what, std::string_view text) {
    Fail(XPS_E_INVALID_MARKUP, std::string("not a valid ") + what + ": " + Quoted(text));
}

// The length of the number starting at text[0], or 0 when none starts there.
std::size_t NumberLength(std::string_view text) {
    // Takes the longest number prefix and stops at the first character that cannot continue it, so
    // the geometry syntax splits without separators. For "10-5" it returns 2, since the '-' starts
    // the next number. For ".5.5" it also returns 2, because a second '.' ends the first number.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    // The digit count covers the integer and fraction parts together, so "5." and ".5" are numbers
    // but ".", "+" and "-" alone return 0.
    if (digits == 0) return 0;
    // An exponent is taken only when a digit follows the 'e' and its optional sign. Otherwise the
    // 'e' is left unconsumed: "2e+" gives 1, not 3.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t e = i + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < text.size() && IsDigit(text[e])) {
            while (e < text.size() && IsDigit(text[e])) ++e;
            i = e;
        }
    }
    return i;
}

// Converts a span that NumberLength accepted.
double ConvertNumber(std::string_view number) {
    std::string_view digits = number;
    // std::from_chars does not accept a leading '+', so it is dropped here. The number reported in
    // errors still includes it.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range || end != digits.data() + digits.size()) {
        // Overflow is an infinite value; underflow rounds towards zero.
        const std::string copy(digits);
        // std::strtod needs a null-terminated string, and the view is a slice of the attribute
        // text, so a copy is made first.
        value = std::strtod(copy.c_str(), nullptr);
    } else if (error != std::errc()) {
        Malformed("number", number);
    }
    // For example, "1e400" overflows from_chars, strtod returns an infinite value, and the call
    // fails with XPS_E_INVALID_FLOAT rather than XPS_E_INVALID_MARKUP.
    if (!std::isfinite(value)) Fail(XPS_E_INVALID_FLOAT, "a number out of range: " + Quoted(number));
    return value;
}

template <class Enum, std::size_t N>
Enum ParseEnum(std::string_view text, const std::pair<std::string_view, Enum> (&names)[N], const char* what) {
    // Matching is exact and case-sensitive after trimming, by a linear scan of the table. Any
    // unlisted word falls through to Malformed.
    const std::string_view word = Trim(text);
    for (const auto& [name, value] : names)
        if (word == name) return value;
    Malformed(what, text);
}

}  // namespace

// Only the four XML white-space characters count; form feed or a non-breaking space is not a
// separator.
bool IsMarkupSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsMarkupSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsMarkupSpace(text.back())) text.remove_suffix(1);
    return text;
}

// "1 , 2" is skipped through to the '2', but in "1,,2" only the first comma goes, so Next then
// finds no number at the second.
void NumberScanner::SkipSeparators() {
    while (at < text.size() && IsMarkupSpace(text[at])) ++at;
    if (at < text.size() && text[at] == ',') {
        ++at;
        while (at < text.size() && IsMarkupSpace(text[at])) ++at;
    }
}

std::optional<double> NumberScanner::Next() {
    // Separators are consumed before the number test, so they stay consumed even when no number
    // follows.
    SkipSeparators();
    const std::size_t length = NumberLength(text.substr(at));
    if (length == 0) return std::nullopt;
    const double value = ConvertNumber(text.substr(at, length));
    // The position moves only after conversion succeeds; if ConvertNumber throws, the position
    // stays where it was.
    at += length;
    return value;
}

// Only white space is skipped here, never a comma. A trailing comma therefore means the list is
// not at its end, and the next Next call finds nothing.
bool NumberScanner::AtEnd() {
    while (at < text.size() && IsMarkupSpace(text[at])) ++at;
    return at == text.size();
}

double ParseNumber(std::string_view text) {
    const std::string_view word = Trim(text);
    const std::size_t length = NumberLength(word);
    // The whole trimmed text must be one number: "10-5" has length 2 of 4 and is refused, and an
    // empty or all-space value gives 0.
    if (length == 0 || length != word.size()) Malformed("number", text);
    return ConvertNumber(word);
}

long long ParseInteger(std::string_view text, long long min, long long max) {
    std::string_view word = Trim(text);
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    long long value = 0;
    // Parsing stops at any non-digit, so "3.0" or "1e3" leaves characters unread and is refused.
    // An out-of-range value such as one past long long fails inside from_chars; smaller ones fail
    // against the inclusive [min, max].
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || error != std::errc() || end != word.data() + word.size() || value < min || value > max)
        Malformed("whole number", text);
    return value;
}

bool ParseBool(std::string_view text) {
    const std::string_view word = Trim(text);
    // Only these four spellings are accepted; "TRUE", "1" and "0" are refused.
    if (word == "true" || word == "True") return true;
    if (word == "false" || word == "False") return false;
    Malformed("boolean", text);
}

std::vector<double> ParseNumberList(std::string_view text, std::size_t count) {
    std::vector<double> numbers;
    NumberScanner scanner(text);
    // With count 0, empty or all-space text returns an empty vector. "1,2 3" gives three numbers,
    // and "1,2," fails because the trailing comma is followed by no number.
    while (!scanner.AtEnd()) {
        std::optional<double> number = scanner.Next();
        if (!number) Malformed("list of numbers", text);
        numbers.push_back(*number);
    }
    if (count != 0 && numbers.size() != count) Malformed("list of numbers", text);
    return numbers;
}

Point ParsePoint(std::string_view text) {
    // The fixed count of 2 means ParseNumberList has already refused any other length, so both
    // indices exist.
    const std::vector<double> n = ParseNumberList(text, 2);
    return {n[0], n[1]};
}

Size ParseSize(std::string_view text) {
    const std::vector<double> n = ParseNumberList(text, 2);
    // "-0" passes, since negative zero is not less than zero.
    if (n[0] < 0 || n[1] < 0) Malformed("size", text);
    return {n[0], n[1]};
}

Rect ParseRect(std::string_view text) {
    const std::vector<double> n = ParseNumberList(text, 4);
    // Only width and height are checked; the corner x, y may be negative.
    if (n[2] < 0 || n[3] < 0) Malformed("rectangle", text);
    return {n[0], n[1], n[2], n[3]};
}

Matrix ParseMatrix(std::string_view text) {
    const std::vector<double> n = ParseNumberList(text, 6);
    // The six values fill the fields in markup order: m11, m12, m21, m22, dx, dy.
    return {n[0], n[1], n[2], n[3], n[4], n[5]};
}

bool IsUnboundedMatrix(std::string_view text) {
    std::size_t values = 0;
    bool unbounded = false;
    std::size_t at = 0;
    // Splits on runs of white space and commas, so repeated commas are tolerated here. "10-5"
    // stays one word and fails the number test, unlike in NumberScanner.
    while (at < text.size()) {
        while (at < text.size() && (IsMarkupSpace(text[at]) || text[at] == ',')) ++at;
        if (at == text.size()) break;
        std::size_t end = at;
        while (end < text.size() && !IsMarkupSpace(text[end]) && text[end] != ',') ++end;
        std::string_view word = text.substr(at, end - at);
        // The word is never empty at this point, because the scan stopped on a non-separator.
        // After dropping a sign it may become empty ("-"), which the empty check below catches,
        // since NumberLength("") equals its size of 0.
        if (word.front() == '-' || word.front() == '+') word.remove_prefix(1);
        // Only the move (the fifth and sixth values) may be infinite: the
        // scale and turn are numbers as everywhere else.
        if (word == "Infinity" && values >= 4) {
            unbounded = true;
        } else if (NumberLength(word) != word.size() || word.empty()) {
            return false;
        }
        ++values;
        at = end;
    }
    // "1,0,0,1,Infinity,0" gives true. "1,0,0,1,0,0" gives false, since it has no Infinity, and
    // "Infinity" in the first four places fails the number test and gives false.
    return unbounded && values == 6;
}

Color ParseColor(std::string_view text, const ProfileLookup& profiles) {
    const std::string_view word = Trim(text);
    Color color;
    if (!word.empty() && word.front() == '#') {
        const std::string_view hex = word.substr(1);
        if (hex.size() != 6 && hex.size() != 8) Malformed("colour", text);
        // Alpha defaults to 1. With six digits, first is 1, so the pairs fill red, green and blue
        // and alpha stays 1. "#80FF0000" gives alpha 128/255 ≈ 0.502, red 1, green 0, blue 0.
        float channels[4] = {1, 0, 0, 0};
        const std::size_t first = hex.size() == 8 ? 0 : 1;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int high = Text::HexDigitValue(hex[i]);
            const int low = Text::HexDigitValue(hex[i + 1]);
            if (high < 0 || low < 0) Malformed("colour", text);
            channels[first + i / 2] = static_cast<float>(high * 16 + low) / 255.0f;
        }
        color.alpha = channels[0];
        color.red = channels[1];
        color.green = channels[2];
        color.blue = channels[3];
        return color;
    }
    if (word.substr(0, 3) == "sc#") {
        // "sc#1,0.5,0,0" gives alpha 1, red 0.5, green 0, blue 0. With three numbers, alpha is 1
        // and they are red, green, blue, kept unclamped.
        const std::vector<double> n = ParseNumberList(word.substr(3), 0);
        if (n.size() != 3 && n.size() != 4) Malformed("colour", text);
        const std::size_t first = n.size() == 4 ? 1 : 0;
        color.space = Color::Space::ScRgb;
        color.alpha = n.size() == 4 ? static_cast<float>(n[0]) : 1.0f;
        color.red = static_cast<float>(n[first]);
        color.green = static_cast<float>(n[first + 1]);
        color.blue = static_cast<float>(n[first + 2]);
        return color;
    }
    constexpr std::string_view context = "ContextColor";
    // White space must follow the keyword, so "ContextColorX" is not taken for a ContextColor.
    if (word.substr(0, context.size()) == context && word.size() > context.size() &&
        IsMarkupSpace(word[context.size()])) {
        std::string_view rest = Trim(word.substr(context.size()));
        std::size_t end = 0;
        while (end < rest.size() && !IsMarkupSpace(rest[end])) ++end;
        // The URI runs to the first white space, so it cannot contain a space. The numbers follow
        // it.
        const std::string_view uri = rest.substr(0, end);
        const std::vector<double> n = ParseNumberList(rest.substr(end), 0);
        // The first number is alpha and the rest, one to eight of them, are the profile's
        // channels: "ContextColor uri 1,0.2,0.3" gives alpha 1 and channels 0.2, 0.3.
        if (n.size() < 2 || n.size() > 9) Malformed("colour", text);
        color.space = Color::Space::Context;
        color.alpha = static_cast<float>(n[0]);
        for (std::size_t i = 1; i < n.size(); ++i) color.channels.push_back(static_cast<float>(n[i]));
        // The profile is looked up only after the numbers have passed their checks, so a malformed
        // list fails before any lookup.
        color.profile = profiles(uri);
        return color;
    }
    // Any other form of colour text is refused.
    Malformed("colour", text);
}

FillRule ParseFillRule(std::string_view text) {
    static constexpr std::pair<std::string_view, FillRule> names[] = {{"EvenOdd", FillRule::EvenOdd},
                                                                      {"NonZero", FillRule::NonZero}};
    return ParseEnum(text, names, "FillRule");
}

LineCap ParseLineCap(std::string_view text) {
    static constexpr std::pair<std::string_view, LineCap> names[] = {
        {"Flat", LineCap::Flat}, {"Square", LineCap::Square}, {"Round", LineCap::Round}, {"Triangle", LineCap::Triangle}};
    return ParseEnum(text, names, "line cap");
}

LineJoin ParseLineJoin(std::string_view text) {
    static constexpr std::pair<std::string_view, LineJoin> names[] = {
        {"Miter", LineJoin::Miter}, {"Bevel", LineJoin::Bevel}, {"Round", LineJoin::Round}};
    return ParseEnum(text, names, "line join");
}

SweepDirection ParseSweepDirection(std::string_view text) {
    static constexpr std::pair<std::string_view, SweepDirection> names[] = {
        {"Counterclockwise", SweepDirection::Counterclockwise}, {"Clockwise", SweepDirection::Clockwise}};
    return ParseEnum(text, names, "SweepDirection");
}

MappingMode ParseMappingMode(std::string_view text) {
    static constexpr std::pair<std::string_view, MappingMode> names[] = {
        {"Absolute", MappingMode::Absolute}, {"RelativeToBoundingBox", MappingMode::RelativeToBoundingBox}};
    return ParseEnum(text, names, "mapping mode");
}

SpreadMethod ParseSpreadMethod(std::string_view text) {
    static constexpr std::pair<std::string_view, SpreadMethod> names[] = {
        {"Pad", SpreadMethod::Pad}, {"Reflect", SpreadMethod::Reflect}, {"Repeat", SpreadMethod::Repeat}};
    return ParseEnum(text, names, "SpreadMethod");
}

ColorInterpolationMode ParseColorInterpolationMode(std::string_view text) {
    static constexpr std::pair<std::string_view, ColorInterpolationMode> names[] = {
        {"ScRgbLinearInterpolation", ColorInterpolationMode::ScRgbLinearInterpolation},
        {"SRgbLinearInterpolation", ColorInterpolationMode::SRgbLinearInterpolation}};
    return ParseEnum(text, names, "ColorInterpolationMode");
}

TileMode ParseTileMode(std::string_view text) {
    static constexpr std::pair<std::string_view, TileMode> names[] = {{"None", TileMode::None},
                                                                      {"Tile", TileMode::Tile},
                                                                      {"FlipX", TileMode::FlipX},
                                                                      {"FlipY", TileMode::FlipY},
                                                                      {"FlipXY", TileMode::FlipXY}};
    return ParseEnum(text, names, "TileMode");
}

EdgeMode ParseEdgeMode(std::string_view text) {
    // Only "Aliased" is accepted, so EdgeMode::Unspecified never comes from text, and writing
    // "Unspecified" is refused.
    static constexpr std::pair<std::string_view, EdgeMode> names[] = {{"Aliased", EdgeMode::Aliased}};
    return ParseEnum(text, names, "EdgeMode");
}

StyleSimulations ParseStyleSimulations(std::string_view text) {
    static constexpr std::pair<std::string_view, StyleSimulations> names[] = {
        {"None", StyleSimulations::None},
        {"ItalicSimulation", StyleSimulations::ItalicSimulation},
        {"BoldSimulation", StyleSimulations::BoldSimulation},
        {"BoldItalicSimulation", StyleSimulations::BoldItalicSimulation}};
    return ParseEnum(text, names, "StyleSimulations");
}

}  // namespace Brindle::Runtime::Xpsom

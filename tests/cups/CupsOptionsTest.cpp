// The filter's reading of CUPS's option text and the job ticket it asks
// the ticket engine for.

#include <gtest/gtest.h>

#include "CupsFilter.h"

namespace Brindle::Cli::Cups {
namespace {

TEST(CupsOptions, TextIsSplitIntoNamesAndValuesWithQuotesEscapesAndBooleans) {
    const OptionList options =
        ParseOptions("media=4x6  job-name='a b' title=\"x y\" path=a\\ b landscape nocollate copies=2");
    const OptionList expected{{"media", "4x6"},     {"job-name", "a b"},  {"title", "x y"},  {"path", "a b"},
                              {"landscape", "true"}, {"collate", "false"}, {"copies", "2"}};
    EXPECT_EQ(options, expected);
    EXPECT_TRUE(ParseOptions("").empty());
    EXPECT_TRUE(ParseOptions("   ").empty());
}

TEST(CupsOptions, MediaNamesOfPwgCupsAndThePpdBecomeTheTicketsMediaOption) {
    const struct {
        const char* options;
        const char* option;
    } cases[] = {
        {"media=na_index-4x6_4x6in", "psk:NorthAmerica4x6"},
        {"media=4x6", "psk:NorthAmerica4x6"},
        {"media=na_5x7_5x7in", "psk:NorthAmerica5x7"},
        {"PageSize=5x7", "psk:NorthAmerica5x7"},
        {"media=6x8", "brd:Photo6x8"},
        {"media=na_govt-letter_8x10in", "psk:NorthAmerica8x10"},
        {"media=iso_a4_210x297mm,photographic-glossy", "psk:ISOA4"},
        {"media=A4", "psk:ISOA4"},
        {"media=na_letter_8.5x11in", "psk:NorthAmericaLetter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const TicketRequest request = MakeTicketRequest(ParseOptions(c.options), "1");
        EXPECT_EQ(request.mediaOption, c.option);
        EXPECT_NE(request.delta.find(std::string("<psf:Option name=\"") + c.option + "\">"), std::string::npos)
            << request.delta;
        EXPECT_TRUE(request.notes.empty());
    }
}

TEST(CupsOptions, OrientationCopiesAndResolutionGoIntoTheTicket) {
    const struct {
        const char* options;
        const char* copies;
        const char* expected;
    } cases[] = {
        {"orientation-requested=4", "1", "<psf:Option name=\"psk:Landscape\"/>"},
        {"orientation-requested=3", "1", "<psf:Option name=\"psk:Portrait\"/>"},
        {"orientation-requested=5", "1", "<psf:Option name=\"psk:ReverseLandscape\"/>"},
        {"landscape", "1", "<psf:Option name=\"psk:Landscape\"/>"},
        {"", "3", "psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">3<"},
        {"copies=5", "1", "psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">5<"},
        {"Resolution=300dpi", "1", "psk:ResolutionX\"><psf:Value xsi:type=\"xsd:integer\">300<"},
        {"printer-resolution=300x600dpi", "1", "psk:ResolutionY\"><psf:Value xsi:type=\"xsd:integer\">600<"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const TicketRequest request = MakeTicketRequest(ParseOptions(c.options), c.copies);
        EXPECT_NE(request.delta.find(c.expected), std::string::npos) << request.delta;
    }
}

TEST(CupsOptions, ValuesThatMeanNothingAreSaidAndLeftOut) {
    const TicketRequest request = MakeTicketRequest(
        ParseOptions("media=moon-size orientation-requested=9 copies=lots Resolution=300dpcm"), "x");
    EXPECT_EQ(request.notes.size(), 4u);
    EXPECT_EQ(request.copies, 0);
    EXPECT_TRUE(request.delta.empty()) << request.delta;
}

}  // namespace
}  // namespace Brindle::Cli::Cups

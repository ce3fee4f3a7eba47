// The filter's reading of CUPS's option text and the job ticket it asks
// the ticket engine for.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CupsFilter.h"
#include "platform/Com.h"

namespace Brindle::Cli::Cups {
namespace {

using Runtime::PrintTicket::DisplayName;
using Runtime::PrintTicket::Document;
using Runtime::PrintTicket::Element;
using Runtime::PrintTicket::Keyword;
using Runtime::PrintTicket::QName;

// The request's ticket as the engine reads it: written out and read back.
Document DeltaAsRead(const TicketRequest& request) {
    // The ticket goes through WriteDocument and then ReadDocument, so checks see what survives
    // writing it out rather than the tree in memory. A request without a ticket is a test failure
    // and gives an empty Document.
    Document read;
    if (!request.delta) {
        ADD_FAILURE() << "the request has no ticket";
        return read;
    }
    const Runtime::Status status =
        Runtime::PrintTicket::ReadDocument(Runtime::PrintTicket::WriteDocument(*request.delta), &read);
    EXPECT_FALSE(status.Failed()) << status.Reason();
    return read;
}

// A ticket's settings in a line: "psk:JobCopiesAllDocuments=2;
// psk:PageOrientation=psk:Landscape; psk:PageResolution=(psk:ResolutionX=300,
// psk:ResolutionY=300)".
std::string Settings(const Document& ticket) {
    // A ParameterInit shows its value text. Any other setting shows its first Option's name and,
    // in parentheses, that option's properties. A setting with no Option shows only "name=", and
    // the separators are added only between items.
    std::string line;
    for (const Element& setting : ticket.root.children) {
        line += (line.empty() ? "" : "; ") + DisplayName(setting.NameAttribute()) + "=";
        if (setting.Is("ParameterInit")) {
            line += setting.ValueText();
            continue;
        }
        const Element* option = setting.FirstChild("Option");
        if (!option) continue;
        line += DisplayName(option->NameAttribute());
        std::string properties;
        for (const Element& property : option->children)
            properties +=
                (properties.empty() ? "" : ", ") + DisplayName(property.NameAttribute()) + "=" + property.ValueText();
        if (!properties.empty()) line += "(" + properties + ")";
    }
    return line;
}

TEST(CupsOptions, TextIsSplitIntoNamesAndValuesWithQuotesEscapesAndBooleans) {
    // Runs of spaces separate entries, and single quotes, double quotes and backslashes all keep a
    // space inside a value. A bare name becomes "true", and "no" before a name gives that name
    // "false". Order is kept.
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
        QName option;
    } cases[] = {
        {"media=na_index-4x6_4x6in", Keyword("NorthAmerica4x6")},
        {"media=4x6", Keyword("NorthAmerica4x6")},
        {"media=na_5x7_5x7in", Keyword("NorthAmerica5x7")},
        {"PageSize=5x7", Keyword("NorthAmerica5x7")},
        {"media=6x8", {photoPrinterUri, "Photo6x8"}},
        {"media=na_govt-letter_8x10in", Keyword("NorthAmerica8x10")},
        {"media=iso_a4_210x297mm,photographic-glossy", Keyword("ISOA4")},
        {"media=A4", Keyword("ISOA4")},
        {"media=na_letter_8.5x11in", Keyword("NorthAmericaLetter")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // Every spelling that is recognised, including one followed by further comma-separated
        // words, picks its media without adding a note.
        const TicketRequest request = MakeTicketRequest(ParseOptions(c.options), "1");
        EXPECT_EQ(ChosenOption(DeltaAsRead(request), Keyword("PageMediaSize")), c.option);
        EXPECT_TRUE(request.notes.empty());
    }
}

TEST(CupsOptions, MediaOrientationCopiesAndResolutionGoIntoTheTicket) {
    const struct {
        const char* options;
        const char* copies;
        const char* settings;
    } cases[] = {
        {"media=5x7", "", "psk:PageMediaSize=psk:NorthAmerica5x7(psk:MediaSizeWidth=127000, psk:MediaSizeHeight=177800)"},
        {"orientation-requested=4", "", "psk:PageOrientation=psk:Landscape"},
        {"orientation-requested=3", "", "psk:PageOrientation=psk:Portrait"},
        {"orientation-requested=5", "", "psk:PageOrientation=psk:ReverseLandscape"},
        {"orientation-requested=reverse-portrait", "", "psk:PageOrientation=psk:ReversePortrait"},
        {"landscape", "1", "psk:JobCopiesAllDocuments=1; psk:PageOrientation=psk:Landscape"},
        {"", "3", "psk:JobCopiesAllDocuments=3"},
        {"copies=5", "1", "psk:JobCopiesAllDocuments=5"},
        {"Resolution=300dpi", "", "psk:PageResolution=(psk:ResolutionX=300, psk:ResolutionY=300)"},
        {"printer-resolution=300x600dpi", "", "psk:PageResolution=(psk:ResolutionX=300, psk:ResolutionY=600)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const TicketRequest request = MakeTicketRequest(ParseOptions(c.options), c.copies);
        EXPECT_EQ(Settings(DeltaAsRead(request)), c.settings);
    }
}

TEST(CupsOptions, ATicketsOptionsAndParametersAreReadByName) {
    const TicketRequest request = MakeTicketRequest({}, "4");
    // An absent parameter reads as an empty string, and an absent feature reads as an empty QName.
    EXPECT_EQ(ParameterValue(DeltaAsRead(request), Keyword("JobCopiesAllDocuments")), "4");
    EXPECT_EQ(ParameterValue(DeltaAsRead(request), Keyword("DocumentCopiesAllPages")), "");
    EXPECT_EQ(ChosenOption(DeltaAsRead(request), Keyword("PageMediaSize")), QName{});
}

TEST(CupsOptions, ValuesThatMeanNothingAreSaidAndLeftOut) {
    // Each of the four unusable values adds one note and is dropped. The copies argument "x" gives
    // 0, and with nothing left there is no ticket at all.
    const TicketRequest request = MakeTicketRequest(
        ParseOptions("media=moon-size orientation-requested=9 copies=lots Resolution=300dpcm"), "x");
    EXPECT_EQ(request.notes.size(), 4u);
    EXPECT_EQ(request.copies, 0);
    EXPECT_FALSE(request.delta.has_value());
}

// The merge takes the calling thread into the multithreaded apartment; a
// thread already in a single-threaded one cannot go, and the job ends
// before it is read.
TEST(CupsOptions, AThreadThatCannotEnterTheApartmentEndsTheFilterWithAnErrorLine) {
    std::vector<std::string> arguments{"brindle-cups", "1", "nobody", "title", "1", "media=5x7", "/no/such/job.xps"};
    std::vector<char*> argv;
    // The pointers point into the strings in arguments, which must outlive the RunFilter call.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    int status = -1;
    std::string error;
    std::thread caller([&] {
        // The thread enters a single-threaded apartment first, so the filter's own entry into the
        // multithreaded one fails with RPC_E_CHANGED_MODE. Standard error is captured around the
        // call.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        testing::internal::CaptureStderr();
        status = RunFilter(static_cast<int>(argv.size()), argv.data());
        error = testing::internal::GetCapturedStderr();
        CoUninitialize();
    });
    caller.join();
    EXPECT_EQ(status, 1);
    EXPECT_NE(error.find("ERROR: cannot enter a COM apartment for the job's ticket: 0x80010106 RPC_E_CHANGED_MODE\n"),
              std::string::npos)
        << error;
    // No "printing job" line shows the job ended before its file was read.
    EXPECT_EQ(error.find("INFO: printing job"), std::string::npos) << error;
}

}  // namespace
}  // namespace Brindle::Cli::Cups

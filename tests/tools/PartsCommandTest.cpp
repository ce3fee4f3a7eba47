// `brindle parts`, run as a program: over every document of the shared XPS
// corpus (what real producers write), and over packages built here.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/ComPtr.h"
#include "runtime/com/Text.h"
#include "runtime/opc/PartName.h"
#include "runtime/pipeline/XpsJob.h"
#include "runtime/com/StreamText.h"
#include "support/PartData.h"
#include "support/RunProgram.h"
#include "support/XpsPackageWriter.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;
using Runtime::Pipeline::XpsJob;

// Each test runs the built program as a child process, so this points at the binary the build
// produced rather than linking the command's code.
const std::string brindle = BRINDLE_BINARY_DIR "/brindle";
// The corpus lives outside the project; the corpus test skips when the folder is absent instead of
// failing.
const fs::path corpus = fs::path(BRINDLE_SOURCE_DIR) / ".." / "shared" / "corpus" / "xps";

// Page names are compared case-insensitively, so both the markup's names and the program's page
// lines are folded through this before they meet as map keys.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The BSTR returned by GetUri is converted to UTF-8 and then freed here, so callers get an owned
// std::string and hold no COM string.
std::string Uri(IPartBase* part) {
    BSTR uri = nullptr;
    EXPECT_EQ(part->GetUri(&uri), S_OK);
    std::string text = Runtime::Text::ToUtf8(Runtime::Text::ViewOf(uri));
    SysFreeString(uri);
    return text;
}

// What the corpus documents say, read by plain text search rather than a
// parser:
// the PageContent entries of each document, and the parts each page's
// markup names.
struct Expected {
    std::size_t pages = 0;
    std::map<std::string, std::set<std::string>> resources;  // page -> lower-case part names
};

// Opens the job through the runtime only to walk its parts, then reads each part's markup as plain
// text; on a failed open the returned Expected stays at zero pages and no resources.
Expected ExpectedFromMarkup(const std::string& path) {
    Expected expected;
    std::unique_ptr<XpsJob> job;
    const Runtime::Status opened = XpsJob::Open(path, &job);
    EXPECT_EQ(opened.Code(), S_OK) << opened.Reason();
    if (!job) return expected;
    ComPtr<IXpsDocumentProvider> provider;
    EXPECT_EQ(job->CreateDocumentProvider(&provider), S_OK);
    for (;;) {
        ComPtr<IUnknown> part;
        // The walk ends on the first failure or the first empty part, whichever comes first.
        if (FAILED(provider->GetXpsPart(&part)) || !part) break;
        ComPtr<IFixedDocument> document;
        ComPtr<IFixedPage> page;
        ComPtr<IPartBase> base;
        part.As(base);
        if (SUCCEEDED(part.As(document))) {
            const std::string markup = MarkupOf(base.Get());
            // Counts element starts only: the search restarts one past each hit, so every
            // occurrence of the word is tried, including those in property elements and end tags.
            for (std::size_t at = markup.find("PageContent"); at != std::string::npos; at = markup.find("PageContent", at + 1)) {
                // An element's start: "<PageContent" or "<prefix:PageContent",
                // not "<PageContent.LinkTargets>" or "</PageContent>".
                std::size_t open = at;
                // Steps back over an optional prefix, so for "<x:PageContent " open lands just
                // after '<'; for "</PageContent>" the character before is '/', so the check below
                // rejects it.
                while (open > 0 && (std::isalnum(static_cast<unsigned char>(markup[open - 1])) || markup[open - 1] == ':'))
                    --open;
                // The 11 skips the length of "PageContent"; a hit at the very end of the markup
                // counts as a closed name.
                const char after = at + 11 < markup.size() ? markup[at + 11] : '>';
                // Rejects longer names such as "PageContent.LinkTargets", whose next character is
                // '.'.
                const bool elementName = after == '>' || after == '/' || std::isspace(static_cast<unsigned char>(after));
                if (open > 0 && markup[open - 1] == '<' && elementName) ++expected.pages;
            }
        } else if (SUCCEEDED(part.As(page))) {
            const std::string name = Uri(base.Get());
            // Taking a reference creates the page's entry even when its markup names nothing, so
            // every fixed page gets a key.
            std::set<std::string>& resources = expected.resources[Lower(name)];
            auto add = [&](const std::string& reference) {
                // References are resolved against the page's own name, and the same PartKey used
                // on served lines turns both sides into comparable keys; an empty resolution adds
                // nothing.
                const std::string target = Runtime::Opc::ResolveReference(name, reference);
                if (!target.empty()) resources.insert(Runtime::Opc::PartKey(target));
            };
            const std::string markup = MarkupOf(base.Get());
            // "Source=\"" also matches inside "ImageSource=\"", so image sources are found twice;
            // the set keeps one copy.
            for (const char* attribute : {"FontUri=\"", "ImageSource=\"", "Source=\""}) {
                for (std::size_t at = markup.find(attribute); at != std::string::npos; at = markup.find(attribute, at + 1)) {
                    const std::size_t start = at + std::strlen(attribute);
                    // With no closing quote, find gives npos and substr takes the rest of the
                    // markup.
                    const std::string value = markup.substr(start, markup.find('"', start) - start);
                    // A prefix test; 22 is the length of "{ColorConvertedBitmap ". For
                    // "{ColorConvertedBitmap /a.tif /b.icc}" the words are "/a.tif" and "/b.icc}",
                    // and the brace is dropped below.
                    if (value.rfind("{ColorConvertedBitmap ", 0) == 0) {
                        std::istringstream words(value.substr(22));
                        std::string image, profile;
                        words >> image >> profile;
                        if (!profile.empty() && profile.back() == '}') profile.pop_back();
                        add(image);
                        add(profile);
                    } else if (!value.empty() && value.front() != '{') {
                        add(value);
                    }
                }
            }
            // Colour values such as "ContextColor /p.icc 1,0,0,0,0" carry a profile name; 13 skips
            // "ContextColor " and the first word within the next 512 characters is that name.
            for (std::size_t at = markup.find("ContextColor "); at != std::string::npos;
                 at = markup.find("ContextColor ", at + 1)) {
                std::istringstream words(markup.substr(at + 13, 512));
                std::string profile;
                words >> profile;
                add(profile);
            }
        }
    }
    return expected;
}

// Each document's listing must show as many pages as the fixed documents reference, and under each
// page every part its markup names.
TEST(PartsCorpus, ServesEveryDocumentWholeWithEveryResourceItsPagesName) {
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus beside the project at " << corpus;
    std::size_t documents = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".xps") continue;
        ++documents;
        SCOPED_TRACE(entry.path().filename().string());
        const ProgramResult result = RunProgram({brindle, "parts", entry.path().string()});
        ASSERT_EQ(result.exitStatus, 0) << result.error;
        const Expected expected = ExpectedFromMarkup(entry.path().string());

        std::size_t pages = 0;
        std::string page;
        std::map<std::string, std::set<std::string>> served;
        // Page lines start with "page", related parts are indented under the last page line, so
        // the loop keeps the current page between lines.
        const std::string pageLine = "^page +([^ ]+)";
        const std::string relatedLine = "^ +(font|image|profile|dictionary) +([^ ]+)";
        for (const std::string& line : result.Lines()) {
            std::vector<std::string> match;
            if (SearchPattern(line, pageLine, &match)) {
                ++pages;
                page = Lower(match[1]);
                // Records the page even when no related lines follow it.
                served[page];
            } else if (SearchPattern(line, relatedLine, &match)) {
                // A related line before any page line would be filed under the empty name.
                served[page].insert(Runtime::Opc::PartKey(match[2]));
            }
        }
        // Counts all page lines, so a page listed twice or left out shows here.
        EXPECT_EQ(pages, expected.pages);
        for (const auto& [name, resources] : expected.resources) {
            // Names that are no part of the package (a dictionary's own
            // Source, say, or a named element's) are only those the markup
            // pattern takes up beyond parts; each must be served when held.
            for (const std::string& resource : resources) {
                // operator[] adds an empty set for a page the program did not list, making each of
                // its resources count as not held.
                const bool held = served[name].count(resource) > 0;
                const bool markupOnly = resource.find('.') == std::string::npos;
                EXPECT_TRUE(held || markupOnly) << name << " names " << resource << ", which is not among its parts";
            }
        }
    }
    // Guards against a corpus folder with no .xps files making the test pass vacuously.
    EXPECT_GT(documents, 0u);
}

std::string WritePackage(const XpsPackageWriter& package, const std::string& name) {
    // The process id keeps concurrent runs of the test binary from sharing a file.
    const std::string path = (fs::temp_directory_path() / ("brindle-parts-" + std::to_string(getpid()) + "-" + name)).string();
    package.WriteFile(path);
    return path;
}

// The same package is checked by path and through "-" on standard input; both runs must give the
// same listing.
TEST(PartsCommand, ListsKindsTicketsAndRelatedPartsAlsoFromStandardInput) {
    XpsPackageWriter package;
    const std::string page = package.AddPage(XpsPackageWriter::PageMarkup(
        "<Path Data=\"M 0,0 L 1,1\"><Path.Fill><ImageBrush ImageSource=\"/Resources/a.png\" Viewbox=\"0,0,1,1\" "
        "Viewport=\"0,0,1,1\"/></Path.Fill></Path>"));
    package.AddPart("/Resources/a.png", "image/png", "png");
    package.SetPrintTicket(page, "<ticket/>");
    package.SetItemOptions(page, [] {
        ZipItemOptions options;
        options.pieces = 3;
        return options;
    }());
    const std::string path = WritePackage(package, "list.xps");
    std::ifstream file(path, std::ios::binary);
    // The whole package is read into memory to be handed to the second run as its standard input.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    for (const ProgramResult& result :
         {RunProgram({brindle, "parts", path}), RunProgram({brindle, "parts", "-"}, bytes)}) {
        EXPECT_EQ(result.exitStatus, 0) << result.error;
        EXPECT_TRUE(result.Contains("^sequence +/FixedDocumentSequence\\.fdseq$")) << result.output;
        // The page's ticket is shown after the page name as a part under /Metadata/.
        EXPECT_TRUE(result.Contains("^page +/Documents/1/Pages/1\\.fpage +ticket /Metadata/")) << result.output;
        EXPECT_TRUE(result.Contains("^ +image +/Resources/a\\.png +image/png$")) << result.output;
        EXPECT_TRUE(result.Contains("^1 document, 1 page$")) << result.output;
    }
    std::remove(path.c_str());
}

TEST(PartsCommand, EndsABrokenJobWithItsStatusAndReason) {
    XpsPackageWriter package;
    package.AddPage();
    package.RemovePart(package.AddPage());
    const std::string path = WritePackage(package, "broken.xps");
    const ProgramResult result = RunProgram({brindle, "parts", path});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.error.find("/Documents/1/Pages/2.fpage"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("0x8052010B XPS_E_MISSING_REFERRED_PAGE"), std::string::npos) << result.error;
    std::remove(path.c_str());

    // Input that is not a ZIP archive fails before any XPS parsing, with its own status.
    const ProgramResult notZip = RunProgram({brindle, "parts", "-"}, "plain text, no archive");
    EXPECT_EQ(notZip.exitStatus, 1);
    EXPECT_NE(notZip.error.find("not a ZIP archive"), std::string::npos) << notZip.error;
    EXPECT_NE(notZip.error.find("0x80511002 OPC_E_ZIP_CORRUPTED_ARCHIVE"), std::string::npos) << notZip.error;
}

}  // namespace
}  // namespace Brindle::Testing

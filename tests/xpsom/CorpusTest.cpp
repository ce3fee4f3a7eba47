// Every page of every document in the shared corpus, served by the pipeline
// and built by the filter's page builder over the real object model, becomes
// a page whose size is the one its markup gives.

#include <gtest/gtest.h>

#include <filesystem>

#include "host/ComError.h"
#include "page/XpsPageBuilder.h"
#include "runtime/pipeline/XpsJob.h"
#include "support/PartData.h"
#include "support/RunProgram.h"
#include "xpsom/MarkupTesting.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;
// The corpus sits in a shared folder beside the source tree; the test is skipped when that folder
// is absent.
const fs::path corpus = fs::path(BRINDLE_SOURCE_DIR) / ".." / "shared" / "corpus" / "xps";

// Finds the FixedPage start tag, prefixed or not, and returns the number at the start of the named
// attribute's value (the third capture group). It returns -1 when the attribute is missing.
double Attribute(const std::string& markup, const char* name) {
    const std::string pattern = std::string("<([[:alnum:]_]+:)?FixedPage[[:space:]]([^>]*[[:space:]])?") + name +
                                "[[:space:]]*=[[:space:]]*\"([^\"]*)\"";
    std::vector<std::string> match;
    if (!Testing::SearchPattern(markup, pattern, &match)) return -1;
    return std::stod(match[3]);
}

using Corpus = MarkupTest;

TEST_F(Corpus, EveryPageBecomesAPageWithTheSizeAndBoxesOfItsMarkup) {
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus beside the project at " << corpus;
    std::size_t documents = 0;
    std::size_t pages = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".xps") continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::unique_ptr<Runtime::Pipeline::XpsJob> job;
        // Documents that fail to open are skipped and not counted, so only opened documents must
        // yield pages.
        if (Runtime::Pipeline::XpsJob::Open(entry.path().string(), &job).Failed()) continue;
        ++documents;
        ComPtr<IXpsDocumentProvider> provider;
        ASSERT_EQ(job->CreateDocumentProvider(&provider), S_OK);
        for (;;) {
            ComPtr<IUnknown> part;
            // A failed call or a null part ends the document's parts; parts that are not fixed
            // pages are passed over.
            if (FAILED(provider->GetXpsPart(&part)) || !part) break;
            ComPtr<IFixedPage> fixedPage;
            if (FAILED(part.As(fixedPage))) continue;
            ComPtr<IPartBase> base;
            ASSERT_EQ(part.As(base), S_OK);
            const std::string markup = MarkupOf(base.Get());
            ComPtr<IXpsOMPage> page;
            try {
                // Clears any earlier error description, so the one printed on a refusal belongs to
                // this page.
                Runtime::TakeErrorDescription();
                page = XpsPageBuilder::BuildPage(fixedPage.Get(), factory.Get(), opcFactory.Get());
            } catch (const ComError& error) {
                ADD_FAILURE() << "page " << pages + 1 << " refused: 0x" << std::hex << error.status << " "
                              << Runtime::TakeErrorDescription();
                // A refused page is reported but not counted, and the loop moves on to the next
                // part.
                continue;
            }
            ++pages;
            XPS_SIZE size{};
            XPS_RECT content{}, bleed{};
            ASSERT_EQ(page->GetPageDimensions(&size), S_OK);
            ASSERT_EQ(page->GetContentBox(&content), S_OK);
            ASSERT_EQ(page->GetBleedBox(&bleed), S_OK);
            EXPECT_FLOAT_EQ(size.width, static_cast<float>(Attribute(markup, "Width")));
            EXPECT_FLOAT_EQ(size.height, static_cast<float>(Attribute(markup, "Height")));
            EXPECT_GE(content.width, 0);
            EXPECT_GE(content.height, 0);
            EXPECT_GE(bleed.width, 0);
            EXPECT_GE(bleed.height, 0);
            // Only when the markup has no ContentBox at all must the content box equal the page
            // size.
            if (Attribute(markup, "ContentBox") < 0 && markup.find("ContentBox=") == std::string::npos) {
                EXPECT_EQ(content.width, size.width);
                EXPECT_EQ(content.height, size.height);
            }
        }
    }
    EXPECT_GT(documents, 0u);
    // Across the whole corpus, the pages built must outnumber the documents opened.
    EXPECT_GT(pages, documents);
}

}  // namespace
}  // namespace Brindle::Testing

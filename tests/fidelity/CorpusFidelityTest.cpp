// Every document of the shared corpus printed through `brindle print` and
// each page compared with its reference render: a page that does not print,
// comes out blank where the reference is not, or comes more than 3 dB below
// the independent renderer's agreement with the reference fails.
//
// The job is printed on a configured test printer whose only medium is 4 x 6
// in, portrait, at 300 dpi, so that whatever medium a document's tickets ask
// for resolves to it and every page is fitted into 1200 x 1800 pixels, the
// size the references were made at.

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <utility>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fidelity/PageImages.h"
#include "support/ImagingHelpers.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;

const std::string brindle = BRINDLE_BINARY_DIR "/brindle";
const fs::path corpus = BRINDLE_SOURCE_DIR "/../shared/corpus/xps";
const fs::path references = BRINDLE_SOURCE_DIR "/../shared/corpus/reference";
const fs::path outputFolder = BRINDLE_FIDELITY_OUTPUT;
const char* const printerName = FittingPrinterName;

constexpr int pageWidth = 1200;   // pixels: 4 in at 300 dpi
constexpr int pageHeight = 1800;  // pixels: 6 in at 300 dpi
constexpr int reduction = 4;      // the references are box-reduced by this
constexpr double allowedShortfall = 3.0;  // dB below the independent renderer

// Documents whose jobs are to end with a failure today, with the status text
// `brindle print` reports for them.
const std::map<std::string, std::string> expectedFailures = {};

// Pages known to come below their agreement figure, with the reason; each
// is reported in the table and does not fail the test, but one that comes
// close enough again does, so that the list stays true.
const std::map<std::pair<std::string, int>, std::string> knownGaps = {
    // These pages' references put the pixel grid about a third of a pixel
    // right of and below the fitted transform; other references in the
    // corpus do not, so no rule of placement matches both, and Brindle draws
    // where the transform puts the ink: pixel n covers device coordinates n
    // to n + 1, antialiased by covered area (tests/raster pins this).
    // Measured at 1200 x 1800 against the references:
    //
    // XPSNET-11 pages 1 and 4 are a frame of six 4-unit black rectangles and
    // nothing else. Their exact covered area at the fitted scale, computed
    // apart from any renderer, scores 33.84 dB, as Brindle's page does; the
    // same area with the scale 1.00026 times larger and moved 0.32 px right
    // and down scores 52.6 dB. Page 2, the same frame on an A4 page fitted
    // by width, fits best moved 0.36 px right and 0.31 px down. The
    // independent renderer has no offset but a scale 1.00045 times the
    // fitted one, so its right and bottom edges drift 0.3 and 0.9 px toward
    // the reference's: hence its 38.0 dB.
    //
    // PDFNET-42213 page 1 is one line of right-to-left text. Brindle and the
    // independent renderer draw the same glyphs in the same order and places
    // (every word within 0.25 px along the line); the independent renderer
    // rounds the baseline to a whole pixel (0.14 px lower here). Brindle's
    // line moved 0.33 px right and 0.3 px down scores 63.7 dB.
    //
    // Against them: PDFNET-42714 is one red rectangle whose reference lies
    // within 0.1 px of the fitted transform (its exact covered area scores
    // 58.1 dB, moved a third of a pixel 51.4 dB), and moving every page by a
    // third of a pixel costs eleven pages more than 3 dB, that one and
    // some-text, a page of text alone, among them.
    {{"PDFNET-42213", 1}, "the reference's grid a third of a pixel off the fitted transform (one line of text)"},
    {{"XPSNET-11", 1}, "the reference's grid a third of a pixel off the fitted transform (frame lines)"},
    {{"XPSNET-11", 4}, "the reference's grid a third of a pixel off the fitted transform (frame lines)"},
};

#ifdef BRINDLE_FIDELITY_SUBSET
// The sanitizer build runs the engine several times slower; it prints the
// documents named by the build (tests/CMakeLists.txt), which between them
// draw fine strokes, linear and radial gradients, tiled and photo images,
// opacity masks, visual brushes, alternate markup and text with obfuscated
// fonts, and the JPEG XR job that is expected to fail.
const std::set<std::string> subset = {BRINDLE_FIDELITY_SUBSET};
#endif

struct Agreement {
    std::string document;
    int page = 0;
    int width = 0;   // of the reference, pixels
    int height = 0;  // of the reference, pixels
    double independent = 0;  // dB
};

std::vector<Agreement> ReadAgreement() {
    std::vector<Agreement> rows;
    std::ifstream file(references / "agreement.tsv");
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        Agreement row;
        if (std::getline(fields, row.document, '\t') && fields >> row.page >> row.width >> row.height >> row.independent)
            rows.push_back(row);
    }
    return rows;
}

struct Printed {
    bool attempted = false;
    int exitStatus = -1;
    std::string error;
    fs::path pages;  // folder of page-N.jpg
};

struct Row {
    Agreement agreement;
    double psnr = 0;   // dB; 0 when the page is missing
    std::string verdict;  // empty when the page passes
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class CorpusFidelity : public testing::Test {
protected:
    void SetUp() override {
        work = fs::temp_directory_path() / ("brindle-fidelity-" + std::to_string(getpid()));
        fs::remove_all(work);
        WriteFittingPrinter(work / "config");
        environment.Set("BRINDLE_CONFIG_DIR", (work / "config").string());
    }
    void TearDown() override { fs::remove_all(work); }

    // Prints the documents two at a time (the jobs are separate processes).
    std::map<std::string, Printed> PrintAll(const std::vector<std::string>& documents) {
        std::map<std::string, Printed> printed;
        for (const std::string& document : documents) printed[document];
        std::atomic<std::size_t> next{0};
        auto worker = [&] {
            for (std::size_t i; (i = next++) < documents.size();) {
                const std::string& document = documents[i];
                Printed& result = printed.at(document);
                const std::string output = (work / (document + ".out")).string();
                const ProgramResult run = RunProgram(
                    {brindle, "print", (corpus / (document + ".xps")).string(), "-o", output, "--printer", printerName});
                result.attempted = true;
                result.exitStatus = run.exitStatus;
                result.error = run.error;
                if (run.exitStatus != 0) continue;
                result.pages = work / document;
                fs::create_directories(result.pages);
                const ProgramResult inspected = RunProgram({brindle, "inspect", output, "--extract", result.pages.string()});
                if (inspected.exitStatus != 0) {
                    result.exitStatus = inspected.exitStatus;
                    result.error = "brindle inspect: " + inspected.error;
                }
                fs::remove(output);
            }
        };
        std::thread second(worker);
        worker();
        second.join();
        return printed;
    }

    fs::path work;
    ScopedEnvironment environment;
};

TEST_F(CorpusFidelity, EveryPagePrintsAndComesAsCloseToItsReferenceAsTheIndependentRenderer) {
    ApartmentScope apartment;
    std::vector<std::string> documents;
    for (const fs::directory_entry& entry : fs::directory_iterator(corpus))
        if (entry.path().extension() == ".xps") documents.push_back(entry.path().stem().string());
    std::sort(documents.begin(), documents.end());
#ifdef BRINDLE_FIDELITY_SUBSET
    std::erase_if(documents, [](const std::string& d) { return !subset.count(d); });
#endif
    ASSERT_FALSE(documents.empty()) << corpus;

    const std::map<std::string, Printed> printed = PrintAll(documents);
    // Only this run's pictures are left in the output folder.
    fs::remove_all(outputFolder);
    fs::create_directories(outputFolder);

    // Every job ends as expected: printed, or refused with its expected status.
    for (const auto& [document, result] : printed) {
        const auto expected = expectedFailures.find(document);
        if (expected == expectedFailures.end()) {
            EXPECT_EQ(result.exitStatus, 0) << document << " does not print: " << result.error;
        } else {
            EXPECT_NE(result.exitStatus, 0) << document << " prints now; it was expected to fail";
            EXPECT_NE(result.error.find(expected->second), std::string::npos)
                << document << " fails otherwise than expected: " << result.error;
        }
    }

    std::vector<Row> rows;
    std::vector<double> ours;
    std::vector<double> independent;
    for (const Agreement& agreement : ReadAgreement()) {
        const auto job = printed.find(agreement.document);
        if (job == printed.end()) continue;  // not in this run's set
        Row row{agreement, 0, ""};
        independent.push_back(agreement.independent);
        Rgb page;
        Rgb reference;
        const fs::path pageFile = job->second.pages / ("page-" + std::to_string(agreement.page) + ".jpg");
        const std::string name = agreement.document + "_" + std::to_string(agreement.page);
        if (!ReadPng(references / (name + ".png"), reference) || reference.width != agreement.width ||
            reference.height != agreement.height) {
            row.verdict = "reference unreadable";
        } else if (job->second.exitStatus != 0) {
            row.verdict = expectedFailures.count(agreement.document) ? "not printed (expected)" : "not printed";
        } else if (!ReadPage(pageFile, page)) {
            row.verdict = "page missing";
        } else if (page.width != pageWidth || page.height != pageHeight ||
                   agreement.width * reduction > pageWidth || agreement.height * reduction > pageHeight) {
            row.verdict = "page is " + std::to_string(page.width) + " x " + std::to_string(page.height);
        } else {
            const Rgb reduced = BoxReduce(page, agreement.width, agreement.height, reduction);
            row.psnr = Psnr(reduced.bytes, reference.bytes);
            if (NearlyWhite(reduced) && !NearlyWhite(reference))
                row.verdict = "blank";
            else if (row.psnr < agreement.independent - allowedShortfall)
                row.verdict = "below";
            const auto gap = knownGaps.find({agreement.document, agreement.page});
            if (gap != knownGaps.end())
                row.verdict = row.verdict == "below" ? "known gap: " + gap->second : "listed as a gap but passes";
            if (!row.verdict.empty()) WritePng(outputFolder / (name + ".png"), SideBySide(reduced, reference));
        }
        ours.push_back(std::isinf(row.psnr) ? 99.0 : row.psnr);
        rows.push_back(row);
    }

    std::ostringstream table;
    table << std::fixed << std::setprecision(2);
    table << std::left << std::setw(22) << "document" << std::right << std::setw(5) << "page" << std::setw(10)
          << "brindle" << std::setw(13) << "independent" << std::setw(8) << "diff"
          << "  verdict\n";
    for (const Row& row : rows)
        table << std::left << std::setw(22) << row.agreement.document << std::right << std::setw(5)
              << row.agreement.page << std::setw(10) << row.psnr << std::setw(13) << row.agreement.independent
              << std::setw(8) << row.psnr - row.agreement.independent << "  "
              << (row.verdict.empty() ? "ok" : row.verdict) << "\n";
    const double ourMedian = Median(ours);
    const double theirMedian = Median(independent);
    table << "median over " << rows.size() << " pages: brindle " << ourMedian << " dB, independent " << theirMedian
          << " dB\n";
    std::cout << table.str();
    std::ofstream(outputFolder / "table.txt") << table.str();

    for (const Row& row : rows) {
        if (row.verdict.empty() || row.verdict == "not printed (expected)" || row.verdict.starts_with("known gap"))
            continue;
        ADD_FAILURE() << row.agreement.document << " page " << row.agreement.page << ": " << row.verdict << " ("
                      << row.psnr << " dB against " << row.agreement.independent
                      << "); page | reference | difference in " << outputFolder.string();
    }
#ifndef BRINDLE_FIDELITY_SUBSET
    EXPECT_GE(ourMedian, theirMedian);
#endif
}

}  // namespace
}  // namespace Brindle::Testing

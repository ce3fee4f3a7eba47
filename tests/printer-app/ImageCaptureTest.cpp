// The first page's image, captured from a job's stream as it passes to the
// device in pieces of any size: exactly the bytes from its start-of-image
// marker to its end-of-image marker, in an unnamed file of the folder or,
// where the folder cannot hold one, in memory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "PrinterApp.h"

namespace Brindle::Testing {
namespace {

using PrinterApp::FirstImageCapture;

// The bytes of an image's file, read from its start.
std::string Contents(int file) {
    std::string bytes;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(file, buffer, sizeof buffer, at);
        if (got <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

// The image the capture holds: from its file, or from memory.
std::string Captured(FirstImageCapture& capture) {
    const int file = capture.TakeFile();
    if (file < 0) return std::string(capture.Memory());
    std::string bytes = Contents(file);
    close(file);
    return bytes;
}

// A stream as the printer takes it: a header with bytes that resemble a
// marker's start, two pages' images (entropy data with stuffed 0xFF bytes),
// then the table of offsets.
const std::string header("BRND\x01\x00\xFF\xD8\x00\x10", 10);
const std::string firstImage("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\xFF\x00\x12\xFF\xD0\x34\xFF\x00\xFF\xD9", 21);
const std::string secondImage("\xFF\xD8\xFF\xDB\x00\x43\x01\xFF\x00\xFF\xD9", 11);
const std::string stream = header + firstImage + secondImage + std::string("\x00\x00\x00\x0a\xFF", 5);

TEST(FirstImageCapture, TakesTheFirstImageWhereverThePiecesBreak) {
    const std::string folder = testing::TempDir();
    for (const std::string& where : {folder, folder + "/no-such-folder"}) {
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            FirstImageCapture capture(where);
            capture.Take(stream.data(), cut);
            capture.Take(stream.data() + cut, stream.size() - cut);
            EXPECT_EQ(Captured(capture), firstImage) << "in " << where << ", cut at " << cut;
        }
        FirstImageCapture byteByByte(where);
        for (const char byte : stream) byteByByte.Take(&byte, 1);
        EXPECT_EQ(Captured(byteByByte), firstImage) << "in " << where << ", a byte at a time";
    }
}

TEST(FirstImageCapture, AnImageThatNeverEndsIsNotKept) {
    for (const std::string& where : {testing::TempDir(), testing::TempDir() + "/no-such-folder"}) {
        FirstImageCapture capture(where);
        const std::string cut = header + firstImage.substr(0, firstImage.size() - 1);
        capture.Take(cut.data(), cut.size());
        EXPECT_EQ(capture.TakeFile(), -1);
        EXPECT_TRUE(capture.Memory().empty());
    }
}

}  // namespace
}  // namespace Brindle::Testing

// The job writer's byte stream, byte for byte, against a recording output
// stream, with real bitmaps and the runtime's JPEG encoder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/ComError.h"
#include "host/DebugMode.h"
#include "render/GlobalMemoryLock.h"
#include "render/JpegJobWriter.h"
#include "render/MemoryLockEvents.h"
#include "render/WriterEvents.h"
#include "runtime/com/JobMemory.h"
#include "support/FakePipeline.h"
#include "support/ImagingHelpers.h"
#include "support/ScopedEnvironment.h"
#include "support/TraceCapture.h"

namespace Brindle::Testing {
namespace {

// Records every write, and fails the write numbered `failAt` (from 1).
class ScriptedWriteStream : public FakeObject<IPrintWriteStream> {
public:
    // Holds the bytes of every write that succeeded, in call order; a failed write adds nothing,
    // so a test can compare everything that reached the stream with one equality.
    Bytes bytes;
    // Counts every call, failed ones included, so the first write is number 1 and lines up with
    // `failAt`.
    int writes = 0;
    // `writes` is already at least 1 when it is compared, so the default of 0 never matches and
    // the stream never fails unless a test sets this.
    int failAt = 0;
    HRESULT failure = STG_E_MEDIUMFULL;

    HRESULT WriteBytes(const void* buffer, ULONG count, ULONG* written) override {
        ++writes;
        // The count of bytes written is zeroed before the failure check, so a failed write reports
        // that nothing went out.
        if (written) *written = 0;
        if (writes == failAt) return failure;
        const auto* data = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), data, data + count);
        if (written) *written = count;
        return S_OK;
    }
    void Close() override {}
};

Bytes Header(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Least significant byte first, `size` bytes long: LittleEndian(0x0102, 4) gives 02 01 00 00, and
// LittleEndian(3, 4) gives 03 00 00 00.
Bytes LittleEndian(std::uint64_t value, int size) {
    Bytes bytes;
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Only the copy count is set; every other field keeps the default of `PageSettings`.
PageSettings Copies(std::int32_t copies) {
    PageSettings settings;
    settings.copies = copies;
    return settings;
}

class JpegJobWriterTest : public ::testing::Test {
protected:
    ApartmentScope apartment;
    // Every writer the tests make writes here, and the tests read `output->bytes` once `Finish`
    // has run.
    ComPtr<ScriptedWriteStream> output = MakeFake<ScriptedWriteStream>();

    JpegJobWriter MakeWriter() { return JpegJobWriter::Create(output.Get()); }

    // A small page with its own pixels and 300 dpi; `seed` varies its size
    // so that images differ in length.
    static ComPtr<IWICBitmap> Page(UINT seed = 0) {
        // Seed 0 gives 48 by 32 pixels, seed 1 gives 56 by 36 and seed 2 gives 64 by 40, so the
        // encoded lengths differ from page to page.
        ComPtr<IWICBitmap> bitmap = MakePhotoBitmap(48 + 8 * seed, 32 + 4 * seed);
        bitmap->SetResolution(300, 300);
        return bitmap;
    }
};

TEST_F(JpegJobWriterTest, JobWithoutPagesIsEightZeroBytes) {
    JpegJobWriter writer = MakeWriter();
    // With no page there is no header and no table: only a four-byte page count of 0 and a
    // four-byte copy count of 0, eight zero bytes in all.
    writer.Finish();
    EXPECT_EQ(output->bytes, Bytes(8, 0));
}

TEST_F(JpegJobWriterTest, OnePageIsHeaderImageTableAndCounts) {
    JpegJobWriter writer = MakeWriter();
    ComPtr<IWICBitmap> page = Page();
    // The expected image comes from encoding the same bitmap here, so the comparison below needs
    // the encoder to give the same bytes twice.
    const Bytes image = EncodeJpeg(page.Get());
    ASSERT_FALSE(image.empty());
    writer.WritePage(page, Copies(1));
    writer.Finish();

    // These are the header bytes expected for a first page with one copy, given raw. Their 15
    // bytes are the 15 that other tests skip to reach the image.
    const Bytes header{0x7B, 0x22, 0x63, 0x6F, 0x70, 0x79, 0x63, 0x6F, 0x75, 0x6E, 0x74, 0x22, 0x3A, 0x31, 0x7D};
    // After the image come a 16-byte table holding two zero entries, then a page count of 1 and a
    // copy count of 1, each four bytes little endian.
    EXPECT_EQ(output->bytes, Join({header, image, Bytes(16, 0), {1, 0, 0, 0}, {1, 0, 0, 0}}));
    // Each part goes out in one write of its own, so the count of writes checks the grouping as
    // well as the bytes.
    EXPECT_EQ(output->writes, 5);  // header, image, table, page count, copy count
}

TEST_F(JpegJobWriterTest, ThreePagesGiveOffsetsOfAllButTheLastImage) {
    JpegJobWriter writer = MakeWriter();
    Bytes images[3];
    for (UINT i = 0; i < 3; ++i) {
        ComPtr<IWICBitmap> page = Page(i);
        images[i] = EncodeJpeg(page.Get());
        writer.WritePage(page, Copies(2));
    }
    writer.Finish();
    const std::uint64_t l1 = images[0].size(), l2 = images[1].size();
    // Two images of the same length would hide an offset taken from the wrong image, so the test
    // needs them to differ.
    ASSERT_NE(l1, l2);
    // The table has one more eight-byte entry than there are pages: two zeros, then the running
    // sums l1 and l1+l2 of every image but the last. The page count of 3 and the copy count of 2
    // follow it.
    EXPECT_EQ(output->bytes, Join({Header("{\"copycount\":2}"), images[0], images[1], images[2], LittleEndian(0, 8),
                                   LittleEndian(0, 8), LittleEndian(l1, 8), LittleEndian(l1 + l2, 8),
                                   LittleEndian(3, 4), LittleEndian(2, 4)}));
}

// The image of the last page written is kept, in a block held against the
// job's memory budget, and goes out again as a page of its own with the
// copy count it is given; once forgotten there is nothing to write again.
TEST_F(JpegJobWriterTest, LastImageGoesOutAgainUntilForgottenAndIsHeldAgainstTheBudget) {
    JpegJobWriter writer = MakeWriter();
    // No page has been written yet, so there is no image to repeat; the call returns false and the
    // stream stays empty.
    EXPECT_FALSE(writer.WriteLastImageAgain(Copies(2)));
    EXPECT_TRUE(output->bytes.empty());

    // Taken before any page is written, so the checks below measure only what this writer holds.
    const std::uint64_t heldBefore = Runtime::ProcessJobMemory().Held();
    ComPtr<IWICBitmap> page = Page();
    const Bytes image = EncodeJpeg(page.Get());
    writer.WritePage(page, Copies(2));
    // The kept image adds at least its own length to the process's job memory; other holdings may
    // add more, hence the "at least".
    EXPECT_GE(Runtime::ProcessJobMemory().Held(), heldBefore + image.size());
    // This repeat counts as a second page, and its copy count of 3 becomes the trailer's last copy
    // count.
    EXPECT_TRUE(writer.WriteLastImageAgain(Copies(3)));
    writer.ForgetLastImage();
    // Forgetting gives back everything held since `heldBefore`.
    EXPECT_EQ(Runtime::ProcessJobMemory().Held(), heldBefore);
    // Once the image is forgotten the call returns false and writes nothing, so the output holds
    // only the two copies of the image.
    EXPECT_FALSE(writer.WriteLastImageAgain(Copies(3)));
    writer.Finish();

    const std::uint64_t length = image.size();
    // The header keeps the first page's 2 copies, the table is 0, 0 and the first image's length,
    // and the trailer is a page count of 2 and a copy count of 3.
    EXPECT_EQ(output->bytes, Join({Header("{\"copycount\":2}"), image, image, LittleEndian(0, 8), LittleEndian(0, 8),
                                   LittleEndian(length, 8), LittleEndian(2, 4), LittleEndian(3, 4)}));
}

TEST_F(JpegJobWriterTest, HeaderHasFirstPagesCopiesAndTrailerTheLastOnes) {
    JpegJobWriter writer = MakeWriter();
    ComPtr<IWICBitmap> first = Page(0), second = Page(1);
    writer.WritePage(first, Copies(3));
    writer.WritePage(second, Copies(7));
    writer.Finish();
    const Bytes header = Header("{\"copycount\":3}");
    // The output must hold at least the header and the four-byte copy count, so that both reads
    // below stay in range.
    ASSERT_GE(output->bytes.size(), header.size() + 4);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), output->bytes.begin()));
    // The last four bytes are the copy count of the last page written, 7, and not the header's 3.
    EXPECT_EQ(Bytes(output->bytes.end() - 4, output->bytes.end()), LittleEndian(7, 4));
}

TEST_F(JpegJobWriterTest, HeaderWritesTheCountAsText) {
    const struct {
        std::int32_t copies;
        const char* header;
    } cases[] = {
        {0, "{\"copycount\":0}"},
        {-9999, "{\"copycount\":-9999}"},
        {99999, "{\"copycount\":99999}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // The same stream is used for every case, so its bytes are cleared before each writer
        // starts.
        output->bytes.clear();
        JpegJobWriter writer = MakeWriter();
        ComPtr<IWICBitmap> page = Page();
        writer.WritePage(page, Copies(c.copies));
        writer.Finish();
        const Bytes header = Header(c.header);
        ASSERT_GT(output->bytes.size(), header.size());
        EXPECT_TRUE(std::equal(header.begin(), header.end(), output->bytes.begin()));
        EXPECT_EQ(output->bytes[header.size()], 0xFF);  // the image follows at once
        // The copy count in the trailer is the int32 read as unsigned: -9999 is written as
        // 4294957297, little endian.
        EXPECT_EQ(Bytes(output->bytes.end() - 4, output->bytes.end()), LittleEndian(std::uint32_t(c.copies), 4));
    }
}

TEST_F(JpegJobWriterTest, CountTooLongForTheHeaderRefusesThePageBeforeWritingIt) {
    // The header accepts -9999 to 99999, which is at most five characters of text; each of these
    // counts needs six characters or more.
    for (const std::int32_t copies : {100000, -10000, INT32_MIN}) {
        SCOPED_TRACE(copies);
        output->bytes.clear();
        JpegJobWriter writer = MakeWriter();
        ComPtr<IWICBitmap> page = Page();
        try {
            writer.WritePage(page, Copies(copies));
            ADD_FAILURE() << "the page was accepted";
        } catch (const ComError& error) {
            EXPECT_EQ(error.status, E_INVALIDARG);
        }
        // `Finish` still runs after a refused page, and the output shows that nothing of that page
        // was counted.
        writer.Finish();
        EXPECT_EQ(output->bytes, Bytes(8, 0));  // not counted either
    }
}

TEST_F(JpegJobWriterTest, FailingImageWriteLeavesTheHeaderAndThrowsItsStatus) {
    // Write 2 is the image, the first write after the header.
    output->failAt = 2;
    JpegJobWriter writer = MakeWriter();
    ComPtr<IWICBitmap> page = Page();
    try {
        writer.WritePage(page, Copies(1));
        ADD_FAILURE() << "the write failure was not thrown";
    } catch (const ComError& error) {
        EXPECT_EQ(error.status, STG_E_MEDIUMFULL);
    }
    // The header went out before the failure and stays in the output; nothing of the image follows
    // it.
    EXPECT_EQ(output->bytes, Header("{\"copycount\":1}"));
}

TEST_F(JpegJobWriterTest, FailingTrailerWritesStopAtTheFailingField) {
    // Write 3 is the table, write 4 the page count and write 5 the copy count; `bytesAfterImages`
    // counts what went out after the image before the failing write.
    const struct {
        int failAt;
        std::size_t bytesAfterImages;
        WriterEvents::Event failureEvent;
    } cases[] = {
        {3, 0, WriterEvents::TableWriteFailed},
        {4, 16, WriterEvents::PageCountWriteFailed},
        {5, 20, WriterEvents::CopyCountWriteFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failAt);
        // A fresh stream for each case resets the write count, so `failAt` refers to this writer's
        // writes alone.
        output = MakeFake<ScriptedWriteStream>();
        output->failAt = c.failAt;
        JpegJobWriter writer = MakeWriter();
        ComPtr<IWICBitmap> page = Page();
        const std::size_t imageLength = EncodeJpeg(page.Get()).size();
        writer.WritePage(page, Copies(1));
        // Started after `WritePage`, so the capture holds only the events `Finish` traces.
        TraceCapture capture;
        EXPECT_THROW(writer.Finish(), ComError);
        const auto records = capture.Stop();
        // Worked case: with failAt 4 the stream holds the 15-byte header, the image and the
        // 16-byte table, and the page count is missing.
        EXPECT_EQ(output->bytes.size(), 15 + imageLength + c.bytesAfterImages);
        // The last event traced names the field whose write failed.
        EXPECT_EQ(TraceCapture::Numbers(records, WriterEvents::messageGuid).back(), c.failureEvent);
    }
}

TEST_F(JpegJobWriterTest, WrittenPageDecodesToTheBitmapsSizeAndResolutionAtHighFidelity) {
    JpegJobWriter writer = MakeWriter();
    ComPtr<IWICBitmap> page = MakePhotoBitmap(1200, 1800);
    page->SetResolution(300, 300);
    writer.WritePage(page, Copies(1));
    writer.Finish();
    // The output must hold a 15-byte header and a 24-byte trailer for one page (a 16-byte table,
    // then 4 and 4), plus 8 more bytes so that the slice below holds something.
    ASSERT_GT(output->bytes.size(), 15u + 24u + 8u);
    // The bytes between the header and the trailer are the encoded image alone.
    const Bytes image(output->bytes.begin() + 15, output->bytes.end() - 24);
    const DecodedImage decoded = DecodeJpeg(image);
    ASSERT_EQ(decoded.status, S_OK);
    EXPECT_EQ(decoded.width, 1200u);
    EXPECT_EQ(decoded.height, 1800u);
    EXPECT_EQ(decoded.dpiX, 300.0);
    EXPECT_EQ(decoded.dpiY, 300.0);
    // A PSNR of at least 45 dB against the bitmap's own BGR pixels; a lower-quality encoding would
    // fall below it.
    EXPECT_GE(Psnr(decoded.pixels, BitmapAsBgr(page.Get())), 45.0);
}

TEST_F(JpegJobWriterTest, WritePageTracesEveryStepInOrder) {
    JpegJobWriter writer = MakeWriter();
    ComPtr<IWICBitmap> page = Page();
    TraceCapture capture;
    writer.WritePage(page, Copies(1));
    writer.Finish();
    const auto records = capture.Stop();
    const std::vector<int> expected{12, 14, 16, 18, 20, 22, 24, 26, 27, 28, 30, 32, 34, 35, 36, 38,
                                    40, 42, 44, 46, 48, 50, 52, 54, 55, 56, 58, 59, 60, 62, 64, 66};
    EXPECT_EQ(TraceCapture::Numbers(records, WriterEvents::messageGuid), expected);
    const auto* table = TraceCapture::Find(records, WriterEvents::messageGuid, WriterEvents::TableLength);
    ASSERT_NE(table, nullptr);
    // The table's length is traced as an eight-byte little-endian 16, which is two entries for one
    // page.
    EXPECT_EQ(table->arguments.at(0), LittleEndian(16, 8));
}

// A bitmap whose size cannot be read: the page fails before anything is
// counted or written.
class UnreadableBitmap : public FakeObject<IWICBitmap> {
public:
    // The size read is refused with E_ACCESSDENIED; the other methods return E_NOTIMPL.
    HRESULT GetSize(UINT*, UINT*) override { return E_ACCESSDENIED; }
    HRESULT GetPixelFormat(WICPixelFormatGUID*) override { return E_NOTIMPL; }
    HRESULT GetResolution(double*, double*) override { return E_NOTIMPL; }
    HRESULT CopyPixels(const WICRect*, UINT, UINT, BYTE*) override { return E_NOTIMPL; }
    HRESULT Lock(const WICRect*, DWORD, IWICBitmapLock**) override { return E_NOTIMPL; }
    HRESULT SetResolution(double, double) override { return E_NOTIMPL; }
};

TEST_F(JpegJobWriterTest, FailingBitmapThrowsItsStatusWithNothingCounted) {
    JpegJobWriter writer = MakeWriter();
    ComPtr<IWICBitmap> page = ComPtr<IWICBitmap>::Attach(new UnreadableBitmap);
    TraceCapture capture;
    try {
        writer.WritePage(page, Copies(1));
        ADD_FAILURE() << "nothing thrown";
    } catch (const ComError& error) {
        EXPECT_EQ(error.status, E_ACCESSDENIED);
    }
    const auto records = capture.Stop();
    // The last event traced is the failed size read, so the writer traced no later step.
    EXPECT_EQ(TraceCapture::Numbers(records, WriterEvents::messageGuid).back(), WriterEvents::BitmapSizeFailed);
    writer.Finish();
    // The failed page is not counted, so `Finish` writes only the eight zero bytes of an empty
    // job.
    EXPECT_EQ(output->bytes, Bytes(8, 0));
}

TEST(GlobalMemoryLockTest, FailedLockThrowsTheLastErrorAsHresult) {
    TraceCapture capture;
    HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);  // nothing to point at
    // A handle made from a number, not one returned by GlobalAlloc.
    HGLOBAL unknown = reinterpret_cast<HGLOBAL>(0x1234567);
    const struct {
        HGLOBAL block;
        HRESULT expected;
    } cases[] = {{empty, HRESULT_FROM_WIN32(157)}, {unknown, HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)}};
    for (const auto& c : cases) {
        try {
            GlobalMemoryLock lock(c.block);
            ADD_FAILURE() << "locked";
        } catch (const ComError& error) {
            EXPECT_EQ(error.status, c.expected);
        }
    }
    // `empty` is freed only after the loop, because the first case needs its handle.
    GlobalFree(empty);
    const auto records = capture.Stop();
    EXPECT_EQ(TraceCapture::Numbers(records, MemoryLockEvents::messageGuid), (std::vector<int>{10, 10}));
}

TEST(GlobalMemoryLockTest, LockHoldsThePointerAndUnlocksOnDestruction) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
    {
        GlobalMemoryLock lock(block);
        EXPECT_NE(lock.Pointer(), nullptr);
    }
    EXPECT_EQ(GlobalUnlock(block), FALSE);  // no lock is left
    GlobalFree(block);
}

// The diagnostic copy, with the drive mapped to a temporary folder.
class DiagnosticCopyTest : public JpegJobWriterTest {
protected:
    // The process id in the folder name keeps test processes running at the same time out of one
    // another's folders.
    std::filesystem::path drive = std::filesystem::temp_directory_path() /
                                  ("brindle-drive-" + std::to_string(::getpid()));
    // The diagnostic copy is expected at this path inside the mapped drive.
    std::filesystem::path copy = drive / "windows" / "temp" / "test2.jpg";
    // BRINDLE_DRIVE_C points at the per-process folder, so the copy's path falls inside it.
    ScopedEnvironment environment{{"BRINDLE_DRIVE_C", drive.string()}};

    void SetUp() override {
        std::filesystem::create_directories(drive);
        // Set before any writer is made; `TearDown` resets it to 0, so tests outside this fixture
        // run without it.
        DebugMode = 1;
    }
    void TearDown() override {
        DebugMode = 0;
        std::filesystem::remove_all(drive);
    }

    Bytes WriteTwoPages() {
        JpegJobWriter writer = MakeWriter();
        ComPtr<IWICBitmap> first = Page(0), second = Page(1);
        writer.WritePage(first, Copies(1));
        writer.WritePage(second, Copies(1));
        writer.Finish();
        // The second page's encoding is returned, because the copy is expected to hold the last
        // image written.
        return EncodeJpeg(second.Get());
    }
};

TEST_F(DiagnosticCopyTest, CopyHoldsTheLastImageReadableByItsOwnerOnly) {
    // The windows\temp folder is made first; without it the copy cannot be written, as the next
    // test shows.
    std::filesystem::create_directories(copy.parent_path());
    const Bytes last = WriteTwoPages();
    std::ifstream file(copy, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(file), {}), last);
    struct stat status {};
    ASSERT_EQ(stat(copy.c_str(), &status), 0);
    // Only the owner's read and write bits are set, with nothing for the group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(DiagnosticCopyTest, CopyThatCannotBeWrittenChangesNothingInTheOutput) {
    // No windows\temp folder on the drive: the copy fails, silently.
    WriteTwoPages();
    const Bytes withFailedCopy = output->bytes;
    // A second run without debug mode gives the output to compare against.
    DebugMode = 0;
    output->bytes.clear();
    WriteTwoPages();
    EXPECT_EQ(withFailedCopy, output->bytes);
    EXPECT_FALSE(std::filesystem::exists(copy));
}

}  // namespace
}  // namespace Brindle::Testing

// Global memory blocks and the memory stream over them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Com.h"
#include "platform/ComPtr.h"
#include "runtime/com/RuntimeObject.h"

namespace {

// Reads a block's whole content by taking its size from GlobalSize and its bytes through a lock.
// When the lock gives null, as it does for an empty moveable block or a freed handle, the result
// is an empty string. The unlock is still made then, and an unlock of a block that is not locked
// only returns FALSE.
std::string Content(HGLOBAL block) {
    const SIZE_T size = GlobalSize(block);
    const auto* data = static_cast<const char*>(GlobalLock(block));
    std::string content = data ? std::string(data, size) : std::string();
    GlobalUnlock(block);
    return content;
}

// ---- Blocks -------------------------------------------------------------------

TEST(GlobalMemory, FixedBlockHandleIsItsAddress) {
    // GMEM_ZEROINIT makes all 16 bytes zero. For a fixed block the handle is the address itself,
    // so locking it returns the handle unchanged.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 16u);
    EXPECT_EQ(GlobalLock(block), block);
    EXPECT_EQ(Content(block), std::string(16, '\0'));
    EXPECT_EQ(GlobalUnlock(block), TRUE);  // a fixed block is never counted as locked
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, MoveableBlockCountsItsLocks) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8);
    ASSERT_NE(block, nullptr);
    void* data = GlobalLock(block);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(data, block);
    // Each lock adds to a count and each unlock takes one away. GlobalUnlock returns TRUE while
    // the count stays above zero and FALSE once it reaches zero or was already zero.
    EXPECT_EQ(GlobalLock(block), data);
    EXPECT_EQ(GlobalUnlock(block), TRUE);   // still locked once
    EXPECT_EQ(GlobalUnlock(block), FALSE);  // now unlocked
    EXPECT_EQ(GlobalUnlock(block), FALSE);  // was not locked
    EXPECT_EQ(GlobalSize(block), 8u);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, EmptyMoveableBlockHasNothingToLock) {
    // A zero-size moveable block is still a real handle with a size of 0. It has no bytes, so
    // locking it gives null.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, UnknownAndFreedHandlesAreRefusedNotFollowed) {
    HGLOBAL moveable = GlobalAlloc(GMEM_MOVEABLE, 4);
    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 4);
    ASSERT_EQ(GlobalFree(moveable), nullptr);
    ASSERT_EQ(GlobalFree(fixed), nullptr);
    int local = 0;
    // Freed moveable and fixed handles and a stack address are all refused alike: lock gives null,
    // unlock gives FALSE and size gives 0. GlobalFree hands back its argument, the failure form,
    // where success returns null; freeing null counts as success.
    for (HGLOBAL bad : {moveable, fixed, static_cast<HGLOBAL>(&local)}) {
        EXPECT_EQ(GlobalLock(bad), nullptr);
        EXPECT_EQ(GlobalUnlock(bad), FALSE);
        EXPECT_EQ(GlobalSize(bad), 0u);
        EXPECT_EQ(GlobalFree(bad), bad);
    }
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(GlobalMemory, ImpossibleSizeGivesNoBlock) {
    // SIZE_MAX cannot be allocated, so both kinds of block give null rather than a partial block.
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, SIZE_MAX), nullptr);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_MAX), nullptr);
}

// ---- Streams ------------------------------------------------------------------

ComPtr<IStream> StreamOn(HGLOBAL block, BOOL deleteOnRelease) {
    ComPtr<IStream> stream;
    // A failed creation is recorded but not fatal, so the returned pointer may then be empty.
    EXPECT_EQ(CreateStreamOnHGlobal(block, deleteOnRelease, &stream), S_OK);
    return stream;
}

HGLOBAL BlockOf(IStream* stream) {
    HGLOBAL block = nullptr;
    // Tests ask again after each growing write because the stream may replace the block it stands
    // on.
    EXPECT_EQ(GetHGlobalFromStream(stream, &block), S_OK);
    return block;
}

ULONGLONG SeekTo(IStream* stream, LONG64 move, DWORD origin, HRESULT expected = S_OK) {
    // The position starts as all ones, so a call that never writes it shows up as that value
    // rather than as a plausible 0. The expected result lets callers check a refused seek too.
    ULARGE_INTEGER position{~0ull};
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{move}, origin, &position), expected);
    return position.QuadPart;
}

std::string ReadAll(IStream* stream, ULONG count) {
    // The buffer is pre-filled with '?' and then cut to the count Read reports. Bytes past that
    // count can never reach the result, and a short read must still return S_OK.
    std::string bytes(count, '?');
    ULONG read = 0;
    EXPECT_EQ(stream->Read(bytes.data(), count, &read), S_OK);
    bytes.resize(read);
    return bytes;
}

TEST(MemoryStream, WithoutABlockStartsEmptyAndGrowsAsWritten) {
    // With a null block the stream makes its own empty block of size 0 and grows it as bytes are
    // written.
    ComPtr<IStream> stream = StreamOn(nullptr, TRUE);
    HGLOBAL block = BlockOf(stream.Get());
    EXPECT_EQ(GlobalSize(block), 0u);

    ULONG written = 0;
    ASSERT_EQ(stream->Write("header", 6, &written), S_OK);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(SeekTo(stream.Get(), 0, STREAM_SEEK_CUR), 6u);
    EXPECT_EQ(Content(BlockOf(stream.Get())), "header");

    // Written piece by piece well past its first size, it keeps every byte.
    std::string expected = "header";
    // Pieces cycle through the letters and the digits, so a lost or reordered piece changes the
    // expected text. The total is 6 + 5000 × 2 = 10006 bytes.
    for (int i = 0; i < 5000; ++i) {
        const char piece[] = {char('a' + i % 26), char('0' + i % 10)};
        ASSERT_EQ(stream->Write(piece, 2, nullptr), S_OK);
        expected.append(piece, 2);
    }
    EXPECT_EQ(Content(BlockOf(stream.Get())), expected);

    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.cbSize.QuadPart, expected.size());
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stream->Commit(0), S_OK);
}

// Five bytes are read as 3, then the last 2, then none. Writing 100000 more at position 5 makes
// 100005 bytes. The stream may move to a new block to hold them, but that block is still fixed.
TEST(MemoryStream, OverAFixedBlockReadsItsBytesAndFollowsItWhenItMoves) {
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 5);
    std::memcpy(block, "12345", 5);
    ComPtr<IStream> stream = StreamOn(block, TRUE);

    EXPECT_EQ(ReadAll(stream.Get(), 3), "123");
    EXPECT_EQ(ReadAll(stream.Get(), 10), "45");  // fewer bytes at the end, still S_OK
    EXPECT_EQ(ReadAll(stream.Get(), 10), "");

    const std::string more(100000, 'x');
    ASSERT_EQ(stream->Write(more.data(), static_cast<ULONG>(more.size()), nullptr), S_OK);
    HGLOBAL now = BlockOf(stream.Get());
    EXPECT_EQ(GlobalLock(now), now);  // still a fixed block
    EXPECT_EQ(Content(now), "12345" + more);
}

TEST(MemoryStream, WritingPastTheEndFillsTheGapWithZeros) {
    ComPtr<IStream> stream = StreamOn(nullptr, TRUE);
    // Seeking to 3 on an empty stream and writing one byte gives a size of 4, with bytes 0 to 2
    // set to zero.
    SeekTo(stream.Get(), 3, STREAM_SEEK_SET);
    ASSERT_EQ(stream->Write("z", 1, nullptr), S_OK);
    EXPECT_EQ(Content(BlockOf(stream.Get())), std::string("\0\0\0z", 4));
}

TEST(MemoryStream, SeeksFromEachOriginAndRefusesABadTarget) {
    ComPtr<IStream> stream = StreamOn(nullptr, TRUE);
    ASSERT_EQ(stream->Write("0123456789", 10, nullptr), S_OK);
    struct Case {
        LONG64 move;
        DWORD origin;
        HRESULT result;
        ULONGLONG position;  // after the call, whatever its result
    };
    // After the first write the position is 10. The cases then go SET 4 → 4, CUR +2 → 6, CUR −3 →
    // 3, END −1 → 9 and END +5 → 15. Every refused case after that must leave 15 standing: CUR −16
    // would reach −1, SET −1 is negative, END INT64_MIN cannot be reached, INT64_MAX is past 32
    // bits and 3 is no origin.
    const Case cases[] = {
        {4, STREAM_SEEK_SET, S_OK, 4},
        {2, STREAM_SEEK_CUR, S_OK, 6},
        {-3, STREAM_SEEK_CUR, S_OK, 3},
        {-1, STREAM_SEEK_END, S_OK, 9},
        {5, STREAM_SEEK_END, S_OK, 15},  // past the end is allowed
        {-16, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 15},
        {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 15},
        {INT64_MIN, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 15},
        {INT64_MAX, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 15},
        {0, 3, STG_E_INVALIDFUNCTION, 15},
        {0, STREAM_SEEK_SET, S_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.move << " from " << c.origin);
        ULARGE_INTEGER position{~0ull};
        EXPECT_EQ(stream->Seek(LARGE_INTEGER{c.move}, c.origin, &position), c.result);
        EXPECT_EQ(SeekTo(stream.Get(), 0, STREAM_SEEK_CUR), c.position);
    }
    // A null position pointer is accepted; the new position is simply not reported.
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
}

TEST(MemoryStream, SetSizeCutsAndExtendsWithZeros) {
    ComPtr<IStream> stream = StreamOn(nullptr, TRUE);
    ASSERT_EQ(stream->Write("abcdef", 6, nullptr), S_OK);
    // Cutting to 2 and growing to 4 leaves position 6 untouched, even though it now lies past the
    // end.
    ASSERT_EQ(stream->SetSize(ULARGE_INTEGER{2}), S_OK);
    EXPECT_EQ(Content(BlockOf(stream.Get())), "ab");
    ASSERT_EQ(stream->SetSize(ULARGE_INTEGER{4}), S_OK);
    EXPECT_EQ(Content(BlockOf(stream.Get())), std::string("ab\0\0", 4));
    EXPECT_EQ(SeekTo(stream.Get(), 0, STREAM_SEEK_CUR), 6u);  // the position is left alone
}

TEST(MemoryStream, SizesBeyond32BitsAreRefusedWithoutAllocating) {
    ComPtr<IStream> stream = StreamOn(nullptr, TRUE);
    // 0x100000000 is 2^32, one past the 32-bit range. A seek to 0xFFFFFFFF is allowed, but writing
    // two bytes there would end past that range, so the write is refused. The count, preset to 7,
    // is set to 0, and the block never grows from size 0.
    EXPECT_EQ(stream->SetSize(ULARGE_INTEGER{0x100000000ull}), STG_E_MEDIUMFULL);
    EXPECT_EQ(stream->SetSize(ULARGE_INTEGER{UINT64_MAX}), STG_E_MEDIUMFULL);
    SeekTo(stream.Get(), 0xFFFFFFFFll, STREAM_SEEK_SET);
    ULONG written = 7;
    EXPECT_EQ(stream->Write("ab", 2, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(written, 0u);
    SeekTo(stream.Get(), 0x100000000ll, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION);
    EXPECT_EQ(GlobalSize(BlockOf(stream.Get())), 0u);
}

TEST(MemoryStream, NeverMovesALockedBlock) {
    ComPtr<IStream> stream = StreamOn(nullptr, TRUE);
    ASSERT_EQ(stream->Write("abc", 3, nullptr), S_OK);
    HGLOBAL block = BlockOf(stream.Get());
    // A caller's lock pins the block. A 1 MiB (1 << 20 byte) write that would have to move it is
    // refused with E_ACCESSDENIED, and the locked bytes and size stay as they were. Once the block
    // is unlocked, the same write succeeds.
    void* locked = GlobalLock(block);
    ASSERT_NE(locked, nullptr);

    const std::vector<char> large(1 << 20, 'x');
    EXPECT_EQ(stream->Write(large.data(), static_cast<ULONG>(large.size()), nullptr), E_ACCESSDENIED);
    EXPECT_EQ(std::memcmp(locked, "abc", 3), 0);
    EXPECT_EQ(GlobalSize(block), 3u);

    GlobalUnlock(block);
    EXPECT_EQ(stream->Write(large.data(), static_cast<ULONG>(large.size()), nullptr), S_OK);
}

TEST(MemoryStream, FreesItsBlockWithTheLastReferenceOnlyWhenAsked) {
    // Copying the ComPtr adds a reference, so the block outlives the first Reset. It is freed with
    // the last reference only when deleteOnRelease is TRUE, which shows as size 0. Otherwise the
    // test must free it itself.
    for (BOOL deleteOnRelease : {TRUE, FALSE}) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
        ComPtr<IStream> stream = StreamOn(block, deleteOnRelease);
        ComPtr<IStream> second = stream;
        stream.Reset();
        EXPECT_EQ(GlobalSize(block), 4u);  // one reference left
        second.Reset();
        EXPECT_EQ(GlobalSize(block), deleteOnRelease ? 0u : 4u);
        if (!deleteOnRelease) {
            EXPECT_EQ(GlobalFree(block), nullptr);
        }
    }
}

TEST(MemoryStream, AnswersItsInterfaces) {
    ComPtr<IStream> stream = StreamOn(nullptr, TRUE);
    ComPtr<ISequentialStream> sequential;
    // The interface asked for writes through the same stream object.
    ASSERT_EQ(stream->QueryInterface(IID_ISequentialStream, sequential.AsOut()), S_OK);
    ULONG written = 0;
    EXPECT_EQ(sequential->Write("x", 1, &written), S_OK);
    EXPECT_EQ(written, 1u);
}

// A stream that is not a memory stream.
class OtherStream final : public Brindle::Runtime::RuntimeObject<Brindle::Runtime::Chained<IStream, ISequentialStream>> {
public:
    // Every member returns E_NOTIMPL. The type only serves as an IStream that
    // CreateStreamOnHGlobal did not make.
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
};

TEST(MemoryStream, BadArgumentsAreRefused) {
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    int local = 0;
    // An address that is no global block is refused, and the out pointer is left null.
    EXPECT_EQ(CreateStreamOnHGlobal(&local, TRUE, &stream), E_INVALIDARG);
    EXPECT_EQ(stream, nullptr);

    HGLOBAL block = &local;
    ComPtr<OtherStream> other = Brindle::Runtime::MakeRuntimeObject<OtherStream>();
    // The out handle is preset to a non-null value, so the test sees that a refused call clears
    // it.
    EXPECT_EQ(GetHGlobalFromStream(other.Get(), &block), E_INVALIDARG);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(GetHGlobalFromStream(nullptr, &block), E_INVALIDARG);

    ComPtr<IStream> memory = StreamOn(nullptr, TRUE);
    EXPECT_EQ(GetHGlobalFromStream(memory.Get(), nullptr), E_INVALIDARG);
    // Null data or stat pointers give STG_E_INVALIDPOINTER rather than the E_INVALIDARG used by
    // the two free functions.
    EXPECT_EQ(memory->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(memory->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(memory->Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
}

TEST(MemoryStream, FailsCleanlyWhenItsBlockWasFreedUnderIt) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
    // With deleteOnRelease FALSE the caller may free the block while the stream still holds it.
    // From then on Read, Write and Stat return E_HANDLE instead of following the freed handle.
    ComPtr<IStream> stream = StreamOn(block, FALSE);
    ASSERT_EQ(GlobalFree(block), nullptr);
    char byte;
    EXPECT_EQ(stream->Read(&byte, 1, nullptr), E_HANDLE);
    EXPECT_EQ(stream->Write("x", 1, nullptr), E_HANDLE);
    STATSTG stat{};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), E_HANDLE);
}

}  // namespace

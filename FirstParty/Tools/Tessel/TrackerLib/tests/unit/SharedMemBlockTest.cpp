/*
 * Checks a shared memory block against real memory files, with host counters standing in for the
 * mapping and cache calls. Each test maps a descriptor with mapping_create, then works through the
 * block's streams, its cache calls or its raw address and compares the result with the mapped
 * bytes, the log or the recorded cache operations. The live mapping count, the log and the cache
 * records are shared by the whole process, so tests compare with a starting count, capture the log
 * before mapping, or clear the records first.
 */
#include "VIO/TrackerLib/SharedMemBlock.h"

#include "VkTest/LogCapture.h"
#include "apps_mem.h"
#include "zorb_cache.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The standard streams report a failed seek as position -1.
const std::streampos kFailed(std::streamoff(-1));

// A memory file of size bytes, closed when the test ends.
class MemFd {
public:
    // A new memory file is empty; ftruncate gives it size zeroed bytes, without which touching the
    // mapped pages would raise a bus error. The checks are EXPECT because ASSERT returns from the
    // function and cannot be used in a constructor.
    explicit MemFd(int size) : fd(memfd_create("shared-block", 0)) {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(0, ftruncate(fd, size));
    }
    ~MemFd() { close(fd); }
    MemFd(const MemFd&) = delete;
    MemFd& operator=(const MemFd&) = delete;

    // Copying is deleted so that exactly one object closes this descriptor.
    const int fd;
};

std::string hex(uint64_t v) {
    // The longest result is "0x", 16 digits and the terminator, 19 characters in all.
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// One recorded cache operation: the address of its first line, how many lines it covered and which
// operation it was.
struct Lines {
    uintptr_t first;
    size_t count;
    int operation;
};

// Reads the newest record, so the caller must have run a cache operation since the last clear; it
// fails the test when there is none.
Lines lastRecord() {
    zorb_host_cache_record_t record{};
    const size_t n = zorb_host_cache_record_count();
    EXPECT_GT(n, 0u);
    zorb_host_cache_record_at(n - 1, &record);
    return Lines{record.first_line, record.lines, record.operation};
}

}  // namespace

TEST(SharedMemBlock, StreamsReadAndWriteTheSharedBuffer) {
    MemFd memory(4096);
    // Mappings that already exist are counted here, so the later checks see just this block's
    // effect.
    const int live = apps_mem_host_live_mappings();
    VkTest::LogCapture log;
    uint64_t address = 0;
    {
        VIO::SharedMemBlock block;
        EXPECT_EQ(0u, block.addr());
        ASSERT_EQ(0, block.mapping_create(memory.fd, 4096));
        EXPECT_EQ(live + 1, apps_mem_host_live_mappings());
        // Kept outside the inner scope because the unmap message is checked after the block is
        // gone.
        address = block.addr();
        EXPECT_NE(0u, address);
        EXPECT_EQ(4096, block.size());
        EXPECT_EQ(memory.fd, block.fd());
        EXPECT_EQ(1, log.countEnding("DEBUG: apps_mem_share_map success command fd " + std::to_string(memory.fd) +
                                     ", vapps " + hex(address) + ", vdsp " + hex(address) + ", size 4096"));

        std::ostream& out = block.getOutStream();
        out << "pose " << 42 << ' ';
        // Uses write with a length, since the stream operator would stop at the leading null byte.
        // The text "pose 42 " is 8 bytes, so 11 bytes are compared below.
        out.write("\0\1\2", 3);
        EXPECT_TRUE(out.good());
        block.cache_clean();

        // Another mapping of the same descriptor sees the bytes.
        void* other = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, memory.fd, 0);
        ASSERT_NE(MAP_FAILED, other);
        EXPECT_EQ(0, std::memcmp("pose 42 \0\1\2", other, 11));
        munmap(other, 4096);

        block.cache_invalidate();
        std::istream& in = block.getInStream();
        std::string word;
        int value = 0;
        in >> word >> value;
        EXPECT_EQ("pose", word);
        EXPECT_EQ(42, value);
        // The window is the whole block.
        EXPECT_EQ(std::streampos(4096), in.seekg(0, std::ios_base::end).tellg());
        EXPECT_EQ(0, log.allAsserts());
    }
    // Leaving the scope destroyed the block, which must have released its mapping.
    EXPECT_EQ(live, apps_mem_host_live_mappings());
    EXPECT_EQ(1, log.countEnding("DEBUG: apps_mem_share_unmap vapps " + hex(address) + ", vdsp " + hex(address) +
                                 ", size 4096"));
}

TEST(SharedMemBlock, SeekRulesOfTheWindow) {
    MemFd memory(64);
    VIO::SharedMemBlock block;
    // With size 64 and offset 16, the window covers bytes 16 to 47 of the mapping.
    ASSERT_EQ(0, block.mapping_create(memory.fd, 64, 16));
    char* const base = reinterpret_cast<char*>(static_cast<uintptr_t>(block.addr()));
    // The window holds 32 distinct characters, so a character read tells the stream position; the
    // dots on both sides reveal an access outside it.
    std::memcpy(base, "................0123456789abcdefghijklmnopqrstuv................", 64);
    std::istream& in = block.getInStream();
    std::streambuf* inBuffer = in.rdbuf();
    // The window runs from the offset to size - offset: 32 bytes.
    EXPECT_EQ(std::streampos(32), inBuffer->pubseekoff(0, std::ios_base::end));
    EXPECT_EQ(std::streampos(3), inBuffer->pubseekoff(3, std::ios_base::beg));
    EXPECT_EQ('3', in.get());
    // An unknown direction counts from the current position: reading '3' moved it from 3 to 4, and
    // offset 0 reports 4.
    EXPECT_EQ(std::streampos(4), inBuffer->pubseekoff(0, static_cast<std::ios_base::seekdir>(9)));
    // From position 4 these targets are -1, 33 and 33, all outside 0 to 32. A refused seek must
    // leave the position alone, so the next character is '4'.
    EXPECT_EQ(kFailed, inBuffer->pubseekoff(-5, std::ios_base::cur));
    EXPECT_EQ(kFailed, inBuffer->pubseekoff(1, std::ios_base::end));
    EXPECT_EQ(kFailed, inBuffer->pubseekpos(33));
    EXPECT_EQ('4', in.get());

    std::ostream& out = block.getOutStream();
    std::streambuf* outBuffer = out.rdbuf();
    EXPECT_EQ(std::streampos(5), outBuffer->pubseekoff(5, std::ios_base::cur));
    out.put('X');
    EXPECT_EQ('X', base[16 + 5]);
    // From the beginning or the end the put area restarts at the target.
    EXPECT_EQ(std::streampos(0), outBuffer->pubseekoff(10, std::ios_base::beg));
    // The reported position is 0 because it is counted from the new start of the put area, yet the
    // byte lands at window position 10.
    out.put('Y');
    EXPECT_EQ('Y', base[16 + 10]);
    EXPECT_EQ(kFailed, outBuffer->pubseekoff(-1, std::ios_base::beg));
    EXPECT_EQ(std::streampos(0), outBuffer->pubseekoff(-1, std::ios_base::end));
    // One before the end is window position 31, the last writable byte. The next put finds no
    // room, sets the bad state and leaves byte 48 untouched.
    out.put('Z');
    EXPECT_EQ('Z', base[16 + 31]);
    out.put('!');
    EXPECT_TRUE(out.bad());
    EXPECT_EQ('.', base[48]);
}

TEST(SharedMemBlock, CacheMaintenanceTouchesEveryOverlappingLine) {
    // Aligned to the 32-byte line, so an offset into the area shows directly which lines it
    // touches.
    alignas(32) static char area[256];
    zorb_host_cache_clear();
    // Zero and negative sizes must record nothing.
    VIO::cache_clean(area + 40, 0);
    VIO::cache_invalidate(area + 40, -3);
    EXPECT_EQ(0u, zorb_host_cache_record_count());

    struct Case {
        size_t offset;
        int size;
        size_t lines;
        size_t firstLine;
    };
    // Columns are offset, size, expected lines and the offset of the first line. For {31, 33} the
    // bytes 31 to 63 touch the lines at 0 and 32; for {32, 33} the bytes 32 to 64 touch those at
    // 32 and 64.
    const Case cases[] = {
        {0, 33, 2, 0}, {7, 33, 2, 0}, {31, 33, 2, 0}, {32, 33, 2, 32}, {31, 2, 2, 0}, {63, 2, 2, 32},
        {0, 32, 1, 0}, {5, 1, 1, 0},  {0, 256, 8, 0}, {1, 256, 9, 0},
    };
    for (const Case& c : cases) {
        VIO::cache_clean(area + c.offset, c.size);
        Lines l = lastRecord();
        EXPECT_EQ(c.lines, l.count) << c.offset << "+" << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(area) + c.firstLine, l.first) << c.offset << "+" << c.size;
        EXPECT_EQ(ZORB_CACHE_OP_FLUSH, l.operation);
        VIO::cache_invalidate(area + c.offset, c.size);
        l = lastRecord();
        EXPECT_EQ(c.lines, l.count) << c.offset << "+" << c.size;
        EXPECT_EQ(ZORB_CACHE_OP_INVALIDATE, l.operation);
    }

    // A block cleans and invalidates its whole mapping, or nothing before it has one.
    VIO::SharedMemBlock block;
    // Drops the records of the loop above, so the zero count below speaks for the unmapped block
    // alone.
    zorb_host_cache_clear();
    block.cache_clean();
    block.cache_invalidate();
    EXPECT_EQ(0u, zorb_host_cache_record_count());
    MemFd memory(4096);
    ASSERT_EQ(0, block.mapping_create(memory.fd, 4096));
    block.cache_clean();
    EXPECT_EQ(4096u / 32u, lastRecord().count);
    EXPECT_EQ(block.addr(), lastRecord().first);
    // Given an address and size, the block works on that range instead of its mapping: bytes 31
    // and 32 span two lines, not the mapping's 128.
    block.cache_invalidate(area + 31, 2);
    EXPECT_EQ(2u, lastRecord().count);
    EXPECT_EQ(ZORB_CACHE_OP_INVALIDATE, lastRecord().operation);
}

TEST(SharedMemBlock, FailedMappingAttachesNoStream) {
    MemFd memory(4096);
    const int live = apps_mem_host_live_mappings();
    VkTest::LogCapture log;
    VIO::SharedMemBlock block;
    // Makes the next map call fail although the descriptor and size are good.
    apps_mem_host_fail_next_maps(1);
    EXPECT_EQ(-1, block.mapping_create(memory.fd, 4096));
    EXPECT_EQ(1, log.countEnding("ERROR: apps_mem_share_map failed command fd " + std::to_string(memory.fd) +
                                 ", size 4096 vapps"));
    EXPECT_EQ(0u, block.addr());
    EXPECT_EQ(live, apps_mem_host_live_mappings());
    // The stream is still returned without a buffer: asking for it logs an assert, and writing to
    // it sets the bad state instead of touching memory.
    std::ostream& out = block.getOutStream();
    EXPECT_EQ(1, log.asserts("outBuffer"));
    out << "lost";
    EXPECT_TRUE(out.bad());
    std::istream& in = block.getInStream();
    EXPECT_EQ(1, log.asserts("inBuffer"));
    EXPECT_EQ(std::char_traits<char>::eof(), in.get());
    EXPECT_TRUE(in.fail());

    // A bad descriptor fails the same way; so does an offset that leaves no window.
    EXPECT_EQ(-1, block.mapping_create(-1, 4096));
    // The offset is taken off both ends, and 64 - 2 * 33 is below zero.
    EXPECT_EQ(-1, block.mapping_create(memory.fd, 64, 33));
    EXPECT_EQ(1, log.countEnding("ERROR: SharedMemBlock: offset 33 leaves no window in 64 bytes"));
    EXPECT_EQ(live, apps_mem_host_live_mappings());

    // A later mapping works, and mapping again releases the first one.
    ASSERT_EQ(0, block.mapping_create(memory.fd, 4096));
    // The count stays at one more than at the start, not two, because the first mapping is
    // released.
    ASSERT_EQ(0, block.mapping_create(memory.fd, 2048));
    EXPECT_EQ(live + 1, apps_mem_host_live_mappings());
    // The bad state left by the failed write above must be gone once a mapping exists.
    EXPECT_TRUE(block.getOutStream().good());
}

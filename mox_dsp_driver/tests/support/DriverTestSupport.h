// Helpers of the driver tests: argument entries built by hand, shared buffers made
// from a memfd (the application side's view of them), and fresh processes for the
// lifecycle, which runs once per process.
#ifndef MOX_DSP_DRIVER_TEST_SUPPORT_H
#define MOX_DSP_DRIVER_TEST_SUPPORT_H

#include "mox_dsp_driver.h"

#include "kal_capture.h"
#include "kelrpc.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace moxtest {

inline kelrpc_arg bufArg(void* data, uint32_t length) {
    kelrpc_arg a;
    a.buf.pv = data;
    a.buf.nLen = length;
    return a;
}

inline kelrpc_arg handleArg(uint64_t h) {
    kelrpc_arg a;
    std::memset(&a, 0, sizeof a);
    a.h = h;
    return a;
}

inline uint32_t scalars(uint32_t method, uint32_t in, uint32_t out, uint32_t inHandles = 0, uint32_t outHandles = 0) {
    return KELRPC_SCALARS_WITH_HANDLES(method, in, out, inHandles, outHandles);
}

// A primary buffer from 32-bit words, little-endian as the host is.
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes(values.size() * 4);
    size_t at = 0;
    for (uint32_t v : values) {
        std::memcpy(&bytes[at], &v, 4);
        at += 4;
    }
    return bytes;
}

inline int invoke(uint32_t sc, std::vector<kelrpc_arg>& args) {
    return mox_dsp_driver_skel_handle_invoke(0, sc, args.empty() ? nullptr : args.data());
}

inline size_t countLines(const KalLogCapture& capture, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : capture.texts()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// The captured lines, for failure messages.
inline std::string joined(const KalLogCapture& capture) {
    std::string all;
    for (const std::string& line : capture.texts()) all += line + "\n";
    return all;
}

// A buffer shared with the driver: a memfd and the application side's mapping of it.
class SharedBuffer {
public:
    explicit SharedBuffer(uint32_t size) : size_(size) {
        fd_ = memfd_create("moxtest", 0);
        if (fd_ >= 0 && ftruncate(fd_, size) == 0)
            view_ = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
        if (view_ == MAP_FAILED) view_ = nullptr;
    }
    ~SharedBuffer() {
        if (view_) munmap(view_, size_);
        if (fd_ >= 0) close(fd_);
    }
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;

    int fd() const { return fd_; }
    uint32_t size() const { return size_; }
    uint8_t* view() const { return view_; }

    // The seven layout words of a ring in this buffer.
    std::vector<uint32_t> layout(uint32_t indexOffset, uint32_t ringOffset, uint32_t elementSize, uint32_t count,
                                 uint32_t structId = 0) const {
        return {static_cast<uint32_t>(fd_), size_, indexOffset, ringOffset, elementSize, count, structId};
    }

private:
    int fd_ = -1;
    uint32_t size_;
    uint8_t* view_ = nullptr;
};

inline int setLayout(int ringId, std::vector<uint32_t> layout) {
    return mox_dsp_driver_set_ring_buffer_layout(0, ringId, layout.data(), static_cast<int>(layout.size()));
}

// The lifecycle runs once per process: each scenario runs in a fresh child and
// passes when the child ends with no failed assertion. A child shows no failure
// text; MOX_TEST_IN_PROCESS=1 with a filter for one test runs it here instead.
#define MOX_IN_FRESH_PROCESS(...)                                                            \
    do {                                                                                     \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                      \
        auto moxFreshBody = [&]() __VA_ARGS__;                                               \
        /* One scenario of a run that asked for it runs in this process, to see its failures. */ \
        if (std::getenv("MOX_TEST_IN_PROCESS")) {                                            \
            moxFreshBody();                                                                  \
            break;                                                                           \
        }                                                                                    \
        EXPECT_EXIT(                                                                         \
            {                                                                                \
                moxFreshBody();                                                              \
                std::_Exit(::testing::Test::HasFailure() ? 1 : 0);                           \
            },                                                                               \
            ::testing::ExitedWithCode(0), "");                                               \
    } while (0)

}  // namespace moxtest

#endif

// The tracking library's remote-call skeleton: a sequence of velkor_skel_invoke
// calls with the scalars word and the argument buffers taken from the input, as
// a client on the application side could send them. The library runs with the
// test tracker, so the calls that need a tracker reach one.
//
// Input: one byte of test-tracker answers, then per call a little-endian u32
// scalars word and, for each of its input and output buffers, a u16 length
// followed (input buffers only) by that many content bytes. Every buffer is a
// separate allocation of exactly its length, so a read or write past it is caught.
#include "FuzzSupport.h"
#include "VelkorTestControl.h"
#include "kelrpc.h"
#include "velkor.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const int kMaxCalls = 8;
const uint32_t kMaxBuffers = 12;
const uint32_t kMaxBufferLength = 16384;

// Takes bytes from the front; past the end it gives zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return offset_ >= size_; }
    uint8_t u8() { return offset_ < size_ ? data_[offset_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16() | (static_cast<uint32_t>(u16()) << 16)); }
    void bytes(uint8_t* out, size_t count) {
        const size_t available = offset_ < size_ ? size_ - offset_ : 0;
        const size_t n = count < available ? count : available;
        if (n) std::memcpy(out, data_ + offset_, n);
        if (count > n) std::memset(out + n, 0, count - n);
        offset_ += n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

void setTrackerAnswers(uint8_t bits) {
    VelkorTestControl* control = velkor_test_control();
    control->imuResult = bits & 1;
    control->cameraResult = (bits >> 1) & 1;
    control->warmStartResult = (bits >> 2) & 1;
    control->debugResult = (bits >> 3) & 1;
    control->pointCloudSupported = (bits >> 4) & 1;
    control->pointCount = (bits >> 5) & 1 ? 20000 : 3;
    control->anchorCount = (bits >> 6) & 1 ? VELKOR_TEST_MAX_ANCHORS : 2;
    control->nextAnchorId = (bits >> 7) & 1 ? 0 : 5;
}

void invoke(Reader& input) {
    const uint32_t scalars = input.u32();
    const uint32_t nIn = KELRPC_INBUFS(scalars);
    const uint32_t nOut = KELRPC_OUTBUFS(scalars);
    if (nIn + nOut > kMaxBuffers) return;
    std::vector<std::unique_ptr<uint8_t[]>> storage;
    std::vector<kelrpc_buf> bufs(nIn + nOut);
    for (uint32_t i = 0; i < nIn + nOut; ++i) {
        const uint32_t length = input.u16() % (kMaxBufferLength + 1);
        // A zero-length buffer still gets its own allocation, so its pointer is valid.
        storage.emplace_back(new uint8_t[length ? length : 1]);
        uint8_t* bytes = storage.back().get();
        if (i < nIn)
            input.bytes(bytes, length);
        else
            std::memset(bytes, 0xcc, length);
        bufs[i] = kelrpc_buf{bytes, length};
    }
    velkor_skel_invoke(scalars, bufs.empty() ? nullptr : bufs.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader input(data, size);
    velkor_test_reset();
    setTrackerAnswers(input.u8());
    for (int call = 0; call < kMaxCalls && !input.empty(); ++call) invoke(input);
    // Every input starts from an unloaded-like library: no tracker, no thread.
    int ok = 0;
    velkor_deinit(&ok);
    VkFuzz::quietVerboseLogger();
    return 0;
}

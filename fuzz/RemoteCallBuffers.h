// The argument buffers of one remote call, taken from a fuzz input: for each input
// and output buffer a u16 length (modulo the largest length plus one) followed,
// for input buffers only, by that many content bytes; output buffers start as
// 0xcc. Every buffer is a separate allocation of exactly its length (a
// zero-length one still gets its own, so its pointer is valid), so a read or
// write past it is caught.
#ifndef VK_FUZZ_REMOTECALLBUFFERS_H
#define VK_FUZZ_REMOTECALLBUFFERS_H

#include "FuzzSupport.h"
#include "kelrpc.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace VkFuzz {

class RemoteCallBuffers {
public:
    RemoteCallBuffers(Reader& input, uint32_t nIn, uint32_t nOut, uint32_t maxLength) : bufs_(nIn + nOut) {
        for (uint32_t i = 0; i < nIn + nOut; ++i) {
            const uint32_t length = input.u16() % (maxLength + 1);
            storage_.emplace_back(new uint8_t[length ? length : 1]);
            uint8_t* bytes = storage_.back().get();
            if (i < nIn)
                input.bytes(bytes, length);
            else
                std::memset(bytes, 0xcc, length);
            bufs_[i] = kelrpc_buf{bytes, length};
        }
    }
    // Null when the call has no buffer.
    kelrpc_buf* data() { return bufs_.empty() ? nullptr : bufs_.data(); }
    kelrpc_buf& operator[](size_t i) { return bufs_[i]; }
    size_t size() const { return bufs_.size(); }

private:
    std::vector<std::unique_ptr<uint8_t[]>> storage_;
    std::vector<kelrpc_buf> bufs_;
};

// 32-bit word index of a buffer, as the host's byte order has it.
inline uint32_t word(const kelrpc_buf& b, uint32_t index) {
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(b.pv) + 4 * index, 4);
    return v;
}

inline void setWord(kelrpc_buf& b, uint32_t index, uint32_t v) {
    std::memcpy(static_cast<uint8_t*>(b.pv) + 4 * index, &v, 4);
}

}  // namespace VkFuzz

#endif

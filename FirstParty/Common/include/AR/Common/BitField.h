// A fixed number of bits in a byte vector: bit i is bit (i mod 8) of byte i / 8.
#ifndef AR_COMMON_BITFIELD_H
#define AR_COMMON_BITFIELD_H

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"

#include <cstdint>

namespace AR {
namespace Common {

class BitField {
public:
    explicit BitField(uint32_t bits = 0) : numBits(bits) { bytes.assign_fast(bits / 8 + (bits % 8 != 0 ? 1 : 0), 0); }

    void set(uint32_t idx, bool value) {
        AR_ASSERT(idx<numBits);
        if (idx >= numBits) return;
        const uint8_t bit = static_cast<uint8_t>(1u << (idx % 8));
        if (value) {
            bytes[idx / 8] = static_cast<uint8_t>(bytes[idx / 8] | bit);
        } else {
            bytes[idx / 8] = static_cast<uint8_t>(bytes[idx / 8] & ~bit);
        }
    }

    bool get(uint32_t idx) const {
        AR_ASSERT(idx<numBits);
        if (idx >= numBits) return false;
        return (bytes[idx / 8] >> (idx % 8)) & 1u;
    }

    uint32_t size() const { return numBits; }

    // Changes the number of bits; bits below both sizes keep their values and
    // new bits are clear. The bytes keep their storage when it suffices.
    void resize(uint32_t bits) {
        const uint32_t numBytes = bits / 8 + (bits % 8 != 0 ? 1 : 0);
        bytes.resize(numBytes);
        if (bytes.size() != numBytes) return;
        // Bits past the new end of the last byte must read clear after a later raise.
        if (bits % 8 != 0) bytes[numBytes - 1] = static_cast<uint8_t>(bytes[numBytes - 1] & ((1u << (bits % 8)) - 1u));
        numBits = bits;
    }

    // Sizes to `bits` with every bit clear.
    void reset(uint32_t bits) {
        resize(0);
        resize(bits);
    }

private:
    uint32_t numBits;
    Vector<uint8_t> bytes;
};

}  // namespace Common
}  // namespace AR

#endif

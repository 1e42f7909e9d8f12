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

private:
    uint32_t numBits;
    Vector<uint8_t> bytes;
};

}  // namespace Common
}  // namespace AR

#endif

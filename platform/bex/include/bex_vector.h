/*
 * Host stand-in for the operations of the DSP's vector unit (bex) that the
 * receiver's pixel kernel uses, as portable C++ over a 128-byte vector (the
 * unit's 128-byte mode). Each operation is the unit's lane arithmetic written as
 * a loop over the lanes; the compiler turns the loops into the host's own vector
 * instructions. Lanes are little-endian: halfword k is bytes 2k and 2k+1, word j
 * bytes 4j to 4j+3.
 */
#ifndef BEX_VECTOR_H
#define BEX_VECTOR_H

#include <cstdint>
#include <cstring>

namespace bex {

constexpr int kVectorBytes = 128;
constexpr int kHalfwords = kVectorBytes / 2;
constexpr int kWords = kVectorBytes / 4;

struct alignas(kVectorBytes) Vector {
    uint8_t bytes[kVectorBytes];
};
static_assert(sizeof(Vector) == kVectorBytes, "one vector is 128 bytes");

namespace detail {

struct Halfwords {
    int16_t h[kHalfwords];
};
struct Words {
    int32_t w[kWords];
};

template <class Lanes>
inline Lanes lanes(const Vector& v) {
    Lanes out;
    std::memcpy(&out, v.bytes, sizeof out);
    return out;
}

template <class Lanes>
inline Vector vector(const Lanes& l) {
    Vector out;
    std::memcpy(out.bytes, &l, sizeof out);
    return out;
}

}  // namespace detail

// Every word lane holds the value.
inline Vector splatWord(uint32_t value) {
    detail::Words out;
    for (int j = 0; j < kWords; ++j) out.w[j] = static_cast<int32_t>(value);
    return detail::vector(out);
}

// Dual multiply-accumulate of signed halfwords by signed bytes of a scalar:
// word j of acc gains h[2j] * b[(2j) % 4] + h[2j+1] * b[(2j+1) % 4], where b are
// the scalar's bytes; the word wraps on overflow.
inline Vector dualMultiplyAccumulate(const Vector& acc, const Vector& halfwords, uint32_t byteWeights) {
    const detail::Halfwords h = detail::lanes<detail::Halfwords>(halfwords);
    detail::Words a = detail::lanes<detail::Words>(acc);
    int32_t weight[4];
    for (int k = 0; k < 4; ++k) weight[k] = static_cast<int8_t>(byteWeights >> (8 * k));
    for (int j = 0; j < kWords; ++j) {
        const uint32_t sum = static_cast<uint32_t>(h.h[2 * j] * weight[(2 * j) % 4]) +
                             static_cast<uint32_t>(h.h[2 * j + 1] * weight[(2 * j + 1) % 4]);
        a.w[j] = static_cast<int32_t>(static_cast<uint32_t>(a.w[j]) + sum);
    }
    return detail::vector(a);
}

// Arithmetic shift right of every signed halfword (shift 0 to 15).
inline Vector shiftRightHalfwords(const Vector& v, int shift) {
    detail::Halfwords h = detail::lanes<detail::Halfwords>(v);
    for (int k = 0; k < kHalfwords; ++k) h.h[k] = static_cast<int16_t>(h.h[k] >> shift);
    return detail::vector(h);
}

// The even bytes (the low byte of every halfword) of low, then those of high:
// byte k is low's byte 2k, byte 64 + k is high's byte 2k.
inline Vector packEvenBytes(const Vector& high, const Vector& low) {
    Vector out;
    for (int k = 0; k < kHalfwords; ++k) {
        out.bytes[k] = low.bytes[2 * k];
        out.bytes[kHalfwords + k] = high.bytes[2 * k];
    }
    return out;
}

}  // namespace bex

#endif

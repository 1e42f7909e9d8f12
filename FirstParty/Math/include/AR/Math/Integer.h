// Small integer functions for the fixed-point paths: square roots, logarithms,
// powers of two and bit counts, without floating point.
#ifndef AR_MATH_INTEGER_H
#define AR_MATH_INTEGER_H

#include <cstdint>

namespace AR {
namespace Math {

namespace FixedPointDetail {

// Leading zero bits by halving search; 0 yields 31, like the DSP code it mirrors.
inline int leadingZeros32(uint32_t x) {
    int n = 0;
    if ((x >> 16) == 0) { n += 16; x <<= 16; }
    if ((x >> 24) == 0) { n += 8; x <<= 8; }
    if ((x >> 28) == 0) { n += 4; x <<= 4; }
    if ((x >> 30) == 0) { n += 2; x <<= 2; }
    if ((x >> 31) == 0) { n += 1; }
    return n;
}

// The high word's count, or 32 plus the low word's when the high word is 0.
inline int leadingZeros64(uint64_t x) {
    const uint32_t high = static_cast<uint32_t>(x >> 32);
    if (high != 0) return leadingZeros32(high);
    return 32 + leadingZeros32(static_cast<uint32_t>(x));
}

}  // namespace FixedPointDetail

class Integer {
public:
    // floor(sqrt(x)), bit pair by bit pair.
    static uint32_t sqrt(uint32_t x) { return squareRoot<uint32_t, 16>(x); }
    static uint32_t sqrt(uint64_t x) { return static_cast<uint32_t>(squareRoot<uint64_t, 32>(x)); }

    // floor(log2(x)); 0 for 0.
    static uint32_t logTwo(uint32_t x) {
        if (x == 0) return 0;
        return static_cast<uint32_t>(31 - FixedPointDetail::leadingZeros32(x));
    }

    // Smallest power of two >= v: 1 for v <= 1, 0 above 65536.
    static int getNextPowerOfTwo(int v) {
        const int bits = getNextPowerOfTwoBitCount(v);
        if (v > 65536) return 0;
        return 1 << bits;
    }

    // Exponent of getNextPowerOfTwo: 0 for v <= 1, 0 above 65536.
    static int getNextPowerOfTwoBitCount(int v) {
        if (v <= 1) return 0;
        for (int bits = 1; bits <= 16; ++bits) {
            if (v <= (1 << bits)) return bits;
        }
        return 0;
    }

    // v rounded up to a multiple of m; m must be a power of two.
    static int getNextMultiple2(int v, int m) { return (v + m - 1) & ~(m - 1); }

    static uint32_t countBits_sparse(uint32_t x) {
        uint32_t count = 0;
        while (x != 0) {
            x &= x - 1;
            ++count;
        }
        return count;
    }

private:
    template <typename T, int ResultBits>
    static T squareRoot(T x) {
        T root = 0;
        T remainder = 0;
        for (int pair = ResultBits - 1; pair >= 0; --pair) {
            remainder = static_cast<T>((remainder << 2) | ((x >> (2 * pair)) & 3u));
            const T trial = static_cast<T>((root << 2) | 1u);
            root = static_cast<T>(root << 1);
            if (remainder >= trial) {
                remainder = static_cast<T>(remainder - trial);
                root = static_cast<T>(root | 1u);
            }
        }
        return root;
    }
};

}  // namespace Math
}  // namespace AR

#endif

// Float <-> fixed-point conversions by direct work on the IEEE bit fields, for the
// DSP paths that avoid the float unit. Results truncate toward zero; denormals,
// infinities and NaN are not special-cased, and overflow is not detected.
#ifndef AR_MATH_CONVERSION_H
#define AR_MATH_CONVERSION_H

#include "AR/Math/Integer.h"

#include <cstdint>
#include <cstring>

namespace AR {
namespace Math {

class Conversion {
public:
    static int32_t float2fixed32Fast(int fracBits, float f) {
        return static_cast<int32_t>(static_cast<uint32_t>(float2fixed<uint32_t, 32>(fracBits, f)));
    }

    // The low 16 bits of the 32-bit form, sign-extended.
    static int32_t float2fixed16Fast(int fracBits, float f) {
        return static_cast<int16_t>(static_cast<uint16_t>(float2fixed<uint32_t, 32>(fracBits, f) & 0xFFFFu));
    }

    static int64_t float2fixed64Fast(int fracBits, float f) {
        return static_cast<int64_t>(float2fixed<uint64_t, 64>(fracBits, f));
    }

    static float fixed2float32Fast(int fracBits, int32_t v) {
        if (v == 0) return 0.0f;
        const uint32_t sign = v < 0 ? 0x80000000u : 0u;
        const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        const int n = FixedPointDetail::leadingZeros32(magnitude);
        const uint32_t mantissa = n < 8 ? magnitude >> (8 - n) : magnitude << (n - 8);
        return assemble(sign, 127 + (31 - fracBits - n), mantissa);
    }

    static float fixed2float64Fast(int fracBits, int64_t v) {
        if (v == 0) return 0.0f;
        const uint32_t sign = v < 0 ? 0x80000000u : 0u;
        const uint64_t magnitude = v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        const int n = FixedPointDetail::leadingZeros64(magnitude);
        const uint64_t mantissa = n < 40 ? magnitude >> (40 - n) : magnitude << (n - 40);
        return assemble(sign, 127 + (63 - fracBits - n), static_cast<uint32_t>(mantissa));
    }

private:
    // M is the 24-bit significand with the hidden bit always set; s = 150 - fracBits
    // - e moves it to the wanted binary point.
    template <typename U, int Width>
    static U float2fixed(int fracBits, float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        const int exponent = static_cast<int>((bits >> 23) & 0xFFu);
        const U significand = static_cast<U>((bits & 0x7FFFFFu) | 0x800000u);
        const int s = 150 - fracBits - exponent;
        U magnitude;
        if (s > 0) {
            magnitude = s > 31 ? U(0) : static_cast<U>(significand >> s);
        } else {
            magnitude = -s >= Width ? U(0) : static_cast<U>(significand << -s);
        }
        return (bits & 0x80000000u) ? static_cast<U>(U(0) - magnitude) : magnitude;
    }

    static float assemble(uint32_t sign, int exponentField, uint32_t mantissa) {
        const uint32_t bits =
            sign | ((static_cast<uint32_t>(exponentField) & 0xFFu) << 23) | (mantissa & 0x7FFFFFu);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

}  // namespace Math
}  // namespace AR

#endif

// Signed 32-bit fixed-point number with FRACBITS fraction bits. It is one
// integer: an integer n converts to n * 2^FRACBITS, and values compare by that
// integer. Only the operations whose meaning is fixed by the raw integer are
// offered here.
#ifndef AR_MATH_FX32_T_H
#define AR_MATH_FX32_T_H

#include <cstdint>

namespace AR {
namespace Math {

template <int FRACBITS>
class Fx32_T {
    static_assert(FRACBITS >= 0 && FRACBITS < 32, "fraction bits of a 32-bit fixed-point number");

public:
    Fx32_T() = default;
    Fx32_T(int n) : raw_(int32_t(uint32_t(n) << FRACBITS)) {}

    static Fx32_T fromRaw(int32_t raw) {
        Fx32_T out;
        out.raw_ = raw;
        return out;
    }
    int32_t raw() const { return raw_; }

    friend bool operator==(Fx32_T a, Fx32_T b) { return a.raw_ == b.raw_; }
    friend bool operator!=(Fx32_T a, Fx32_T b) { return a.raw_ != b.raw_; }
    friend bool operator<(Fx32_T a, Fx32_T b) { return a.raw_ < b.raw_; }
    friend bool operator>(Fx32_T a, Fx32_T b) { return a.raw_ > b.raw_; }
    friend bool operator<=(Fx32_T a, Fx32_T b) { return a.raw_ <= b.raw_; }
    friend bool operator>=(Fx32_T a, Fx32_T b) { return a.raw_ >= b.raw_; }

    // Wrapping two's-complement sums, as the 32-bit integer arithmetic of the DSP.
    friend Fx32_T operator+(Fx32_T a, Fx32_T b) { return fromRaw(int32_t(uint32_t(a.raw_) + uint32_t(b.raw_))); }
    friend Fx32_T operator-(Fx32_T a, Fx32_T b) { return fromRaw(int32_t(uint32_t(a.raw_) - uint32_t(b.raw_))); }
    friend Fx32_T operator-(Fx32_T a) { return fromRaw(int32_t(0u - uint32_t(a.raw_))); }

private:
    int32_t raw_ = 0;
};

static_assert(sizeof(Fx32_T<16>) == 4, "a fixed-point number is one 32-bit integer");

}  // namespace Math
}  // namespace AR

#endif

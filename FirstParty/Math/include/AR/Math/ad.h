// AR::Math::ad: the forward-mode automatic-differentiation scalar, a value and
// its derivatives with respect to N parameters. Every operation computes each
// derivative slot from the operands' values and the same slot of the operands,
// in slot order; comparisons look at the value only.
#ifndef AR_MATH_AD_H
#define AR_MATH_AD_H

#include "AR/Common/LogError.h"
#include "AR/Math/Vector.h"
#include "AR/Math/VectorFunctions.h"
#include "AR/Math/internal/Scalar.h"

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace AR {
namespace Math {

template <class T, int N>
class ad {
    static_assert(std::is_floating_point<T>::value, "derivatives are float or double");
    static_assert(N > 0, "at least one derivative slot");

public:
    // Value 0 with all derivatives 0.
    ad() : value_(0) { clearDerivatives(); }
    // A constant: the number with all derivatives 0.
    template <class S, std::enable_if_t<std::is_arithmetic<S>::value, int> = 0>
    ad(const S& value) : value_(T(value)) {
        clearDerivatives();
    }

    T& val() { return value_; }
    const T& val() const { return value_; }
    // The derivative slots; access is index-tested like every vector element.
    Vector<T, N>& der() { return der_; }
    const Vector<T, N>& der() const { return der_; }

    ad& operator+=(const ad& y) {
        value_ += y.value_;
        for (size_t i = 0; i < size_t(N); ++i) der_.getItem(i) += y.der_.getItem(i);
        return *this;
    }
    ad& operator-=(const ad& y) {
        value_ -= y.value_;
        for (size_t i = 0; i < size_t(N); ++i) der_.getItem(i) -= y.der_.getItem(i);
        return *this;
    }
    // Uses both values from before the product.
    ad& operator*=(const ad& y) {
        const T x0 = value_;
        const T y0 = y.value_;
        value_ = x0 * y0;
        for (size_t i = 0; i < size_t(N); ++i) der_.getItem(i) = y0 * der_.getItem(i) + x0 * y.der_.getItem(i);
        return *this;
    }
    template <class S, std::enable_if_t<std::is_arithmetic<S>::value, int> = 0>
    ad& operator*=(const S& s) {
        const T f = T(s);
        value_ *= f;
        for (size_t i = 0; i < size_t(N); ++i) der_.getItem(i) = der_.getItem(i) * f;
        return *this;
    }

private:
    void clearDerivatives() {
        for (size_t i = 0; i < size_t(N); ++i) der_.getItem(i) = T(0);
    }

    T value_;
    Vector<T, N> der_;
};

template <class T, int N>
T scalarValue(const ad<T, N>& x) {
    return x.val();
}

// ---- arithmetic ----

template <class T, int N>
ad<T, N> operator+(const ad<T, N>& x, const ad<T, N>& y) {
    ad<T, N> r(x.val() + y.val());
    for (size_t i = 0; i < size_t(N); ++i) r.der().getItem(i) = x.der().getItem(i) + y.der().getItem(i);
    return r;
}

template <class T, int N>
ad<T, N> operator-(const ad<T, N>& x, const ad<T, N>& y) {
    ad<T, N> r(x.val() - y.val());
    for (size_t i = 0; i < size_t(N); ++i) r.der().getItem(i) = x.der().getItem(i) - y.der().getItem(i);
    return r;
}

template <class T, int N>
ad<T, N> operator-(const ad<T, N>& x) {
    ad<T, N> r(-x.val());
    for (size_t i = 0; i < size_t(N); ++i) r.der().getItem(i) = -x.der().getItem(i);
    return r;
}

template <class T, int N>
ad<T, N> operator*(const ad<T, N>& x, const ad<T, N>& y) {
    ad<T, N> r(x.val() * y.val());
    for (size_t i = 0; i < size_t(N); ++i) {
        r.der().getItem(i) = y.val() * x.der().getItem(i) + x.val() * y.der().getItem(i);
    }
    return r;
}

// sum + x*y in one pass over the derivatives, rounded as the two operations
// round: value sum + x*y, each derivative dsum + (y*dx + x*dy). The matrix
// products accumulate through it (Operators.h).
template <class T, int N>
void addProduct(ad<T, N>& sum, const ad<T, N>& x, const ad<T, N>& y) {
    const T xv = x.val();
    const T yv = y.val();
    sum.val() = sum.val() + xv * yv;
    T* d = &sum.der().getItem(0);
    const T* dx = &x.der().getItem(0);
    const T* dy = &y.der().getItem(0);
    for (size_t i = 0; i < size_t(N); ++i) d[i] = d[i] + (yv * dx[i] + xv * dy[i]);
}

template <class T, int N>
ad<T, N> operator/(const ad<T, N>& x, const ad<T, N>& y) {
    ad<T, N> r(x.val() / y.val());
    const T yy = y.val() * y.val();
    for (size_t i = 0; i < size_t(N); ++i) {
        r.der().getItem(i) = (y.val() * x.der().getItem(i) - x.val() * y.der().getItem(i)) / yy;
    }
    return r;
}

// With a plain number s (converted to T), which is a constant.
template <class T, int N, class S, std::enable_if_t<std::is_arithmetic<S>::value, int> = 0>
ad<T, N> operator+(const ad<T, N>& x, const S& s) {
    ad<T, N> r(x);
    r.val() = x.val() + T(s);
    return r;
}

template <class S, class T, int N, std::enable_if_t<std::is_arithmetic<S>::value, int> = 0>
ad<T, N> operator+(const S& s, const ad<T, N>& x) {
    ad<T, N> r(x);
    r.val() = T(s) + x.val();
    return r;
}

template <class T, int N, class S, std::enable_if_t<std::is_arithmetic<S>::value, int> = 0>
ad<T, N> operator-(const ad<T, N>& x, const S& s) {
    ad<T, N> r(x);
    r.val() = x.val() - T(s);
    return r;
}

template <class S, class T, int N, std::enable_if_t<std::is_arithmetic<S>::value, int> = 0>
ad<T, N> operator-(const S& s, const ad<T, N>& x) {
    ad<T, N> r(T(s) - x.val());
    for (size_t i = 0; i < size_t(N); ++i) r.der().getItem(i) = -x.der().getItem(i);
    return r;
}

template <class T, int N, class S, std::enable_if_t<std::is_arithmetic<S>::value, int> = 0>
ad<T, N> operator*(const ad<T, N>& x, const S& s) {
    const T f = T(s);
    ad<T, N> r(x.val() * f);
    for (size_t i = 0; i < size_t(N); ++i) r.der().getItem(i) = x.der().getItem(i) * f;
    return r;
}

template <class S, class T, int N, std::enable_if_t<std::is_arithmetic<S>::value, int> = 0>
ad<T, N> operator*(const S& s, const ad<T, N>& x) {
    return x * s;
}

template <class T, int N, class S, std::enable_if_t<std::is_arithmetic<S>::value, int> = 0>
ad<T, N> operator/(const ad<T, N>& x, const S& s) {
    const T f = T(s);
    ad<T, N> r(x.val() / f);
    for (size_t i = 0; i < size_t(N); ++i) r.der().getItem(i) = x.der().getItem(i) / f;
    return r;
}

template <class S, class T, int N, std::enable_if_t<std::is_arithmetic<S>::value, int> = 0>
ad<T, N> operator/(const S& s, const ad<T, N>& y) {
    return ad<T, N>(s) / y;
}

template <class T, int N>
void assign(ad<T, N>& x, const ad<T, N>& y) {
    x = y;
}

// ---- comparisons, on the value only ----

#define AR_MATH_AD_COMPARISON(OP)                                                      \
    template <class T, int N>                                                          \
    bool operator OP(const ad<T, N>& x, const ad<T, N>& y) {                           \
        return x.val() OP y.val();                                                     \
    }                                                                                  \
    template <class T, int N, class S, std::enable_if_t<std::is_arithmetic<S>::value, int> = 0> \
    bool operator OP(const ad<T, N>& x, const S& s) {                                  \
        return x.val() OP T(s);                                                        \
    }                                                                                  \
    template <class S, class T, int N, std::enable_if_t<std::is_arithmetic<S>::value, int> = 0> \
    bool operator OP(const S& s, const ad<T, N>& x) {                                  \
        return T(s) OP x.val();                                                        \
    }
AR_MATH_AD_COMPARISON(==)
AR_MATH_AD_COMPARISON(!=)
AR_MATH_AD_COMPARISON(<)
AR_MATH_AD_COMPARISON(>)
AR_MATH_AD_COMPARISON(<=)
AR_MATH_AD_COMPARISON(>=)
#undef AR_MATH_AD_COMPARISON

// ---- functions ----

namespace internal {

// Value f and every slot factor*dx_i.
template <class T, int N>
ad<T, N> chain(const ad<T, N>& x, T f, T factor) {
    ad<T, N> r(f);
    for (size_t i = 0; i < size_t(N); ++i) r.der().getItem(i) = factor * x.der().getItem(i);
    return r;
}

}  // namespace internal

// At a root of exactly 0 every slot is 0.
template <class T, int N>
ad<T, N> sqrt(const ad<T, N>& x) {
    const T r = std::sqrt(x.val());
    ad<T, N> out(r);
    if (r == T(0)) return out;
    for (size_t i = 0; i < size_t(N); ++i) out.der().getItem(i) = x.der().getItem(i) / (r + r);
    return out;
}

template <class T, int N>
ad<T, N> sq(const ad<T, N>& x) {
    return internal::chain(x, x.val() * x.val(), x.val() + x.val());
}

template <class T, int N>
ad<T, N> sin(const ad<T, N>& x) {
    return internal::chain(x, std::sin(x.val()), std::cos(x.val()));
}

template <class T, int N>
ad<T, N> cos(const ad<T, N>& x) {
    return internal::chain(x, std::cos(x.val()), -std::sin(x.val()));
}

// No test: where cos x is 0 the slots divide by zero.
template <class T, int N>
ad<T, N> tan(const ad<T, N>& x) {
    const T c = std::cos(x.val());
    ad<T, N> out(std::tan(x.val()));
    for (size_t i = 0; i < size_t(N); ++i) out.der().getItem(i) = x.der().getItem(i) / (c * c);
    return out;
}

// No test: at x = +-1 the slots are infinite.
template <class T, int N>
ad<T, N> asin(const ad<T, N>& x) {
    const T d = std::sqrt(T(1) - x.val() * x.val());
    ad<T, N> out(std::asin(x.val()));
    for (size_t i = 0; i < size_t(N); ++i) out.der().getItem(i) = x.der().getItem(i) / d;
    return out;
}

template <class T, int N>
ad<T, N> acos(const ad<T, N>& x) {
    const T d = -std::sqrt(T(1) - x.val() * x.val());
    ad<T, N> out(std::acos(x.val()));
    for (size_t i = 0; i < size_t(N); ++i) out.der().getItem(i) = x.der().getItem(i) / d;
    return out;
}

template <class T, int N>
ad<T, N> atan(const ad<T, N>& x) {
    const T d = T(1) + x.val() * x.val();
    ad<T, N> out(std::atan(x.val()));
    for (size_t i = 0; i < size_t(N); ++i) out.der().getItem(i) = x.der().getItem(i) / d;
    return out;
}

// 1/x; no test for x = 0.
template <class T, int N>
ad<T, N> inverse(const ad<T, N>& x) {
    const T d = -(x.val() * x.val());
    ad<T, N> out(T(1) / x.val());
    for (size_t i = 0; i < size_t(N); ++i) out.der().getItem(i) = x.der().getItem(i) / d;
    return out;
}

// Used to compare magnitudes; the slots follow the sign of the value.
template <class T, int N>
ad<T, N> fabs(const ad<T, N>& x) {
    return x.val() < T(0) ? -x : x;
}

// ---- vector functions over ad elements ----

// The value is the Euclidean length; each slot holds the Euclidean length of
// that slot's derivatives over the elements (not the chain-rule derivative).
template <class T, int N, int S, class L, class ST>
ad<T, N> length(const Vector<ad<T, N>, S, L, ST>& v) {
    T sum = T(0);
    for (size_t j = 0; j < v.size(); ++j) sum = sum + v.getItem(j).val() * v.getItem(j).val();
    ad<T, N> out(std::sqrt(sum));
    for (size_t i = 0; i < size_t(N); ++i) {
        T slot = T(0);
        for (size_t j = 0; j < v.size(); ++j) slot = slot + v.getItem(j).der().getItem(i) * v.getItem(j).der().getItem(i);
        out.der().getItem(i) = std::sqrt(slot);
    }
    return out;
}

template <class T, int N, int S, class L, class ST>
ad<T, N> norm(const Vector<ad<T, N>, S, L, ST>& v) {
    return length(v);
}

// The length is an ad, so the normalised vector carries exact derivatives.
template <class T, int N, int S, class L, class ST>
void normalize(Vector<ad<T, N>, S, L, ST>& v) {
    const ad<T, N> length = sqrt(sqrLength(v));
    AR_ASSERT(length.val()>0);
    const ad<T, N> scale = inverse(length);
    for (size_t i = 0; i < v.size(); ++i) v.getItem(i) = v.getItem(i) * scale;
}

}  // namespace Math
}  // namespace AR

#endif

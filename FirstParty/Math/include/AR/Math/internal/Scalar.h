// Plain-scalar forms of the functions that the generic rotation and vector code
// calls unqualified; the automatic-differentiation scalar adds its own overloads.
#ifndef AR_MATH_INTERNAL_SCALAR_H
#define AR_MATH_INTERNAL_SCALAR_H

#include <cmath>
#include <type_traits>

namespace AR {
namespace Math {

inline float sqrt(float x) { return std::sqrt(x); }
inline double sqrt(double x) { return std::sqrt(x); }
inline float sin(float x) { return std::sin(x); }
inline double sin(double x) { return std::sin(x); }
inline float cos(float x) { return std::cos(x); }
inline double cos(double x) { return std::cos(x); }
inline float tan(float x) { return std::tan(x); }
inline double tan(double x) { return std::tan(x); }
inline float asin(float x) { return std::asin(x); }
inline double asin(double x) { return std::asin(x); }
inline float acos(float x) { return std::acos(x); }
inline double acos(double x) { return std::acos(x); }
inline float fabs(float x) { return std::fabs(x); }
inline double fabs(double x) { return std::fabs(x); }
// The reciprocal, the scalar counterpart of the automatic-differentiation inverse.
inline float inverse(float x) { return 1.0f / x; }
inline double inverse(double x) { return 1.0 / x; }

// The number a comparison looks at: the scalar itself, or the value part of an
// automatic-differentiation scalar.
template <class T, std::enable_if_t<std::is_arithmetic<T>::value, int> = 0>
inline T scalarValue(const T& x) {
    return x;
}

namespace internal {

// The plain floating-point type under a scalar (float for ad<float, N>).
template <class T>
struct BaseScalar {
    using type = T;
};
template <class T, int N>
struct BaseScalar<ad<T, N>> {
    using type = T;
};
template <class T>
using BaseScalarT = typename BaseScalar<T>::type;

// Below this angle the rotation exponentials use their series.
template <class BASE>
struct RotationEpsilon;
template <>
struct RotationEpsilon<float> {
    static constexpr float value = 0.01f;
};
template <>
struct RotationEpsilon<double> {
    static constexpr double value = 1e-5;
};

// Magnitude used by the searches over vectors; for ad only the value counts.
template <class T, std::enable_if_t<std::is_arithmetic<T>::value, int> = 0>
inline auto magnitude(const T& x) {
    if constexpr (std::is_floating_point<T>::value) {
        return std::fabs(x);
    } else if constexpr (std::is_signed<T>::value) {
        return x < T(0) ? T(-x) : x;
    } else {
        return x;
    }
}

}  // namespace internal
}  // namespace Math
}  // namespace AR

#endif

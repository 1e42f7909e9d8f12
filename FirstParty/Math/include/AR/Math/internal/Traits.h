// Type predicates and result-type rules shared by the vector and matrix templates.
#ifndef AR_MATH_INTERNAL_TRAITS_H
#define AR_MATH_INTERNAL_TRAITS_H

#include "AR/Math/internal/Forward.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace AR {
namespace Math {

// A result dimension stays fixed when either operand fixes it.
template <int A, int B>
struct ResultSize {
    static constexpr int value = A != -1 ? A : B;
};
template <int A, int B>
struct ResultRows {
    static constexpr int value = A != -1 ? A : B;
};
template <int A, int B>
struct ResultCols {
    static constexpr int value = A != -1 ? A : B;
};

namespace internal {

struct VectorTag {};
struct MatrixTag {};
struct GeneratorTag {};

template <class X>
constexpr bool isVector = std::is_base_of<VectorTag, std::decay_t<X>>::value;
template <class X>
constexpr bool isMatrix = std::is_base_of<MatrixTag, std::decay_t<X>>::value;
template <class X>
constexpr bool isGenerator = std::is_base_of<GeneratorTag, std::decay_t<X>>::value;
// Anything that is not a vector, matrix or generator acts as a scalar operand.
template <class X>
constexpr bool isScalarOperand = !isVector<X> && !isMatrix<X> && !isGenerator<X>;

template <class A, class B>
using SumType = std::decay_t<decltype(std::declval<const A&>() + std::declval<const B&>())>;
template <class A, class B>
using DifferenceType = std::decay_t<decltype(std::declval<const A&>() - std::declval<const B&>())>;
template <class A, class B>
using ProductType = std::decay_t<decltype(std::declval<const A&>() * std::declval<const B&>())>;
template <class A, class B>
using QuotientType = std::decay_t<decltype(std::declval<const A&>() / std::declval<const B&>())>;
template <class A>
using NegationType = std::decay_t<decltype(-std::declval<const A&>())>;

// One dimension or stride: a compile-time constant, or a stored value for -1.
// Distinct TAGs keep several empty holders apart so they take no space.
template <int N, int TAG>
struct Dim {
    static constexpr size_t get() { return size_t(N); }
    void set(size_t) {}
};
template <int TAG>
struct Dim<-1, TAG> {
    size_t get() const { return value; }
    void set(size_t v) { value = v; }
    size_t value = 0;
};

}  // namespace internal
}  // namespace Math
}  // namespace AR

#endif

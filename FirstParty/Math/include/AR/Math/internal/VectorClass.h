// AR::Math::Vector: a vector over any element type, shape fixed or run-time,
// with its layout and storage as template parameters.
#ifndef AR_MATH_INTERNAL_VECTORCLASS_H
#define AR_MATH_INTERNAL_VECTORCLASS_H

#include "AR/Math/internal/Checks.h"
#include "AR/Math/internal/Layout.h"
#include "AR/Math/internal/Traits.h"

#include <cstddef>
#include <type_traits>

namespace AR {
namespace Math {

// Puts construction, assignment and in-place arithmetic on top of element storage that comes from
// a base class chosen by size, layout and storage type. Elements are reached through the base's
// getItem and size, so the loops here serve owners and references alike. Assignment from vectors
// runs through assignFrom, which adopts the size first, then checks it, then converts element by
// element. Generators take the other path and write themselves into the vector through eval.
template <class FLOAT, int SIZE, class LAYOUT, class STORAGE>
class Vector : public internal::VectorTag, public internal::VectorLayoutOf<FLOAT, SIZE, LAYOUT, STORAGE>::type {
public:
    using value_type = FLOAT;
    static constexpr int kSize = SIZE;
    static constexpr bool kIsReference = std::is_same<STORAGE, VectorReference>::value;
    // A size of -1 stands for a run-time size, so this is true just for owners whose size can
    // change.
    static constexpr bool kIsRuntimeOwner = SIZE == -1 && !kIsReference;

    Vector() = default;
    // On a reference this copies the pointer, so both views share the elements, whereas operator=
    // writes through to them.
    Vector(const Vector&) = default;
    Vector(Vector&&) = default;

    // From the listed elements, each converted to the element type.
    template <class... ITEMS,
              std::enable_if_t<(!kIsReference && SIZE > 0 && sizeof...(ITEMS) == size_t(SIZE) &&
                                   (internal::isScalarOperand<ITEMS> && ...)),
                               int> = 0>
    Vector(const ITEMS&... items) {
        set(items...);
    }

    // Copy and conversion from any vector of the same size.
    template <class F2, int S2, class L2, class ST2, bool OWNER = !kIsReference, std::enable_if_t<OWNER, int> = 0>
    Vector(const Vector<F2, S2, L2, ST2>& other) {
        assignFrom(other);
    }

    template <class GENERATOR, bool OWNER = !kIsReference,
              std::enable_if_t<OWNER && internal::isGenerator<GENERATOR>, int> = 0>
    Vector(const GENERATOR& generator) {
        // A run-time-sized owner is still empty when eval receives it.
        generator.eval(*this);
    }

    // A view of size elements held elsewhere.
    template <bool REFERENCE = kIsReference, std::enable_if_t<REFERENCE, int> = 0>
    explicit Vector(FLOAT* data, size_t size = SIZE > 0 ? size_t(SIZE) : 0) {
        // A fixed SIZE ignores the size argument: with SIZE 3, passing 5 still gives a view of 3
        // elements.
        this->bind(data, size);
    }

    // Owners copy; references write the referenced elements.
    Vector& operator=(const Vector& other) {
        // The non-template overload is required, because a template never serves as the copy
        // assignment, and the declared move constructor would leave the implicit one deleted.
        assignFrom(other);
        return *this;
    }
    template <class F2, int S2, class L2, class ST2>
    Vector& operator=(const Vector<F2, S2, L2, ST2>& other) {
        assignFrom(other);
        return *this;
    }
    template <class GENERATOR, std::enable_if_t<internal::isGenerator<GENERATOR>, int> = 0>
    Vector& operator=(const GENERATOR& generator) {
        generator.eval(*this);
        return *this;
    }

    template <class... ITEMS>
    void set(const ITEMS&... items) {
        static_assert(SIZE == -1 || sizeof...(ITEMS) == size_t(SIZE), "set needs one value per element");
        // The comma fold runs left to right, so set(4, 5, 6) writes 4 to element 0, 5 to element 1
        // and 6 to element 2.
        size_t i = 0;
        ((this->getItem(i++) = FLOAT(items)), ...);
    }

    template <class F2, int S2, class L2, class ST2>
    Vector& operator+=(const Vector<F2, S2, L2, ST2>& other) {
        // On a size mismatch the vector stays unchanged.
        if (!checkSameSize(*this, other)) return *this;
        for (size_t i = 0; i < this->size(); ++i) this->getItem(i) = this->getItem(i) + other.getItem(i);
        return *this;
    }
    template <class F2, int S2, class L2, class ST2>
    Vector& operator-=(const Vector<F2, S2, L2, ST2>& other) {
        if (!checkSameSize(*this, other)) return *this;
        for (size_t i = 0; i < this->size(); ++i) this->getItem(i) = this->getItem(i) - other.getItem(i);
        return *this;
    }
    template <class SCALAR, std::enable_if_t<internal::isScalarOperand<SCALAR>, int> = 0>
    Vector& operator*=(const SCALAR& scalar) {
        for (size_t i = 0; i < this->size(); ++i) this->getItem(i) = this->getItem(i) * scalar;
        return *this;
    }

private:
    template <class V2>
    void assignFrom(const V2& other) {
        // The size must be adopted before the check, otherwise an empty run-time owner could not
        // take a longer source.
        internal::adoptSize(*this, other.size());
        if (!checkSameSize(*this, other)) return;
        for (size_t i = 0; i < this->size(); ++i) this->getItem(i) = FLOAT(other.getItem(i));
    }
};

}  // namespace Math
}  // namespace AR

#endif

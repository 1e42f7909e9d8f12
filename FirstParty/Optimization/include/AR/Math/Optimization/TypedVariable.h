// A variable over a client object of type T: a rigid transform (tangent step
// applied by left multiplication, translation first) or a fixed-size vector
// (the step is added).
#ifndef AR_MATH_OPTIMIZATION_TYPEDVARIABLE_H
#define AR_MATH_OPTIMIZATION_TYPEDVARIABLE_H

#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "AR/Math/Optimization/Variable.h"

#include <cstddef>
#include <new>

namespace AR {
namespace Math {
namespace Optimization {

// Dimension and update of the variable types.
template <class T>
struct VariableTraits;

template <class P>
struct VariableTraits<AR::Math::SE3<P>> {
    static constexpr int dim = 6;
    static void update(AR::Math::SE3<P>& destination, const AR::Math::SE3<P>& source, const P* step) {
        const AR::Math::Vector<P, 6> delta(step[0], step[1], step[2], step[3], step[4], step[5]);
        destination = AR::Math::SE3<P>::exp(delta) * source;
    }
};

template <class P, int N>
struct VariableTraits<AR::Math::Vector<P, N>> {
    static constexpr int dim = N;
    static void update(AR::Math::Vector<P, N>& destination, const AR::Math::Vector<P, N>& source, const P* step) {
        for (int i = 0; i < N; ++i) destination.getItem(i) = source.getItem(i) + step[i];
    }
};

template <class P, class T>
class TypedVariable : public Variable<P> {
public:
    TypedVariable(T* client, size_t sequenceNumber) : object(client) {
        this->state = client;
        this->sequence = sequenceNumber;
    }

    size_t size() const override { return sizeof(T); }
    size_t dim() const override { return size_t(VariableTraits<T>::dim); }
    void update(typename Variable<P>::variable_type destination, const void* source, const P* step) const override {
        VariableTraits<T>::update(*static_cast<T*>(destination), *static_cast<const T*>(source), step);
    }
    void copyInit(typename Variable<P>::variable_type destination) const override {
        // The destination is raw state-buffer memory: the value is constructed there.
        new (destination) T(*object);
    }
    void copyBack() override {
        if (this->state != object) *object = *static_cast<const T*>(this->state);
    }
    void reset() override { this->state = object; }

    T* object;
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif

// One registered client object of a least-squares system: its positions in the
// solver's vectors and where its current value lives (the client object, or
// during a solve a slice of the solver's state buffer).
#ifndef AR_MATH_OPTIMIZATION_VARIABLE_H
#define AR_MATH_OPTIMIZATION_VARIABLE_H

#include "AR/Common/LogError.h"

#include <cstddef>

namespace AR {
namespace Math {
namespace Optimization {

template <class P>
class Variable {
public:
    typedef void* variable_type;

    // Variables live in the system's arena: destruction frees nothing.
    virtual ~Variable() {}
    // Bytes of one value.
    virtual size_t size() const = 0;
    // Number of tangent components (Jacobian columns).
    virtual size_t dim() const = 0;
    // destination = source moved by the tangent step of dim() elements; the
    // destination may be the source.
    virtual void update(variable_type destination, const void* source, const P* step) const = 0;
    // Copies the client object's value into destination.
    virtual void copyInit(variable_type destination) const = 0;
    // Copies the value at state into the client object.
    virtual void copyBack() = 0;
    // Points state at the client object again.
    virtual void reset() = 0;

    // The positions are refused for a constant variable (size_t(-1) is returned).
    size_t index() const {
        AR_ASSERT(const_flag == false);
        AR_ASSERT(my_index != size_t(-1));
        return const_flag ? size_t(-1) : my_index;
    }
    size_t offset() const {
        AR_ASSERT(const_flag == false);
        AR_ASSERT(my_offset != size_t(-1));
        return const_flag ? size_t(-1) : my_offset;
    }
    size_t state_offset() const {
        AR_ASSERT(const_flag == false);
        AR_ASSERT(my_state_offset != size_t(-1));
        return const_flag ? size_t(-1) : my_state_offset;
    }
    void index(size_t ind) {
        AR_ASSERT(const_flag == false);
        AR_ASSERT(ind != size_t(-1));
        if (!const_flag && ind != size_t(-1)) my_index = ind;
    }
    void offset(size_t off) {
        AR_ASSERT(const_flag == false);
        AR_ASSERT(off != size_t(-1));
        if (!const_flag && off != size_t(-1)) my_offset = off;
    }
    void state_offset(size_t off) {
        AR_ASSERT(const_flag == false);
        AR_ASSERT(off != size_t(-1));
        if (!const_flag && off != size_t(-1)) my_state_offset = off;
    }
    // The setter of `state` (a data member cannot share the name).
    void setState(variable_type s) {
        AR_ASSERT(const_flag == false);
        if (!const_flag) state = s;
    }

    bool const_flag = false;
    size_t my_index = size_t(-1);
    size_t my_offset = size_t(-1);
    size_t my_state_offset = size_t(-1);
    variable_type state = nullptr;
    // Number of variables in the system when this one was added; the final
    // tie-break of every variable ordering.
    size_t sequence = 0;
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif

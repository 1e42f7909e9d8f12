// Layout and storage tags of the vector and matrix templates, and the forward
// declarations (with their defaults) that the rest of the family refers to.
#ifndef AR_MATH_INTERNAL_FORWARD_H
#define AR_MATH_INTERNAL_FORWARD_H

namespace AR {
namespace Math {

// Vector elements adjacent.
struct Linear {};
// Vector elements STRIDE scalars apart.
template <int STRIDE>
struct VectorSlice {};
// Matrix element (r, c) at r*COLS + c (row stride stored for run-time shapes).
struct RowMajor {};
// Matrix element (r, c) at r*ROWSTRIDE + c*COLSTRIDE; -1 for a stride known at run time.
template <int ROWSTRIDE, int COLSTRIDE>
struct MatrixSlice {};
// Read-only symmetric view that reads only the upper triangle of its storage.
template <int ROWSTRIDE, int COLSTRIDE>
struct SelfAdjointViewFromUpper {
    template <class FLOAT, int ROWS, int COLS, class STORAGE>
    class Layout;
};

struct VectorOwner {};
struct MatrixOwner {};
struct VectorReference {};
struct MatrixReference {};
struct VectorBufferedOwner {};

template <class FLOAT, int SIZE, class LAYOUT = Linear, class STORAGE = VectorOwner>
class Vector;
template <class FLOAT, int ROWS = -1, int COLS = -1, class LAYOUT = RowMajor, class STORAGE = MatrixOwner>
class Matrix;

template <class T, int N>
class ad;

}  // namespace Math
}  // namespace AR

#endif

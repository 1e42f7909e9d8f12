// An axis-aligned rectangle with inclusive bounds, stored as minimum x, maximum x,
// minimum y, maximum y.
#ifndef AR_MATH_RECTANGLE_H
#define AR_MATH_RECTANGLE_H

namespace AR {
namespace Math {

template <class T>
struct Rectangle {
    T minX;
    T maxX;
    T minY;
    T maxY;
};

}  // namespace Math
}  // namespace AR

#endif

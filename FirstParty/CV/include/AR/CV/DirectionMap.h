// Direction bins: one bin per vertex of an icosahedron of some level, each a unit
// direction with a list (of pixel positions, for example) sorted into it.
#ifndef AR_CV_DIRECTIONMAP_H
#define AR_CV_DIRECTIONMAP_H

#include "AR/CV/Icosahedron.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <utility>

namespace AR {
namespace CV {

template <class LIST, class F>
class DirectionMap {
public:
    typedef Math::Vector<F, 3> Direction;
    typedef std::pair<Direction, LIST> Bin;

    // One empty bin per vertex of Icosahedron(level), in vertex order.
    explicit DirectionMap(int level) {
        const Icosahedron<F> sphere(level);
        bins.reserve(sphere.vertices.size());
        for (const Direction& v : sphere.vertices) bins.push_back(Bin(v, LIST()));
    }

    Common::Vector<Bin> bins;
};

}  // namespace CV
}  // namespace AR

#endif

#include "AR/Common/OutStreamBuffer.h"

#include <climits>

namespace AR {
namespace Common {
namespace IOHelpers {

OutStreamBuffer::OutStreamBuffer(char* begin, char* end) { setp(begin, end); }

OutStreamBuffer::~OutStreamBuffer() {}

OutStreamBuffer::pos_type OutStreamBuffer::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) {
    char* base;
    if (dir == std::ios_base::beg) {
        base = pbase();
    } else if (dir == std::ios_base::cur) {
        base = pptr();
    } else if (dir == std::ios_base::end) {
        base = epptr();
    } else {
        return pos_type(off_type(pptr() - pbase()));
    }
    // Positions are compared as offsets so that no pointer leaves the put area.
    const off_type target = (base - pbase()) + off;
    if (target < 0 || target > epptr() - pbase()) return pos_type(off_type(-1));
    if (dir != std::ios_base::cur) {
        // The put area starts again at the target.
        setp(pbase() + target, epptr());
        return pos_type(off_type(0));
    }
    setp(pbase(), epptr());
    // pbump takes an int: areas beyond 2 GiB move in steps.
    off_type left = target;
    while (left > 0) {
        const int step = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        pbump(step);
        left -= step;
    }
    return pos_type(target);
}

OutStreamBuffer::pos_type OutStreamBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

}  // namespace IOHelpers
}  // namespace Common
}  // namespace AR

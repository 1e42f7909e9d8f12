/*
 * Lets a standard stream read and seek in a memory range that the caller keeps alive; nothing is
 * copied. Both seek functions end in one bounds check.
 */
#include "AR/Common/InStreamBuffer.h"

namespace AR {
namespace Common {
namespace IOHelpers {

InStreamBuffer::InStreamBuffer(char* begin, char* end) { setg(begin, begin, end); }

InStreamBuffer::~InStreamBuffer() {}

InStreamBuffer::pos_type InStreamBuffer::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) {
    char* base;
    if (dir == std::ios_base::beg) {
        base = eback();
    } else if (dir == std::ios_base::cur) {
        base = gptr();
    } else if (dir == std::ios_base::end) {
        base = egptr();
    } else {
        return pos_type(off_type(gptr() - eback()));
    }
    // Positions are compared as offsets so that no pointer leaves the range.
    const off_type target = (base - eback()) + off;
    // The end itself is a valid position. In a 10-byte range, end with -3 gives 7, while end with
    // +1 gives 11 and is refused, leaving the read position unchanged.
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

InStreamBuffer::pos_type InStreamBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

}  // namespace IOHelpers
}  // namespace Common
}  // namespace AR

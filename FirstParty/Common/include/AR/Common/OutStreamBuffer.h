// A standard stream buffer that writes into a memory range [begin, end) the
// caller owns (the tracking library's shared-memory blocks). Writing past end
// fails, as for any stream buffer without overflow handling.
#ifndef AR_COMMON_OUTSTREAMBUFFER_H
#define AR_COMMON_OUTSTREAMBUFFER_H

#include <ios>
#include <streambuf>

namespace AR {
namespace Common {
namespace IOHelpers {

class OutStreamBuffer : public std::streambuf {
public:
    OutStreamBuffer(char* begin, char* end);
    ~OutStreamBuffer() override;

    OutStreamBuffer(const OutStreamBuffer&) = delete;
    OutStreamBuffer& operator=(const OutStreamBuffer&) = delete;

protected:
    // A seek from the beginning or the end starts the put area at the target
    // (so the result is 0); a seek from the current position moves only the
    // write position and gives its distance from the start of the put area. A
    // target outside the put area gives -1 and moves nothing. The open mode is
    // ignored.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
};

}  // namespace IOHelpers
}  // namespace Common
}  // namespace AR

#endif

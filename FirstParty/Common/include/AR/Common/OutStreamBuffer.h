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
    // The write position relative to begin; -1, moving nothing, for a target
    // outside [begin, end]. The open mode is ignored.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
};

}  // namespace IOHelpers
}  // namespace Common
}  // namespace AR

#endif

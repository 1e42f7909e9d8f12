// A standard stream buffer that reads a memory range [begin, end) the caller
// owns (the tracking library's shared-memory blocks). Reading stops at end.
#ifndef AR_COMMON_INSTREAMBUFFER_H
#define AR_COMMON_INSTREAMBUFFER_H

#include <ios>
#include <streambuf>

namespace AR {
namespace Common {
namespace IOHelpers {

class InStreamBuffer : public std::streambuf {
public:
    InStreamBuffer(char* begin, char* end);
    ~InStreamBuffer() override;

    InStreamBuffer(const InStreamBuffer&) = delete;
    InStreamBuffer& operator=(const InStreamBuffer&) = delete;

protected:
    // The read position relative to begin; -1, moving nothing, for a target
    // outside [begin, end]. The open mode is ignored.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
};

}  // namespace IOHelpers
}  // namespace Common
}  // namespace AR

#endif

// Field helpers shared by the binary record forms of the map core: one call
// per field moves it in the direction readWrite was asked for, and counts read
// from a stream are checked against the bytes the stream still holds.
#ifndef SLAM_SRC_RECORDFIELDS_H
#define SLAM_SRC_RECORDFIELDS_H

#include "SLAM/common/Pose.h"

#include "AR/Common/IO.h"
#include "AR/Common/Logger.h"

#include <cstdint>
#include <ios>
#include <istream>
#include <ostream>

namespace SLAM {
namespace RecordFields {

// A plain field (number, bool, fixed-size vector or matrix) of a record.
template <class R, class F>
unsigned field(std::istream* in, std::ostream* out, R* target, const R* source, F R::*member) {
    return AR::Common::IOHelpers::readWrite(in, out, target ? &(target->*member) : nullptr,
                                            source ? &(source->*member) : nullptr);
}

// A nested record in its framed form.
template <class R, class F>
unsigned framed(std::istream* in, std::ostream* out, R* target, const R* source, F R::*member) {
    if (out) return static_cast<unsigned>(AR::Common::IO<F>::write(*out, source->*member));
    return static_cast<unsigned>(AR::Common::IO<F>::read(*in, target->*member));
}

// A pose: the rotation row by row, then the translation (48 bytes).
inline unsigned pose(std::istream* in, std::ostream* out, Pose* target, const Pose* source) {
    unsigned n = AR::Common::IOHelpers::readWrite<AR::Math::Matrix<float, 3, 3> >(
        in, out, target ? &static_cast<AR::Math::Matrix<float, 3, 3>&>(target->rotation()) : nullptr,
        source ? &static_cast<const AR::Math::Matrix<float, 3, 3>&>(source->rotation()) : nullptr);
    n += AR::Common::IOHelpers::readWrite(in, out, target ? &target->translation() : nullptr,
                                          source ? &source->translation() : nullptr);
    return n;
}

template <class R>
unsigned pose(std::istream* in, std::ostream* out, R* target, const R* source, Pose R::*member) {
    return pose(in, out, target ? &(target->*member) : nullptr, source ? &(source->*member) : nullptr);
}

// A count of items of at least minBytes each: 0 for a count of 0 or less; false
// (fail state and an ERROR line naming what) when the stream cannot hold that
// many items or the count could not be read.
inline bool readCount(std::istream& in, int32_t& count, uint64_t minBytes, const char* what) {
    count = 0;
    if (AR::Common::IOHelpers::Field<int32_t>::read(in, count) != sizeof(int32_t) || !in) {
        in.setstate(std::ios_base::failbit);
        count = 0;
        return false;
    }
    if (count <= 0) {
        count = 0;
        return true;
    }
    const int64_t left = AR::Common::IOHelpers::bytesLeft(in);
    if (left < 0 || static_cast<uint64_t>(count) * minBytes > static_cast<uint64_t>(left)) {
        AR_LOG_ERROR("%s: %d items need more than the %lld bytes left", what, static_cast<int>(count),
                     static_cast<long long>(left));
        in.setstate(std::ios_base::failbit);
        count = 0;
        return false;
    }
    return true;
}

}  // namespace RecordFields
}  // namespace SLAM

#endif

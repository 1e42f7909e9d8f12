// Test support: two record types that use every kind of field of the binary
// record IO (scalars, a bool, a vector and a matrix, a list of plain values, a
// record nested inline, lists and maps of framed records). Shared by the IO tests
// and the framed-records fuzz target.
#ifndef AR_COMMON_TESTS_IORECORDS_H
#define AR_COMMON_TESTS_IORECORDS_H

#include "AR/Common/FlatMap.h"
#include "AR/Common/IO.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <istream>
#include <ostream>

namespace IORecords {

struct Sample {
    int32_t id = 0;
    double weight = 0;
    bool active = false;
    AR::Math::Vec3F position = AR::Math::Vec3F(0.f, 0.f, 0.f);
    AR::Math::Matrix<float, 2, 2> m = AR::Math::Matrix<float, 2, 2>(0.f, 0.f, 0.f, 0.f);
    AR::Common::Vector<uint16_t> tags;
};

struct Track {
    uint64_t key = 0;
    Sample head;
    AR::Common::Vector<Sample> samples;
    AR::Common::FlatMap<uint32_t, Sample> byId;
};

template <class R, class F>
unsigned field(std::istream* in, std::ostream* out, R* target, const R* source, F R::*member) {
    return AR::Common::IOHelpers::readWrite(in, out, target ? &(target->*member) : nullptr,
                                            source ? &(source->*member) : nullptr);
}

}  // namespace IORecords

namespace AR {
namespace Common {
namespace IOHelpers {

template <>
inline unsigned readWrite<IORecords::Sample>(std::istream* in, std::ostream* out, IORecords::Sample* target,
                                             const IORecords::Sample* source) {
    using IORecords::Sample;
    unsigned n = IORecords::field(in, out, target, source, &Sample::id);
    n += IORecords::field(in, out, target, source, &Sample::weight);
    n += IORecords::field(in, out, target, source, &Sample::active);
    n += IORecords::field(in, out, target, source, &Sample::position);
    n += IORecords::field(in, out, target, source, &Sample::m);
    n += IORecords::field(in, out, target, source, &Sample::tags);
    return n;
}

// The head is nested inline; the list and map items are framed records.
template <>
inline unsigned readWrite<IORecords::Track>(std::istream* in, std::ostream* out, IORecords::Track* target,
                                            const IORecords::Track* source) {
    using IORecords::Track;
    unsigned n = IORecords::field(in, out, target, source, &Track::key);
    n += IORecords::field(in, out, target, source, &Track::head);
    n += IORecords::field(in, out, target, source, &Track::samples);
    n += IORecords::field(in, out, target, source, &Track::byId);
    return n;
}

}  // namespace IOHelpers
}  // namespace Common
}  // namespace AR

#endif

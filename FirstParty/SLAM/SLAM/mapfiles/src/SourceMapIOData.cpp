/*
 * Moves the records of a map between memory and a binary stream, and offers checks on records
 * before they are applied to a map. Each readWrite specialisation holds both directions: given an
 * output stream it writes from source, otherwise it reads into target, so the order of its calls
 * is the stream layout. The top-level one handles the header numbers and then the calibrations,
 * map points, keyframes, observations, trajectory and anchors, each behind a count. Return values
 * are byte counts, so a failed read shows in the state of the stream. Reading does not run
 * checkIds, checkCounts or checkNumbers; a loader calls them afterwards on the filled record.
 */
#include "SLAM/mapfiles/SourceMapIOData.h"

#include "RecordFields.h"

#include "AR/Common/Logger.h"
#include "AR/Common/MemoryBlock.h"

#include <algorithm>
#include <cmath>
#include <ios>
#include <vector>

namespace SLAM {

using RecordFields::field;
using RecordFields::framed;

// Every scalar and vector gets a value here, so a record that was built but not read holds zeros
// instead of indeterminate memory.
SourceMapIOData::MapPoint::MapPoint()
    : index(0),
      pos(0.0f, 0.0f, 0.0f),
      normal(0.0f, 0.0f, 0.0f),
      isInlier(false),
      isConstant(false),
      normalStatus(0),
      oriHistAvg(0.0f, 0.0f, 0.0f) {}

SourceMapIOData::Keyframe::Keyframe()
    : index(0), t(0.0f, 0.0f, 0.0f), r(0.0f, 0.0f, 0.0f), timeStamp(0), levelWidth(-1), levelHeight(-1) {}

// Delegates to the default constructor first, so the members are initialised before the assignment
// operator works on them. The copying rules then live in one place, and a new member needs adding
// to the operator only.
SourceMapIOData::Keyframe::Keyframe(const Keyframe& other) : Keyframe() { *this = other; }

SourceMapIOData::Keyframe& SourceMapIOData::Keyframe::operator=(const Keyframe& other) {
    // Self-assignment leaves early, so copyLevel is not handed the same image as both input and
    // output.
    if (this == &other) return *this;
    index = other.index;
    t = other.t;
    r = other.r;
    timeStamp = other.timeStamp;
    // The image goes through copyLevel instead of plain assignment like its neighbours. A member
    // added to Keyframe must be listed in this function too, or copies will silently lack it.
    AR::CV::ImageStack::copyLevel(other.image, image);
    levelWidth = other.levelWidth;
    levelHeight = other.levelHeight;
    source = other.source;
    return *this;
}

SourceMapIOData::Observation::Observation()
    : mapIdx(0),
      keyframeIdx(0),
      posPix(0.0f, 0.0f),
      posCam(0.0f, 0.0f),
      dirCam(0.0f, 0.0f, 0.0f),
      inlier(false),
      invDepth(0.0f) {}

SourceMapIOData::AnchorData::AnchorData() : id(0), revision(0), t(0.0f, 0.0f, 0.0f), r(0.0f, 0.0f, 0.0f) {}

namespace {

// The first id of `ids` (sorted in place) given twice, if any.
template <class ID>
bool findRepeated(std::vector<ID>& ids, ID& repeated) {
    // Sorting puts equal ids side by side, so one pass over neighbours finds a repeat: {9, 4, 9}
    // becomes {4, 9, 9} and yields 9. With several repeats the smallest is reported. An empty list
    // has none, and repeated then keeps its old value.
    std::sort(ids.begin(), ids.end());
    const typename std::vector<ID>::iterator at = std::adjacent_find(ids.begin(), ids.end());
    if (at == ids.end()) return false;
    repeated = *at;
    return true;
}

// Logs the repeated id and returns false, so checkIds can fail at once. The list comes back sorted
// as a side effect, which is why checkIds refills it for each section.
bool uniqueIds(std::vector<uint32_t>& ids, const char* loader, const char* section) {
    uint32_t id = 0;
    if (!findRepeated(ids, id)) return true;
    AR_LOG_ERROR("%s: the %s section gives id %u twice; the map is unchanged", loader, section, id);
    return false;
}

// Keyframes are told apart by their low 16 bits, so 5 and 65541 (0x10005) count as the same
// keyframe. Ids from different sections must pass through this before they are compared.
uint32_t lowKeyframeBits(uint32_t id) { return id & 0xFFFFu; }

}  // namespace

// Tests that ids are unique within each section and that observations refer to records that are
// present. It changes nothing itself; the logged promise that the map is unchanged holds only if
// the caller runs it before applying a record. The tail text is appended to the two messages about
// dangling observations.
bool SourceMapIOData::checkIds(const char* loader, const char* tail) const {
    std::vector<uint32_t> ids;
    ids.reserve(calibrations.size());
    // Masked before the uniqueness test, so two calibrations whose indices differ only in the
    // upper bits are refused as duplicates.
    for (const KeyframeCalibration& record : calibrations) ids.push_back(lowKeyframeBits(record.keyframeIndex));
    if (!uniqueIds(ids, loader, "KeyframeCalibration")) return false;

    ids.clear();
    for (const MapPoint& record : mapPoints) {
        // The reserved id is refused even when it occurs once, which the uniqueness test would let
        // through. Map point ids are compared in full, without the 16-bit mask used for keyframes.
        if (record.index == MapPointId::INVALID_UNIQUEID.get()) {
            AR_LOG_ERROR("%s: the MapPoint section gives the invalid id %u; the map is unchanged", loader, record.index);
            return false;
        }
        ids.push_back(record.index);
    }
    // A copy is kept because ids is cleared for the next section, while the observation check
    // further down still needs the map points.
    std::vector<uint32_t> pointIds = ids;
    if (!uniqueIds(ids, loader, "MapPoint")) return false;

    ids.clear();
    for (const Keyframe& record : keyframes) {
        // The mask comes before the comparison with the invalid id, so an index that only becomes
        // invalid once its upper bits are dropped is refused as well.
        const uint32_t id = lowKeyframeBits(record.index);
        if (id == KeyframeId::INVALID_UNIQUEID.get()) {
            AR_LOG_ERROR("%s: the Keyframe section gives the invalid id %u; the map is unchanged", loader, id);
            return false;
        }
        ids.push_back(id);
    }
    std::vector<uint32_t> keyframeIds = ids;
    if (!uniqueIds(ids, loader, "Keyframe")) return false;

    ids.clear();
    for (const AnchorData& record : anchors) ids.push_back(record.id);
    if (!uniqueIds(ids, loader, "Anchor")) return false;

    // Observations: a point seen twice from one keyframe, or a point or keyframe
    // the record does not hold.
    std::sort(pointIds.begin(), pointIds.end());
    // Both lists must be sorted before the loop, since binary_search gives meaningless answers on
    // unsorted data.
    std::sort(keyframeIds.begin(), keyframeIds.end());
    std::vector<uint64_t> pairs;
    pairs.reserve(observations.size());
    for (const Observation& record : observations) {
        // An observation carrying the invalid keyframe id is passed over entirely: its map point
        // is not looked up and it takes no part in the duplicate test. This comparison uses the
        // index as stored, before masking.
        if (record.keyframeIdx == KeyframeId::INVALID_UNIQUEID.get()) continue;
        if (!std::binary_search(pointIds.begin(), pointIds.end(), record.mapIdx)) {
            AR_LOG_INFO("%s: Adding observation failed. Invalid map-point index '%d'.%s", loader,
                        static_cast<int>(record.mapIdx), tail);
            return false;
        }
        const uint32_t keyframe = lowKeyframeBits(record.keyframeIdx);
        if (!std::binary_search(keyframeIds.begin(), keyframeIds.end(), keyframe)) {
            AR_LOG_INFO("%s: Adding observation failed. Invalid keyframe ID '%d'.%s", loader,
                        static_cast<int>(record.keyframeIdx), tail);
            return false;
        }
        // Packs both ids into one sortable key, with the map point above the 16 keyframe bits.
        // Point 7 in keyframe 3 gives 7 * 65536 + 3 = 458755. Widening to 64 bits before the shift
        // keeps the top bits of a large map point id; in 32 bits different points could share a
        // key.
        pairs.push_back(uint64_t(record.mapIdx) << 16 | keyframe);
    }
    uint64_t pair = 0;
    if (findRepeated(pairs, pair)) {
        // Undoes the packing: 458755 >> 16 is 7 and 458755 & 0xFFFF is 3.
        AR_LOG_ERROR("%s: the Observation section gives id %u:%u (map point:keyframe) twice; the map is unchanged",
                     loader, static_cast<unsigned int>(pair >> 16), static_cast<unsigned int>(pair & 0xFFFFu));
        return false;
    }
    return true;
}

// Compares the totals in the header with the number of records held, and a difference in either
// direction fails. The inlier total is not part of the comparison.
bool SourceMapIOData::checkCounts() const {
    if (numMapPoints != mapPoints.size()) {
        AR_LOG_ERROR("MapIO::loadMap(): Expected %d map points, but found only %d", static_cast<int>(numMapPoints),
                     static_cast<int>(mapPoints.size()));
        return false;
    }
    if (numKeyframes != keyframes.size()) {
        AR_LOG_ERROR("MapIO::loadMap(): Expected %d keyframes, but found only %zu", static_cast<int>(numKeyframes),
                     static_cast<size_t>(keyframes.size()));
        return false;
    }
    return true;
}

namespace {

// Works on any vector type with size() and getItem(). One NaN or infinity is enough to return
// false, and the scan stops there.
template <class V>
bool finite(const V& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        if (!std::isfinite(v.getItem(i))) return false;
    }
    return true;
}

bool finiteCamera(const Camera& c) {
    return finite(c.imageSize) && finite(c.focalLength) && finite(c.principalPoint) && finite(c.distortion);
}

// Covers the nine rotation entries and the translation. It tests for finite values only, not
// whether the matrix is a proper rotation.
bool finitePose(const Pose& p) {
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            if (!std::isfinite(p.rotation().getItem(r, c))) return false;
        }
    }
    return finite(p.translation());
}

// Has no result but false, which lets checkNumbers log and fail in a single return statement.
bool notFinite(const char* loader, const char* section, const char* element, uint32_t id) {
    AR_LOG_ERROR("%s: the %s section gives a number that is not finite (%s %u); the map is unchanged", loader,
                 section, element, id);
    return false;
}

}  // namespace

// Stops at the first NaN or infinity in the floating-point data and names the section and record
// it came from. Sections are visited in stream order, so with several bad values the earliest
// section is reported.
bool SourceMapIOData::checkNumbers(const char* loader) const {
    // The header has no record id, so the revision is logged in its place.
    if (!std::isfinite(scale)) return notFinite(loader, "header", "scale of revision", static_cast<uint32_t>(revision));
    for (const KeyframeCalibration& record : calibrations) {
        if (!finiteCamera(record.camera))
            return notFinite(loader, "KeyframeCalibration", "keyframe", lowKeyframeBits(record.keyframeIndex));
    }
    for (const MapPoint& record : mapPoints) {
        if (!finite(record.pos) || !finite(record.normal) || !finite(record.oriHistAvg))
            return notFinite(loader, "MapPoint", "map point", record.index);
    }
    for (const Keyframe& record : keyframes) {
        if (!finite(record.t) || !finite(record.r)) return notFinite(loader, "Keyframe", "keyframe", record.index);
    }
    for (const Observation& record : observations) {
        // An observation has no id of its own; the message identifies it by its map point.
        if (!finite(record.posPix) || !finite(record.posCam) || !finite(record.dirCam) ||
            !std::isfinite(record.invDepth))
            return notFinite(loader, "Observation", "map point", record.mapIdx);
    }
    for (const auto& entry : trajectory) {
        if (!finitePose(entry.second.pose)) return notFinite(loader, "trajectory", "keyframe", entry.first);
    }
    for (const AnchorData& record : anchors) {
        if (!finite(record.t) || !finite(record.r)) return notFinite(loader, "Anchor", "anchor", record.id);
    }
    return true;
}

namespace {

// Writes every item framed after its count, or reads the count (bounded by the
// bytes left) and then that many framed items in place; a failed item stops
// the read with the stream in its failed state.
template <class ITEM>
unsigned section(std::istream* in, std::ostream* out, AR::Common::Vector<ITEM>* target,
                 const AR::Common::Vector<ITEM>* source, uint32_t minRecordSize, const char* what) {
    if (out) {
        // The count is stored as a signed 32-bit number ahead of the items, which is the form the
        // read branch below expects.
        unsigned n = static_cast<unsigned>(
            AR::Common::IOHelpers::Field<int32_t>::write(*out, static_cast<int32_t>(source->size())));
        for (const ITEM& item : *source) n += static_cast<unsigned>(AR::Common::IO<ITEM>::write(*out, item));
        return n;
    }
    int32_t count = 0;
    // The minimum record size lets the count be weighed against the bytes left, so a corrupt count
    // is refused before resize allocates memory for it. On refusal the target keeps its previous
    // contents, because clear has not run yet.
    if (!RecordFields::readCount(*in, count, minRecordSize, what)) return 0;
    unsigned n = sizeof(int32_t);
    target->clear();
    target->resize(static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        n += static_cast<unsigned>(AR::Common::IO<ITEM>::read(*in, (*target)[static_cast<uint32_t>(i)]));
        // The vector already has its full size here. If item 3 of 10 fails, it still holds 10
        // elements, the later ones never read, so callers must test the stream before using the
        // target.
        if (!*in) break;
    }
    return n;
}

}  // namespace

}  // namespace SLAM

namespace AR {
namespace Common {
namespace IOHelpers {

using SLAM::SourceMapIOData;

// The values are read into locals and handed over in one set call, because the camera derives
// tables from them. The fisheye flag travels as one byte holding 0 or 1, and any nonzero byte
// reads back as true.
template <>
unsigned readWrite<AR::CV::Camera<float> >(std::istream* in, std::ostream* out, AR::CV::Camera<float>* target,
                                          const AR::CV::Camera<float>* source) {
    typedef AR::CV::Camera<float> Camera;
    if (out) {
        unsigned n = readWrite(in, out, static_cast<Camera::Vec2*>(nullptr), &source->imageSize);
        n += readWrite(in, out, static_cast<Camera::Vec2*>(nullptr), &source->focalLength);
        n += readWrite(in, out, static_cast<Camera::Vec2*>(nullptr), &source->principalPoint);
        n += readWrite(in, out, static_cast<Camera::Vec8*>(nullptr), &source->distortion);
        const uint8_t fisheye = source->isFisheye() ? 1 : 0;
        n += readWrite(in, out, static_cast<uint8_t*>(nullptr), &fisheye);
        return n;
    }
    Camera::Vec2 size(0.0f, 0.0f), focal(0.0f, 0.0f), principal(0.0f, 0.0f);
    Camera::Vec8 coefficients(0, 0, 0, 0, 0, 0, 0, 0);
    uint8_t fisheye = 0;
    unsigned n = readWrite(in, out, &size, static_cast<const Camera::Vec2*>(nullptr));
    n += readWrite(in, out, &focal, static_cast<const Camera::Vec2*>(nullptr));
    n += readWrite(in, out, &principal, static_cast<const Camera::Vec2*>(nullptr));
    n += readWrite(in, out, &coefficients, static_cast<const Camera::Vec8*>(nullptr));
    n += readWrite(in, out, &fisheye, static_cast<const uint8_t*>(nullptr));
    // A camera cut short is never set: its tables would be built from garbage.
    if (*in) target->set(size, focal, principal, coefficients, fisheye != 0);
    return n;
}

template <>
unsigned readWrite<AR::CV::Image<unsigned char> >(std::istream* in, std::ostream* out,
                                                 AR::CV::Image<unsigned char>* target,
                                                 const AR::CV::Image<unsigned char>* source) {
    typedef AR::Math::Vec2I Size;
    if (out) {
        // An image without pixels is written as zero sizes and a zero byte count, whatever
        // dimensions it reports, so that it passes the shape test when read back.
        const Size size = source->pixels() ? source->size() : Size(0, 0);
        const Size allocated = source->pixels() ? source->bufferSize() : Size(0, 0);
        const uint32_t bytes = source->pixels() ? source->numPixelsBuffer() : 0;
        unsigned n = readWrite(in, out, static_cast<Size*>(nullptr), &size);
        n += readWrite(in, out, static_cast<Size*>(nullptr), &allocated);
        n += readWrite(in, out, static_cast<uint32_t*>(nullptr), &bytes);
        if (bytes > 0) n += static_cast<unsigned>(writeBytes(*out, source->pixels(), bytes));
        return n;
    }
    Size size(0, 0), allocated(0, 0);
    uint32_t bytes = 0;
    unsigned n = readWrite(in, out, &size, static_cast<const Size*>(nullptr));
    n += readWrite(in, out, &allocated, static_cast<const Size*>(nullptr));
    n += readWrite(in, out, &bytes, static_cast<const uint32_t*>(nullptr));
    // After a short read the sizes can't be relied on, so they are not judged or logged as a
    // mismatch.
    if (!*in) return n;
    // Widened to 64 bits so the product below can't wrap. A buffer of 65536 by 65536 gives
    // 4294967296, which no 32-bit byte count can equal; in 32-bit arithmetic it would become 0 and
    // match an empty image.
    const int64_t width = size.getItem(0), height = size.getItem(1);
    const int64_t stride = allocated.getItem(0), rows = allocated.getItem(1);
    // The allocated buffer may be larger than the visible image but not smaller. For a 640 by 480
    // image in a 656 by 480 buffer the byte count must be 656 * 480 = 314880, padding included.
    const bool shapeValid = width >= 0 && height >= 0 && stride >= width && rows >= height;
    const uint64_t expected = shapeValid ? static_cast<uint64_t>(stride) * static_cast<uint64_t>(rows) : 0;
    if (!shapeValid || expected != bytes || (bytes == 0 && width * height != 0)) {
        AR_LOG_ERROR("IO/reading buffer size mismatch %u vs %u (read)", static_cast<unsigned int>(expected), bytes);
        AR::Common::logError("size_read == size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        in->setstate(std::ios_base::failbit);
        return n;
    }
    // An empty image releases the pixels the target held, so a reused target does not keep an old
    // picture.
    if (bytes == 0) {
        target->deallocPixels();
        return n;
    }
    // The pixels and the end code must be in the stream before anything is allocated.
    const int64_t left = bytesLeft(*in);
    // The negative case is tested first because -1 cast to an unsigned 64-bit number would be huge
    // and pass as plenty of data. The sum is done in 64 bits, so a byte count near the 32-bit
    // limit can't wrap.
    if (left < 0 || static_cast<uint64_t>(left) < static_cast<uint64_t>(bytes) + sizeof(uint16_t)) {
        AR_LOG_ERROR("AR::CV::Image<T>: %u pixel bytes need more than the %lld bytes left", bytes,
                     static_cast<long long>(left));
        in->setstate(std::ios_base::failbit);
        return n;
    }
    // A failed allocation is turned into a stream failure, the one signal that the callers up the
    // chain test.
    if (!target->allocPixels(size, allocated, AR::Common::MEMORY_ALIGNMENT_16) || !target->pixels()) {
        in->setstate(std::ios_base::failbit);
        return n;
    }
    n += static_cast<unsigned>(readBytes(*in, target->pixels(), bytes));
    return n;
}

// The index is a plain field, while the camera is nested as a framed record of its own. The index
// is stored unmasked; checkIds reduces it to 16 bits later.
template <>
unsigned readWrite<SourceMapIOData::KeyframeCalibration>(std::istream* in, std::ostream* out,
                                                         SourceMapIOData::KeyframeCalibration* target,
                                                         const SourceMapIOData::KeyframeCalibration* source) {
    typedef SourceMapIOData::KeyframeCalibration R;
    unsigned n = field(in, out, target, source, &R::keyframeIndex);
    n += framed(in, out, target, source, &R::camera);
    return n;
}

// The order of these calls is the file format. Swapping two of them, or adding one, makes existing
// streams unreadable even though writing and reading still agree with each other.
template <>
unsigned readWrite<SourceMapIOData::MapPoint>(std::istream* in, std::ostream* out, SourceMapIOData::MapPoint* target,
                                              const SourceMapIOData::MapPoint* source) {
    typedef SourceMapIOData::MapPoint R;
    unsigned n = field(in, out, target, source, &R::index);
    n += field(in, out, target, source, &R::pos);
    n += field(in, out, target, source, &R::normal);
    n += field(in, out, target, source, &R::isInlier);
    n += field(in, out, target, source, &R::isConstant);
    n += field(in, out, target, source, &R::normalStatus);
    n += field(in, out, target, source, &R::oriHistAvg);
    return n;
}

// levelWidth, levelHeight and source are not in the stream. Reading leaves them as they were,
// which is -1 for both level sizes in a newly constructed keyframe.
template <>
unsigned readWrite<SourceMapIOData::Keyframe>(std::istream* in, std::ostream* out, SourceMapIOData::Keyframe* target,
                                              const SourceMapIOData::Keyframe* source) {
    typedef SourceMapIOData::Keyframe R;
    unsigned n = field(in, out, target, source, &R::index);
    n += field(in, out, target, source, &R::t);
    n += field(in, out, target, source, &R::r);
    n += field(in, out, target, source, &R::timeStamp);
    n += framed(in, out, target, source, &R::image);
    return n;
}

// Both indices are taken as they come, without looking up what they refer to. That has to wait for
// checkIds, when all sections are present.
template <>
unsigned readWrite<SourceMapIOData::Observation>(std::istream* in, std::ostream* out,
                                                 SourceMapIOData::Observation* target,
                                                 const SourceMapIOData::Observation* source) {
    typedef SourceMapIOData::Observation R;
    unsigned n = field(in, out, target, source, &R::mapIdx);
    n += field(in, out, target, source, &R::keyframeIdx);
    n += field(in, out, target, source, &R::posPix);
    n += field(in, out, target, source, &R::posCam);
    n += field(in, out, target, source, &R::dirCam);
    n += field(in, out, target, source, &R::inlier);
    n += field(in, out, target, source, &R::invDepth);
    return n;
}

template <>
unsigned readWrite<SourceMapIOData::AnchorData>(std::istream* in, std::ostream* out,
                                                SourceMapIOData::AnchorData* target,
                                                const SourceMapIOData::AnchorData* source) {
    typedef SourceMapIOData::AnchorData R;
    unsigned n = field(in, out, target, source, &R::id);
    n += field(in, out, target, source, &R::revision);
    n += field(in, out, target, source, &R::t);
    n += field(in, out, target, source, &R::r);
    return n;
}

// The camera id follows the two flags in the stream, although the entry keeps
// it before them.
template <>
unsigned readWrite<SLAM::TrajectoryKeyframe>(std::istream* in, std::ostream* out, SLAM::TrajectoryKeyframe* target,
                                             const SLAM::TrajectoryKeyframe* source) {
    typedef SLAM::TrajectoryKeyframe R;
    unsigned n = field(in, out, target, source, &R::keyframeId);
    // The pose has its own helper, while the fields around it go through field. It must stay
    // between the keyframe id and the flags to keep the layout.
    n += SLAM::RecordFields::pose(in, out, target, source, &R::pose);
    n += field(in, out, target, source, &R::isActive);
    n += field(in, out, target, source, &R::isKeyframe);
    n += field(in, out, target, source, &R::cameraId);
    return n;
}

// Exactly one direction is active per call: writing needs out and source, reading needs in and
// target. The counts in the header are kept as read and do not drive the sections, which carry
// their own; checkCounts compares the two.
template <>
unsigned readWrite<SourceMapIOData>(std::istream* in, std::ostream* out, SourceMapIOData* target,
                                    const SourceMapIOData* source) {
    typedef SourceMapIOData R;
    unsigned n = field(in, out, target, source, &R::revision);
    n += field(in, out, target, source, &R::scale);
    n += field(in, out, target, source, &R::numMapPoints);
    n += field(in, out, target, source, &R::numInlierMapPoints);
    n += field(in, out, target, source, &R::numKeyframes);
    // A failed read ends here, before a later section can take its count from a broken stream.
    // When writing, in is null and these tests do nothing, so write errors have to be looked for
    // on the output stream.
    if (in && !*in) return n;
    // The pointer of the inactive direction is null, and taking a member's address through it
    // would be undefined, hence the conditionals.
    n += SLAM::section(in, out, target ? &target->calibrations : nullptr, source ? &source->calibrations : nullptr,
                       R::CALIBRATION_RECORD_SIZE, "SLAM::SourceMapIOData::KeyframeCalibration");
    if (in && !*in) return n;
    n += SLAM::section(in, out, target ? &target->mapPoints : nullptr, source ? &source->mapPoints : nullptr,
                       R::MAP_POINT_RECORD_SIZE, "SLAM::SourceMapIOData::MapPoint");
    if (in && !*in) return n;
    n += SLAM::section(in, out, target ? &target->keyframes : nullptr, source ? &source->keyframes : nullptr,
                       R::KEYFRAME_RECORD_SIZE, "SLAM::SourceMapIOData::Keyframe");
    if (in && !*in) return n;
    n += SLAM::section(in, out, target ? &target->observations : nullptr, source ? &source->observations : nullptr,
                       R::OBSERVATION_RECORD_SIZE, "SLAM::SourceMapIOData::Observation");
    if (in && !*in) return n;
    // The trajectory is a keyed container, not a vector, so it can't use section and goes through
    // the specialisation at the end.
    n += static_cast<unsigned>(out ? IO<SLAM::SourceMap::Trajectory>::write(*out, source->trajectory)
                                   : IO<SLAM::SourceMap::Trajectory>::read(*in, target->trajectory));
    if (in && !*in) return n;
    n += SLAM::section(in, out, target ? &target->anchors : nullptr, source ? &source->anchors : nullptr,
                       R::ANCHOR_RECORD_SIZE, "SLAM::SourceMapIOData::AnchorData");
    return n;
}

}  // namespace IOHelpers

// Each entry is preceded by its 16-bit key, since the reader needs the key to insert the entry.
// The count comes first, as in the vector sections.
size_t IO<SLAM::SourceMap::Trajectory>::write(std::ostream& out, const SLAM::SourceMap::Trajectory& trajectory) {
    size_t n = IOHelpers::Field<int32_t>::write(out, static_cast<int32_t>(trajectory.size()));
    for (const auto& entry : trajectory) {
        n += IOHelpers::Field<uint16_t>::write(out, entry.first);
        n += IO<SLAM::TrajectoryKeyframe>::write(out, entry.second);
    }
    return n;
}

size_t IO<SLAM::SourceMap::Trajectory>::read(std::istream& in, SLAM::SourceMap::Trajectory& trajectory) {
    // Cleared before the count is read, so even a refused count leaves the trajectory empty,
    // unlike the vector sections.
    trajectory.clear();
    int32_t count = 0;
    if (!SLAM::RecordFields::readCount(in, count, SLAM::SourceMapIOData::TRAJECTORY_ENTRY_SIZE,
                                       "SLAM::TrajectoryKeyframe")) {
        return 0;
    }
    size_t n = sizeof(int32_t);
    for (int32_t i = 0; i < count; ++i) {
        uint16_t key = 0;
        n += IOHelpers::Field<uint16_t>::read(in, key);
        SLAM::TrajectoryKeyframe entry;
        n += IO<SLAM::TrajectoryKeyframe>::read(in, entry);
        // Tested before the insert, so an entry cut short never reaches the trajectory. Entries
        // read earlier stay in it, and the caller has to discard them when the stream has failed.
        if (!in) break;
        // A key given twice would lose an entry: the stream is refused.
        if (!trajectory.insert(SLAM::SourceMap::Trajectory::value_type(key, entry)).second) {
            AR_LOG_ERROR("SLAM::SourceMap::Trajectory: key %u given twice", static_cast<unsigned int>(key));
            in.setstate(std::ios_base::failbit);
            break;
        }
    }
    return n;
}

}  // namespace Common
}  // namespace AR

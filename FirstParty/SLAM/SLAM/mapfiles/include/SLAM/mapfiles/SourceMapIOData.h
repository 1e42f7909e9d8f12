// A whole source map as plain values: the record the binary map stream carries
// (a header with the revision and counts, then calibrations, map points,
// keyframes with their images, observations, the trajectory record and the
// anchors). Identifiers are unique ids, never slots; keyframe ids travel as u32
// and only their low 16 bits are used.
//
// Every record is framed by the check code 0x3021 and read and written through
// AR::Common::IO; the specialisations below fix the bytes of each record. The
// readers refuse (fail state, ERROR line) a wrong check code, a record cut short,
// a count or an image larger than the bytes left and an image whose pixel count
// does not match its allocation, so nothing half-read is ever used.
#ifndef SLAM_SOURCEMAPIODATA_H
#define SLAM_SOURCEMAPIODATA_H

#include "SLAM/common/Camera.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/TrajectoryKeyframe.h"

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageStack.h"
#include "AR/Common/FlatMap.h"
#include "AR/Common/IO.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <istream>
#include <ostream>

namespace SLAM {

struct SourceMapIOData {
    // Framed sizes of the fixed-size records; a keyframe and an image record
    // add their pixel bytes.
    static constexpr uint32_t CAMERA_RECORD_SIZE = 61;
    static constexpr uint32_t CALIBRATION_RECORD_SIZE = 69;
    static constexpr uint32_t MAP_POINT_RECORD_SIZE = 47;
    static constexpr uint32_t KEYFRAME_RECORD_SIZE = 64;
    static constexpr uint32_t IMAGE_RECORD_SIZE = 24;
    static constexpr uint32_t OBSERVATION_RECORD_SIZE = 45;
    static constexpr uint32_t TRAJECTORY_ENTRY_SIZE = 60;
    static constexpr uint32_t ANCHOR_RECORD_SIZE = 36;
    // Check code, five header fields, six counts, check code.
    static constexpr uint32_t EMPTY_STREAM_SIZE = 48;

    struct KeyframeCalibration {
        KeyframeCalibration() : keyframeIndex(0) {}
        uint32_t keyframeIndex;
        Camera camera;
    };

    struct MapPoint {
        MapPoint();
        uint32_t index;
        AR::Math::Vec3F pos;
        AR::Math::Vec3F normal;
        bool isInlier;
        bool isConstant;
        uint8_t normalStatus;
        AR::Math::Vec3F oriHistAvg;
    };

    // The image is copied with the record (the containers copy their items).
    struct Keyframe {
        Keyframe();
        Keyframe(const Keyframe& other);
        Keyframe& operator=(const Keyframe& other);

        uint32_t index;
        AR::Math::Vec3F t;
        AR::Math::Vec3F r;  // rotation axis times angle
        uint64_t timeStamp;  // creation time, nanoseconds
        AR::CV::Image<unsigned char> image;
        // Not in the stream: the size of the keyframe's first camera image level
        // (-1 while unknown) and a handle the stream never fills.
        int32_t levelWidth;
        int32_t levelHeight;
        AR::Common::SmartPtr<AR::CV::ImageStack> source;
    };

    struct Observation {
        Observation();
        uint32_t mapIdx;
        uint32_t keyframeIdx;
        AR::Math::Vec2F posPix;
        AR::Math::Vec2F posCam;
        AR::Math::Vec3F dirCam;
        bool inlier;
        float invDepth;
    };

    struct AnchorData {
        AnchorData();
        uint32_t id;
        uint32_t revision;
        AR::Math::Vec3F t;
        AR::Math::Vec3F r;
    };

    typedef AR::Common::Vector<KeyframeCalibration> CalibrationVector;
    typedef AR::Common::Vector<MapPoint> MapPointVector;
    typedef AR::Common::Vector<Keyframe> KeyframeVector;
    typedef AR::Common::Vector<Observation> ObservationVector;
    typedef AR::Common::Vector<AnchorData> AnchorVector;

    SourceMapIOData() : revision(0), scale(0.0f), numMapPoints(0), numInlierMapPoints(0), numKeyframes(0) {}

    // What a loader checks before its map changes: no section gives one id twice
    // (calibrations and keyframes by the low 16 bits of their ids, observations
    // by map point and keyframe, anchors), no keyframe or map point has the
    // invalid id, and every observation that is not skipped (keyframe id 65535)
    // names a map point and a keyframe of the record. A fault is written prefixed
    // by `loader` (repeated and invalid ids as an ERROR naming the section and the
    // id; a missing point or keyframe at INFO, followed by `tail`) and gives false.
    bool checkIds(const char* loader, const char* tail) const;
    // The counts of the header against the sections: a record that holds fewer
    // (or more) map points or keyframes than it declares is cut short or spoilt.
    // A shortfall is written as an ERROR and gives false.
    bool checkCounts() const;
    // Every number is finite: a NaN or an infinity in a position, pose, camera,
    // observation, anchor, trajectory entry or the scale gives false, with an
    // ERROR prefixed by `loader` that names the section and the element.
    bool checkNumbers(const char* loader) const;

    int32_t revision;
    float scale;
    uint32_t numMapPoints;
    uint32_t numInlierMapPoints;
    uint32_t numKeyframes;
    CalibrationVector calibrations;
    MapPointVector mapPoints;
    KeyframeVector keyframes;
    ObservationVector observations;
    SourceMap::Trajectory trajectory;
    AnchorVector anchors;
};

}  // namespace SLAM

namespace AR {
namespace Common {
namespace IOHelpers {

// The bodies of the framed records (what lies between the two check codes).
template <>
unsigned readWrite<AR::CV::Camera<float> >(std::istream* in, std::ostream* out, AR::CV::Camera<float>* target,
                                          const AR::CV::Camera<float>* source);
template <>
unsigned readWrite<AR::CV::Image<unsigned char> >(std::istream* in, std::ostream* out,
                                                 AR::CV::Image<unsigned char>* target,
                                                 const AR::CV::Image<unsigned char>* source);
template <>
unsigned readWrite<SLAM::SourceMapIOData::KeyframeCalibration>(std::istream* in, std::ostream* out,
                                                               SLAM::SourceMapIOData::KeyframeCalibration* target,
                                                               const SLAM::SourceMapIOData::KeyframeCalibration* source);
template <>
unsigned readWrite<SLAM::SourceMapIOData::MapPoint>(std::istream* in, std::ostream* out,
                                                    SLAM::SourceMapIOData::MapPoint* target,
                                                    const SLAM::SourceMapIOData::MapPoint* source);
template <>
unsigned readWrite<SLAM::SourceMapIOData::Keyframe>(std::istream* in, std::ostream* out,
                                                    SLAM::SourceMapIOData::Keyframe* target,
                                                    const SLAM::SourceMapIOData::Keyframe* source);
template <>
unsigned readWrite<SLAM::SourceMapIOData::Observation>(std::istream* in, std::ostream* out,
                                                       SLAM::SourceMapIOData::Observation* target,
                                                       const SLAM::SourceMapIOData::Observation* source);
template <>
unsigned readWrite<SLAM::SourceMapIOData::AnchorData>(std::istream* in, std::ostream* out,
                                                      SLAM::SourceMapIOData::AnchorData* target,
                                                      const SLAM::SourceMapIOData::AnchorData* source);
template <>
unsigned readWrite<SLAM::TrajectoryKeyframe>(std::istream* in, std::ostream* out, SLAM::TrajectoryKeyframe* target,
                                             const SLAM::TrajectoryKeyframe* source);
// The header and every section with its count; a failed record stops the read.
template <>
unsigned readWrite<SLAM::SourceMapIOData>(std::istream* in, std::ostream* out, SLAM::SourceMapIOData* target,
                                          const SLAM::SourceMapIOData* source);

template <>
struct RecordName<AR::CV::Camera<float> > {
    static const char* get() { return "AR::CV::Camera<T>"; }
};
template <>
struct RecordName<AR::CV::Image<unsigned char> > {
    static const char* get() { return "AR::CV::Image<T>"; }
};
template <>
struct RecordName<SLAM::SourceMapIOData> {
    static const char* get() { return "SLAM::SourceMapIOData"; }
};
template <>
struct RecordName<SLAM::SourceMapIOData::KeyframeCalibration> {
    static const char* get() { return "SLAM::SourceMapIOData::KeyframeCalibration"; }
};
template <>
struct RecordName<SLAM::SourceMapIOData::MapPoint> {
    static const char* get() { return "SLAM::SourceMapIOData::MapPoint"; }
};
template <>
struct RecordName<SLAM::SourceMapIOData::Keyframe> {
    static const char* get() { return "SLAM::SourceMapIOData::Keyframe"; }
};
template <>
struct RecordName<SLAM::SourceMapIOData::Observation> {
    static const char* get() { return "SLAM::SourceMapIOData::Observation"; }
};
template <>
struct RecordName<SLAM::SourceMapIOData::AnchorData> {
    static const char* get() { return "SLAM::SourceMapIOData::AnchorData"; }
};
template <>
struct RecordName<SLAM::TrajectoryKeyframe> {
    static const char* get() { return "SLAM::TrajectoryKeyframe"; }
};

}  // namespace IOHelpers

// The trajectory section, not framed itself: the entry count, then per entry
// its u16 key and the framed entry. The reader empties the table first.
template <>
class IO<SLAM::SourceMap::Trajectory> {
public:
    static size_t write(std::ostream& out, const SLAM::SourceMap::Trajectory& trajectory);
    static size_t read(std::istream& in, SLAM::SourceMap::Trajectory& trajectory);
};

}  // namespace Common
}  // namespace AR

#endif

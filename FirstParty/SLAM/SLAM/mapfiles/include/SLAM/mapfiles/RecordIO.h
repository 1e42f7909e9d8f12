// The text and binary forms of the records that travel between the trackers
// and the mapper (map ids, frames, poses, observed map points, candidates,
// tracking results, the keyframe-creator commands), as the frame dumps write
// them.
//
// Text: fields separated by one blank, lists as a count followed by the
// elements, labels as words that end in a blank; no line ends. Readers take
// whitespace-separated tokens (a label is read as one word and ignored) and
// change a record only when all of it was read; a list count larger than the
// characters left can hold fails the stream.
//
// Binary: the framed record scheme of the map files (check code 0x3021 around
// every framed record, little-endian fields, i32 counts); readers fail on a
// wrong check code, a short read or a count the bytes left cannot hold.
#ifndef SLAM_RECORDIO_H
#define SLAM_RECORDIO_H

#include "SLAM/common/Camera.h"
#include "SLAM/records/FrameInfo.h"
#include "SLAM/records/InitTrackerPoint.h"
#include "SLAM/records/KeyframeCreatorCommand_MapInitializer.h"
#include "SLAM/records/KeyframeCreatorCommand_Selector.h"
#include "SLAM/common/MapId.h"
#include "SLAM/trackermap/MapPoint.h"
#include "SLAM/records/MapPointCandidate.h"
#include "SLAM/records/ObservedMapPoint.h"
#include "SLAM/common/Pose.h"
#include "SLAM/mapfiles/SourceMapIOData.h"
#include "SLAM/records/TrackingResults.h"
#include "SLAM/records/TrackingState.h"

#include "AR/Common/IO.h"
#include "AR/Common/Vector.h"

#include <istream>
#include <ostream>

namespace SLAM {

// Text forms.
std::ostream& operator<<(std::ostream& out, const ModelCorrespondence& correspondence);
std::istream& operator>>(std::istream& in, ModelCorrespondence& correspondence);
// "_INVALID_" empties the name and keeps the generation.
std::istream& operator>>(std::istream& in, MapId& mapId);
std::ostream& operator<<(std::ostream& out, const FrameInfo& frameInfo);
std::istream& operator>>(std::istream& in, FrameInfo& frameInfo);
// The twelve numbers of [R | t] row by row; the reader re-orthonormalises R once.
std::ostream& operator<<(std::ostream& out, const Pose& pose);
std::istream& operator>>(std::istream& in, Pose& pose);
std::ostream& operator<<(std::ostream& out, const ObservedMapPoint& point);
std::istream& operator>>(std::istream& in, ObservedMapPoint& point);
std::ostream& operator<<(std::ostream& out, TRACKING_STATE state);
std::istream& operator>>(std::istream& in, TRACKING_STATE& state);
std::ostream& operator<<(std::ostream& out, const MapPointCandidate& candidate);
std::istream& operator>>(std::istream& in, MapPointCandidate& candidate);
std::ostream& operator<<(std::ostream& out, const MapPoint::Sighting& sighting);
std::istream& operator>>(std::istream& in, MapPoint::Sighting& sighting);
std::ostream& operator<<(std::ostream& out, const TrackingResults& results);
// "1", a blank and the record, or "0" for a null pointer.
std::ostream& operator<<(std::ostream& out, TrackingResults::Ptr results);
// Reads what the pointer writer wrote: after a leading 0 the record is left as
// it was.
std::istream& operator>>(std::istream& in, TrackingResults& results);
// "[id] " and then every field in declaration order.
std::ostream& operator<<(std::ostream& out, const InitTrackerPoint& point);
std::istream& operator>>(std::istream& in, InitTrackerPoint& point);
std::ostream& operator<<(std::ostream& out, const KeyframeCreatorCommand_MapInitializer& command);
std::ostream& operator<<(std::ostream& out, const KeyframeCreatorCommand_Selector& command);
// The count, then the elements; a count of 0 or less leaves the list as it was.
template <class T>
std::istream& operator>>(std::istream& in, AR::Common::Vector<T>& items);
extern template std::istream& operator>>(std::istream& in, AR::Common::Vector<AR::Math::Vec2F>& items);

namespace IO {

// One framed command (there are no binary readers of commands); the bytes
// written.
size_t write(std::ostream& out, const KeyframeCreatorCommand_MapInitializer& command);
size_t write(std::ostream& out, const KeyframeCreatorCommand_Selector& command);

}  // namespace IO

}  // namespace SLAM

namespace AR {
namespace CV {

// Width, height, fx, fy, cx, cy, the eight coefficients and the distortion
// model number; the reader sets the camera, fisheye exactly for model 8.
std::ostream& operator<<(std::ostream& out, const Camera<float>& camera);
std::istream& operator>>(std::istream& in, Camera<float>& camera);

}  // namespace CV

namespace Common {
namespace IOHelpers {

// The bodies (no outer check codes; the callers frame them).
template <>
unsigned readWrite<SLAM::TrackingResults>(std::istream* in, std::ostream* out, SLAM::TrackingResults* target,
                                          const SLAM::TrackingResults* source);
template <>
unsigned readWrite<SLAM::MapPointCandidate>(std::istream* in, std::ostream* out, SLAM::MapPointCandidate* target,
                                            const SLAM::MapPointCandidate* source);
template <>
unsigned readWrite<SLAM::InitTrackerPoint>(std::istream* in, std::ostream* out, SLAM::InitTrackerPoint* target,
                                           const SLAM::InitTrackerPoint* source);
template <>
unsigned readWrite<SLAM::ObservedMapPoint>(std::istream* in, std::ostream* out, SLAM::ObservedMapPoint* target,
                                           const SLAM::ObservedMapPoint* source);

template <>
struct RecordName<SLAM::ObservedMapPoint> {
    static const char* get() { return "SLAM::ObservedMapPoint"; }
};
template <>
struct RecordName<SLAM::MapPointCandidate> {
    static const char* get() { return "SLAM::MapPointCandidate"; }
};
template <>
struct RecordName<SLAM::InitTrackerPoint> {
    static const char* get() { return "SLAM::InitTrackerPoint"; }
};
template <>
struct RecordName<SLAM::TrackingResults> {
    static const char* get() { return "SLAM::TrackingResults"; }
};

}  // namespace IOHelpers
}  // namespace Common
}  // namespace AR

#endif

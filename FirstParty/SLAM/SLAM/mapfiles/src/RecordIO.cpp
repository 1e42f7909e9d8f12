/*
 * Moves tracking records between memory and streams in two separate forms: blank-separated text
 * through the stream operators, and binary through the write functions and the readWrite
 * specialisations. The text operators assign their target only once its values are parsed, so a
 * failed stream leaves the record as it was. Lists start with a count, which is checked against
 * what the stream still holds before memory is reserved for the items. The two forms differ in
 * field order and content, so a new field has to be added to the writer and reader of each form
 * separately.
 */
#include "SLAM/mapfiles/RecordIO.h"

#include "RecordFields.h"

#include "AR/Common/IO.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Rotation.h"

#include <cstring>
#include <ios>
#include <sstream>
#include <type_traits>
#include <string>

namespace SLAM {

namespace {

using AR::Common::IOHelpers::Field;
using RecordFields::field;

// The word that stands for an invalid map id in text; the MapId reader expects no generation
// number after it.
const char* const kInvalidMapId = "_INVALID_";

// Fewest characters one list element takes in text: a blank and one digit per value.
const uint64_t kTextValue = 2;

// Fails the stream when count elements of minValues values each cannot fit in
// the characters left; true when the list may be read.
bool textCountFits(std::istream& in, int32_t count, uint64_t minValues, const char* what) {
    // Tested before the cast to unsigned below, which would turn a count of -1 into a huge number.
    if (count <= 0) return true;
    const int64_t left = AR::Common::IOHelpers::bytesLeft(in);
    // Three candidates of 30 values need at least 3 * 30 * 2 = 180 characters, so a stream with
    // 100 left is failed here. A negative bytesLeft skips the check and leaves it to the element
    // reads to hit the end; the binary readCount refuses that case instead.
    if (left >= 0 && static_cast<uint64_t>(count) * minValues * kTextValue > static_cast<uint64_t>(left)) {
        AR_LOG_ERROR("%s: %d items need more than the %lld characters left", what, static_cast<int>(count),
                     static_cast<long long>(left));
        in.setstate(std::ios_base::failbit);
        return false;
    }
    return true;
}

// The list as the text readers take it: the count, then the elements. A count
// of 0 or less leaves the list unchanged.
template <class T, class READ>
bool readTextList(std::istream& in, AR::Common::Vector<T>& items, uint64_t minValues, const char* what, READ read) {
    int32_t count = 0;
    if (!(in >> count)) return false;
    if (count <= 0) return true;
    if (!textCountFits(in, count, minValues, what)) return false;
    // The elements are gathered aside, so a list that breaks off at its fifth element of nine
    // leaves items as it was. A complete list replaces the old content and is not appended to it.
    AR::Common::Vector<T> read_items;
    read_items.reserve(static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        T item;
        if (!read(in, item)) return false;
        read_items.push_back(item);
    }
    items = read_items;
    return true;
}

// v is set only when both numbers were read.
bool readVec2(std::istream& in, AR::Math::Vec2F& v) {
    float x = 0, y = 0;
    if (!(in >> x >> y)) return false;
    v = AR::Math::Vec2F(x, y);
    return true;
}

template <class V>
void writeValues(std::ostream& out, const V& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out << ' ';
        out << v.getItem(i);
    }
}

// Fills v in place, so a failure at the third value leaves the first two changed. Callers
// therefore pass members of a scratch record, never of the final target.
template <class V>
bool readValues(std::istream& in, V& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        if (!(in >> v.getItem(i))) return false;
    }
    return true;
}

// Row by row; r + c is 0 for the first element alone, so the nine values get eight blanks and none
// in front.
template <class M>
void writeMatrix(std::ostream& out, const M& m) {
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            if (r + c > 0) out << ' ';
            out << m.getItem(r, c);
        }
    }
}

// Takes the nine values in writeMatrix's row order and, like readValues, changes m in place even
// when it fails midway.
template <class M>
bool readMatrix(std::istream& in, M& m) {
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            if (!(in >> m.getItem(r, c))) return false;
        }
    }
    return true;
}

// Goes through int because extracting into an 8-bit type would take a single character: the text 7
// would become 55, its character code. The cast does not check the range, so 300 read into an
// unsigned 8-bit value becomes 44.
template <class T>
bool readSmall(std::istream& in, T& value) {
    int v = 0;
    if (!(in >> v)) return false;
    value = static_cast<T>(v);
    return true;
}

// The label has to bring its own trailing blank, because the count follows it directly. With the
// label "points " and the items (1, 2) and (3, 4) the result is "points 2 1 2 3 4".
void writeList(std::ostream& out, const char* label, const Vec2FVector& items) {
    out << label << items.size();
    for (const AR::Math::Vec2F& item : items) out << ' ' << item.getItem(0) << ' ' << item.getItem(1);
}

// Drops one word without comparing it to anything. Labels are there for human readers; the lists
// are told apart by their order alone.
bool skipLabel(std::istream& in) {
    std::string label;
    return static_cast<bool>(in >> label);
}

// The framed body of the tracking results in the commands.
size_t writeFramedResults(std::ostream& out, const TrackingResults& results) {
    // The null input stream and null target select the writing half of readWrite. The same check
    // code goes before and after the body, and the return value counts all three parts.
    size_t n = Field<uint16_t>::write(out, AR::Common::IOHelpers::CHECK_CODE);
    n += AR::Common::IOHelpers::readWrite<TrackingResults>(nullptr, &out, nullptr, &results);
    n += Field<uint16_t>::write(out, AR::Common::IOHelpers::CHECK_CODE);
    return n;
}

// 16 bytes: the time stamp as a signed 64-bit number, then two 32-bit indices. It has no check
// codes of its own; the command writers put one on each side.
size_t writeFrameInfo(std::ostream& out, const FrameInfo& frameInfo) {
    size_t n = Field<int64_t>::write(out, static_cast<int64_t>(frameInfo.timeStamp));
    n += Field<int32_t>::write(out, frameInfo.frameIndex);
    n += Field<int32_t>::write(out, frameInfo.secondIndex);
    return n;
}

size_t writeBool(std::ostream& out, bool value) { return Field<bool>::write(out, value); }

size_t writeCheck(std::ostream& out) { return Field<uint16_t>::write(out, AR::Common::IOHelpers::CHECK_CODE); }

}  // namespace

std::ostream& operator<<(std::ostream& out, const ModelCorrespondence& c) {
    writeValues(out, c.object);
    out << ' ';
    writeValues(out, c.observation);
    return out << ' ' << c.metadata;
}

// Parsed into a scratch object, so c changes only when all its values were read. The stream state
// is the sole sign of failure.
std::istream& operator>>(std::istream& in, ModelCorrespondence& c) {
    ModelCorrespondence read;
    if (readValues(in, read.object) && readValues(in, read.observation) && (in >> read.metadata)) c = read;
    return in;
}

// Takes either the single invalid word or an id word followed by its generation. The invalid word
// clears the id but leaves the generation as it was.
std::istream& operator>>(std::istream& in, MapId& mapId) {
    std::string word;
    if (!(in >> word)) return in;
    if (word == kInvalidMapId) {
        mapId.id = AR::Common::RuntimeUniqueStringId();
        return in;
    }
    // The generation is read before mapId is touched, so an id word with no number after it
    // changes nothing.
    uint16_t generation = 0;
    if (!(in >> generation)) return in;
    // The word already taken from the stream is handed to the id's own text reader through a small
    // stream of its own.
    std::istringstream name(word);
    name >> mapId.id;
    mapId.generation = generation;
    return in;
}

// The time stamp is printed as signed and cast back on reading, which keeps all 64 bits: 2^64 - 1
// goes out as -1 and comes back as 2^64 - 1.
std::ostream& operator<<(std::ostream& out, const FrameInfo& f) {
    return out << static_cast<int64_t>(f.timeStamp) << ' ' << f.frameIndex << ' ' << f.secondIndex;
}

std::istream& operator>>(std::istream& in, FrameInfo& f) {
    int64_t timeStamp = 0;
    int32_t a = 0, b = 0;
    if (in >> timeStamp >> a >> b) {
        f.timeStamp = static_cast<uint64_t>(timeStamp);
        f.frameIndex = a;
        f.secondIndex = b;
    }
    return in;
}

// Three rows of four numbers, each a rotation row followed by that row's translation element. The
// binary form has all nine rotation values first and the translation after them, so the two orders
// must not be mixed.
std::ostream& operator<<(std::ostream& out, const Pose& pose) {
    for (size_t r = 0; r < 3; ++r) {
        if (r > 0) out << ' ';
        out << pose.rotation().getItem(r, 0) << ' ' << pose.rotation().getItem(r, 1) << ' '
            << pose.rotation().getItem(r, 2) << ' ' << pose.translation().getItem(r);
    }
    return out;
}

std::istream& operator>>(std::istream& in, Pose& pose) {
    AR::Math::Matrix33F R;
    AR::Math::Vec3F t;
    for (size_t r = 0; r < 3; ++r) {
        if (!(in >> R.getItem(r, 0) >> R.getItem(r, 1) >> R.getItem(r, 2) >> t.getItem(r))) return in;
    }
    // Printed decimals are rounded, so the nine values read may no longer form an exact rotation;
    // enforceRotation is applied before the Pose is built from them. The binary reader has no such
    // step, since it takes the stored floats directly.
    AR::Math::enforceRotation(R);
    pose = Pose(R, t);
    return in;
}

std::ostream& operator<<(std::ostream& out, const ObservedMapPoint& p) {
    return out << p.mapPointId << ' ' << p.posPix.getItem(0) << ' ' << p.posPix.getItem(1) << ' '
               << p.posCam.getItem(0) << ' ' << p.posCam.getItem(1) << ' ' << static_cast<int>(p.status) << ' '
               << p.score;
}

std::istream& operator>>(std::istream& in, ObservedMapPoint& p) {
    // Starts from a copy of p because the text does not carry the position; that member keeps its
    // earlier value when the rest is replaced.
    ObservedMapPoint read = p;
    if ((in >> read.mapPointId) && readValues(in, read.posPix) && readValues(in, read.posCam) &&
        readSmall(in, read.status) && (in >> read.score)) {
        p = read;
    }
    return in;
}

std::ostream& operator<<(std::ostream& out, TRACKING_STATE state) { return out << static_cast<int32_t>(state); }

// Any integer that parses is cast to the enum without a range check, so a switch over the state
// has to cope with values that have no name.
std::istream& operator>>(std::istream& in, TRACKING_STATE& state) {
    int32_t value = 0;
    if (in >> value) state = static_cast<TRACKING_STATE>(value);
    return in;
}

// Thirty values in all: 8 for the four 2D points, 6 for position and normal, 9 for the matrix and
// 7 single ones. The tracking results reader uses this 30 as the least size of a candidate, so
// adding a field here means raising it there.
std::ostream& operator<<(std::ostream& out, const MapPointCandidate& c) {
    writeValues(out, c.otherPosPix);
    out << ' ';
    writeValues(out, c.otherPosCam);
    out << ' ';
    writeValues(out, c.posPix);
    out << ' ';
    writeValues(out, c.posCam);
    out << ' ';
    writeValues(out, c.position);
    out << ' ';
    writeValues(out, c.normal);
    out << ' ';
    writeMatrix(out, c.matrix);
    return out << ' ' << static_cast<int>(c.flag) << ' ' << c.otherInvDepth << ' ' << c.invDepth << ' '
               << c.otherKeyframeId.get() << ' ' << (c.positionKnown ? 1 : 0) << ' ' << c.requestedId << ' '
               << static_cast<int>(c.code);
}

std::istream& operator>>(std::istream& in, MapPointCandidate& c) {
    MapPointCandidate read;
    // The keyframe id and the known flag go through plain integers and are converted only once the
    // whole candidate was read. Any non-zero flag counts as true.
    uint16_t otherKeyframe = 0;
    int known = 0;
    if (readValues(in, read.otherPosPix) && readValues(in, read.otherPosCam) && readValues(in, read.posPix) &&
        readValues(in, read.posCam) && readValues(in, read.position) && readValues(in, read.normal) &&
        readMatrix(in, read.matrix) && readSmall(in, read.flag) && (in >> read.otherInvDepth >> read.invDepth) &&
        (in >> otherKeyframe >> known >> read.requestedId) && readSmall(in, read.code)) {
        read.otherKeyframeId = KeyframeId::UniqueId(otherKeyframe);
        read.positionKnown = known != 0;
        c = read;
    }
    return in;
}

std::ostream& operator<<(std::ostream& out, const MapPoint::Sighting& s) {
    out << s.mapPointId << ' ';
    writeValues(out, s.direction);
    return out;
}

std::istream& operator>>(std::istream& in, MapPoint::Sighting& s) {
    // Copied from s, so that a member outside the two read here would keep its value.
    MapPoint::Sighting read = s;
    if ((in >> read.mapPointId) && readValues(in, read.direction)) s = read;
    return in;
}

// Writes no presence flag, although operator>> for the same type expects one first. Text meant to
// be read back needs the "1 " that the Ptr overload and the command writers put in front. The
// relative distance is left out here and exists in the binary form only.
std::ostream& operator<<(std::ostream& out, const TrackingResults& r) {
    out << r.camera << ' ' << r.index << ' ' << r.numTrackedMapPoints << ' ' << r.meanDepthTrackedMapPoints << ' '
        << r.numMapPointCandidates << ' ' << r.meanDepthMapPointCandidates << ' ' << r.pose;
    // Each list is a label, a count and its items. As the reader skips the labels unseen, the five
    // lists must stay in this order on both sides.
    out << ' ' << "matchedMapPoints " << r.matchedMapPoints.size();
    for (const ObservedMapPoint& p : r.matchedMapPoints) out << ' ' << p;
    out << ' ';
    writeList(out, "projectedPixelCoordsOfUntestedMapPoints ", r.projectedPixelCoordsOfUntestedMapPoints);
    out << ' ' << "untestedVisibleMapPoints " << r.untestedVisibleMapPoints.size();
    for (const MapPointId::UniqueId& id : r.untestedVisibleMapPoints) out << ' ' << id.get();
    out << ' ' << "mapPointCandidates " << r.mapPointCandidates.size();
    for (const MapPointCandidate& c : r.mapPointCandidates) out << ' ' << c;
    out << ' ';
    writeList(out, "currentImagePointsPixelCoordinates ", r.currentImagePointsPixelCoordinates);
    return out;
}

// A null pointer becomes a lone 0, which the reader takes as "no results" and answers by leaving
// its target unchanged.
std::ostream& operator<<(std::ostream& out, TrackingResults::Ptr results) {
    if (!results) return out << "0";
    return out << "1 " << *results;
}

std::istream& operator>>(std::istream& in, TrackingResults& r) {
    // A flag of 0 ends the read with the stream still good and r unchanged, so the caller cannot
    // tell this from a successful read by the stream state.
    int present = 0;
    if (!(in >> present) || present == 0) return in;
    Camera camera;
    int32_t index = 0;
    uint32_t numTracked = 0, numCandidates = 0;
    float meanTracked = 0, meanCandidates = 0;
    Pose pose;
    if (!(in >> camera >> index >> numTracked >> meanTracked >> numCandidates >> meanCandidates >> pose)) return in;
    // The lists start as copies of the present ones because readTextList does not touch its list
    // for a count of 0. If r holds 12 matched points and the text says "matchedMapPoints 0", r
    // still holds those 12 afterwards.
    ObservedMapPointVector matched = r.matchedMapPoints;
    Vec2FVector projected = r.projectedPixelCoordsOfUntestedMapPoints;
    MapPointUniqueIdVector untested = r.untestedVisibleMapPoints;
    MapPointCandidateVector candidates = r.mapPointCandidates;
    Vec2FVector current = r.currentImagePointsPixelCoordinates;
    // The chain stops at the first failure. The numbers passed along are the values per element, 7
    // for an observed point (id, two 2D points, status, score) and 30 for a candidate, and they
    // must follow the element writers.
    const bool lists =
        skipLabel(in) &&
        readTextList(in, matched, 7, "matchedMapPoints",
                     [](std::istream& s, ObservedMapPoint& p) { return static_cast<bool>(s >> p); }) &&
        skipLabel(in) && readTextList(in, projected, 2, "projectedPixelCoordsOfUntestedMapPoints", readVec2) &&
        skipLabel(in) &&
        readTextList(in, untested, 1, "untestedVisibleMapPoints",
                     [](std::istream& s, MapPointId::UniqueId& id) {
                         // The writer prints the bare number behind the id, so it is read as a u32
                         // and wrapped again.
                         uint32_t value = 0;
                         if (!(s >> value)) return false;
                         id = MapPointId::UniqueId(value);
                         return true;
                     }) &&
        skipLabel(in) &&
        readTextList(in, candidates, 30, "mapPointCandidates",
                     [](std::istream& s, MapPointCandidate& c) { return static_cast<bool>(s >> c); }) &&
        skipLabel(in) && readTextList(in, current, 2, "currentImagePointsPixelCoordinates", readVec2);
    // Up to here only locals were filled; after a failure r keeps both its scalars and its lists.
    if (!lists) return in;
    r.camera = camera;
    r.index = index;
    r.numTrackedMapPoints = numTracked;
    r.meanDepthTrackedMapPoints = meanTracked;
    r.numMapPointCandidates = numCandidates;
    r.meanDepthMapPointCandidates = meanCandidates;
    r.pose = pose;
    r.matchedMapPoints = matched;
    r.projectedPixelCoordsOfUntestedMapPoints = projected;
    r.untestedVisibleMapPoints = untested;
    r.mapPointCandidates = candidates;
    r.currentImagePointsPixelCoordinates = current;
    return in;
}

// The point id goes out twice: in brackets at the front as a visual mark, and again as a plain
// number before the last values. The reader uses the second one.
std::ostream& operator<<(std::ostream& out, const InitTrackerPoint& p) {
    out << '[' << p.pointId << "] ";
    writeValues(out, p.posPix);
    out << ' ';
    writeValues(out, p.posCam);
    out << ' ';
    writeValues(out, p.firstPosPix);
    out << ' ';
    writeValues(out, p.firstPosCam);
    out << ' ';
    writeValues(out, p.extra);
    out << ' ';
    writeValues(out, p.position);
    out << ' ';
    writeMatrix(out, p.matrix);
    out << ' ' << static_cast<int>(p.flag) << ' ';
    writeValues(out, p.normal);
    out << ' ' << (p.valid ? 1 : 0) << ' ' << p.code << ' ' << p.score << ' ' << p.pointId << ' ';
    writeValues(out, p.values);
    return out;
}

std::istream& operator>>(std::istream& in, InitTrackerPoint& p) {
    InitTrackerPoint read;
    int valid = 0;
    // skipLabel drops the bracketed id, which is one word as long as there is no blank between the
    // brackets. The valid flag is read as an integer and converted after the whole point was
    // parsed.
    if (skipLabel(in) && readValues(in, read.posPix) && readValues(in, read.posCam) &&
        readValues(in, read.firstPosPix) && readValues(in, read.firstPosCam) && readValues(in, read.extra) &&
        readValues(in, read.position) && readMatrix(in, read.matrix) && readSmall(in, read.flag) &&
        readValues(in, read.normal) && (in >> valid >> read.code >> read.score >> read.pointId) &&
        readValues(in, read.values)) {
        read.valid = valid != 0;
        p = read;
    }
    return in;
}

std::ostream& operator<<(std::ostream& out, const KeyframeCreatorCommand_MapInitializer& c) {
    out << "requestType " << c.requestType << ' ' << "mapId " << c.mapId << ' ' << "frameInfo " << c.frameInfo << ' '
        << "modelCorrs ";
    // A null list and an empty one both print 0 here; the binary form keeps them apart with a flag
    // of its own.
    if (!c.modelCorrs) {
        out << "0";
    } else {
        out << c.modelCorrs->size();
        for (const ModelCorrespondence& corr : *c.modelCorrs) out << ' ' << corr;
    }
    out << ' ' << "holdModelCorrsConstant " << c.holdModelCorrsConstant << ' ' << "forceAddModelCorrs "
        << c.forceAddModelCorrs << ' ' << "addSynchronously " << c.addSynchronously << ' ' << "worldInCamera "
        << c.worldInCamera << ' ' << "trackingResults ";
    // The flag written here is the one the TrackingResults reader expects first. Both branches end
    // in a blank, so the next label needs none in front.
    if (c.trackingResults) {
        out << "1 " << *c.trackingResults << ' ';
    } else {
        out << "0 ";
    }
    out << "measuredPoints ";
    if (!c.measuredPoints) {
        out << "0";
    } else {
        out << c.measuredPoints->size();
        for (const InitTrackerPoint& point : *c.measuredPoints) out << ' ' << point;
    }
    return out;
}

// Carries the map id, the tracking results and the frame info only. The two biases, the velocity
// and the gravity are found in the binary form alone.
std::ostream& operator<<(std::ostream& out, const KeyframeCreatorCommand_Selector& c) {
    out << "mapId " << c.mapId << ' ' << "trackingResults ";
    if (c.trackingResults) {
        out << "1 " << *c.trackingResults << ' ';
    } else {
        out << "0 ";
    }
    return out << "frameInfo " << c.frameInfo;
}

// Although a template, it compiles for Vec2F items only, because each item goes to readVec2. A
// failed read or a count of 0 leaves items unchanged.
template <class T>
std::istream& operator>>(std::istream& in, AR::Common::Vector<T>& items) {
    readTextList(in, items, 2, "AR::Common::Vector", [](std::istream& s, T& item) { return readVec2(s, item); });
    return in;
}

// The template body is in this source file, so this instantiation is what lets other sources link
// against the Vec2F version.
template std::istream& operator>>(std::istream& in, AR::Common::Vector<AR::Math::Vec2F>& items);

namespace IO {

// Check codes separate the sections: request, frame info and payload. Without correspondences,
// results and points the record takes 80 bytes, 48 of them for the pose. The return value is the
// sum of the bytes written.
size_t write(std::ostream& out, const KeyframeCreatorCommand_MapInitializer& c) {
    size_t n = writeCheck(out);
    // Only the low 8 bits of the request type are stored: 258 would be written as 2.
    n += Field<uint8_t>::write(out, static_cast<uint8_t>(c.requestType & 0xFF));
    // The binary form keeps just whether the map id is valid; the id itself and its generation
    // appear in the text form only.
    n += writeBool(out, c.mapId.isValid());
    n += writeCheck(out);
    n += writeFrameInfo(out, c.frameInfo);
    n += writeCheck(out);
    // The flag tells a null list from an empty one: null is a single 0 byte, empty is a 1 followed
    // by a count of 0. The correspondences are written without frames, unlike the measured points
    // further down, which go through IO and carry check codes.
    n += writeBool(out, c.modelCorrs != nullptr);
    if (c.modelCorrs) {
        n += Field<int32_t>::write(out, static_cast<int32_t>(c.modelCorrs->size()));
        for (const ModelCorrespondence& corr : *c.modelCorrs) {
            n += Field<AR::Math::Vec3F>::write(out, corr.object);
            n += Field<AR::Math::Vec2F>::write(out, corr.observation);
            n += Field<int32_t>::write(out, corr.metadata);
        }
    }
    n += writeBool(out, c.holdModelCorrsConstant);
    n += writeBool(out, c.forceAddModelCorrs);
    n += writeBool(out, c.addSynchronously);
    n += RecordFields::pose(nullptr, &out, nullptr, &c.worldInCamera);
    n += writeBool(out, static_cast<bool>(c.trackingResults));
    if (c.trackingResults) n += writeFramedResults(out, *c.trackingResults);
    n += writeBool(out, c.measuredPoints != nullptr);
    if (c.measuredPoints) {
        n += Field<int32_t>::write(out, static_cast<int32_t>(c.measuredPoints->size()));
        for (const InitTrackerPoint& point : *c.measuredPoints) n += AR::Common::IO<InitTrackerPoint>::write(out, point);
    }
    n += writeCheck(out);
    return n;
}

// Without tracking results the record has a fixed 74 bytes: 4 up to the flags, 48 for the four
// vectors, 16 for the frame info and three more check codes of 2 bytes.
size_t write(std::ostream& out, const KeyframeCreatorCommand_Selector& c) {
    size_t n = writeCheck(out);
    n += writeBool(out, c.mapId.isValid());
    n += writeBool(out, static_cast<bool>(c.trackingResults));
    if (c.trackingResults) n += writeFramedResults(out, *c.trackingResults);
    n += Field<AR::Math::Vec3F>::write(out, c.gyroBias);
    n += Field<AR::Math::Vec3F>::write(out, c.accelBias);
    n += Field<AR::Math::Vec3F>::write(out, c.velocity);
    n += Field<AR::Math::Vec3F>::write(out, c.gravity);
    n += writeCheck(out);
    n += writeFrameInfo(out, c.frameInfo);
    // Two check codes in a row: the first closes the frame info, the second the whole record.
    // Dropping one as a duplicate would change the layout.
    n += writeCheck(out);
    n += writeCheck(out);
    return n;
}

}  // namespace IO

}  // namespace SLAM

namespace AR {
namespace CV {

// Fifteen numbers: size, focal length and principal point as pairs, eight distortion coefficients,
// and the mode as an integer so that it is not printed as a character.
std::ostream& operator<<(std::ostream& out, const Camera<float>& c) {
    out << c.imageSize.getItem(0) << ' ' << c.imageSize.getItem(1) << ' ' << c.focalLength.getItem(0) << ' '
        << c.focalLength.getItem(1) << ' ' << c.principalPoint.getItem(0) << ' ' << c.principalPoint.getItem(1);
    for (size_t i = 0; i < 8; ++i) out << ' ' << c.distortion.getItem(i);
    return out << ' ' << static_cast<int>(c.distortionMode);
}

std::istream& operator>>(std::istream& in, Camera<float>& c) {
    Camera<float>::Vec2 size(0, 0), focal(0, 0), principal(0, 0);
    Camera<float>::Vec8 coefficients(0, 0, 0, 0, 0, 0, 0, 0);
    int model = 0;
    if (!(in >> size.getItem(0) >> size.getItem(1) >> focal.getItem(0) >> focal.getItem(1) >>
          principal.getItem(0) >> principal.getItem(1))) {
        return in;
    }
    for (size_t i = 0; i < 8; ++i) {
        if (!(in >> coefficients.getItem(i))) return in;
    }
    if (!(in >> model)) return in;
    // The mode is reduced to a yes or no: any number other than MODE_FISHEYE is passed on as not
    // fisheye. The camera is set in one call after all values were read, so a short line leaves c
    // alone.
    c.set(size, focal, principal, coefficients, model == MODE_FISHEYE);
    return in;
}

}  // namespace CV

namespace Common {
namespace IOHelpers {

using SLAM::RecordFields::field;

// One body for both directions: field reads when a target is given and writes when a source is
// given, so the order of the calls is the format. The two check codes of the frame add 4 bytes to
// this body, which gives the 41 bytes used as item size in the tracking results; a new field has
// to raise that number.
template <>
unsigned readWrite<SLAM::ObservedMapPoint>(std::istream* in, std::ostream* out, SLAM::ObservedMapPoint* target,
                                           const SLAM::ObservedMapPoint* source) {
    typedef SLAM::ObservedMapPoint R;
    unsigned n = field(in, out, target, source, &R::mapPointId);
    n += field(in, out, target, source, &R::posPix);
    n += field(in, out, target, source, &R::posCam);
    n += field(in, out, target, source, &R::status);
    n += field(in, out, target, source, &R::score);
    n += field(in, out, target, source, &R::position);
    return n;
}

template <>
unsigned readWrite<SLAM::MapPointCandidate>(std::istream* in, std::ostream* out, SLAM::MapPointCandidate* target,
                                            const SLAM::MapPointCandidate* source) {
    typedef SLAM::MapPointCandidate R;
    unsigned n = field(in, out, target, source, &R::otherPosPix);
    n += field(in, out, target, source, &R::otherPosCam);
    n += field(in, out, target, source, &R::posPix);
    n += field(in, out, target, source, &R::posCam);
    n += field(in, out, target, source, &R::position);
    n += field(in, out, target, source, &R::normal);
    n += field(in, out, target, source, &R::matrix);
    n += field(in, out, target, source, &R::flag);
    n += field(in, out, target, source, &R::otherInvDepth);
    n += field(in, out, target, source, &R::invDepth);
    // The id is wrapped in a class, so it travels through a local u16: filled from the source when
    // writing, put back into the target when reading. The framed size of 113 bytes used for
    // candidate lists counts 2 bytes for it.
    uint16_t otherKeyframe = source ? source->otherKeyframeId.get() : 0;
    n += readWrite(in, out, target ? &otherKeyframe : nullptr, source ? &otherKeyframe : nullptr);
    if (target) target->otherKeyframeId = SLAM::KeyframeId::UniqueId(otherKeyframe);
    n += field(in, out, target, source, &R::positionKnown);
    n += field(in, out, target, source, &R::requestedId);
    n += field(in, out, target, source, &R::code);
    return n;
}

// The order differs from the text form in places and the id is stored once. Reordering the calls
// makes records written earlier unreadable.
template <>
unsigned readWrite<SLAM::InitTrackerPoint>(std::istream* in, std::ostream* out, SLAM::InitTrackerPoint* target,
                                           const SLAM::InitTrackerPoint* source) {
    typedef SLAM::InitTrackerPoint R;
    unsigned n = field(in, out, target, source, &R::posPix);
    n += field(in, out, target, source, &R::posCam);
    n += field(in, out, target, source, &R::firstPosPix);
    n += field(in, out, target, source, &R::firstPosCam);
    n += field(in, out, target, source, &R::extra);
    n += field(in, out, target, source, &R::position);
    n += field(in, out, target, source, &R::matrix);
    n += field(in, out, target, source, &R::flag);
    n += field(in, out, target, source, &R::normal);
    n += field(in, out, target, source, &R::valid);
    n += field(in, out, target, source, &R::code);
    n += field(in, out, target, source, &R::score);
    n += field(in, out, target, source, &R::pointId);
    n += field(in, out, target, source, &R::values);
    return n;
}

namespace {

// A list after its count: framed records or plain values. The count read is
// bounded by the bytes left; the items are read in place.
template <class V>
unsigned list(std::istream* in, std::ostream* out, V* target, const V* source, uint64_t itemSize, bool framed,
              const char* what) {
    // The expression inside decltype is never evaluated, so a null source, as passed when reading,
    // does no harm here.
    typedef typename std::decay<decltype(*source->begin())>::type T;
    if (out) {
        unsigned n = static_cast<unsigned>(Field<int32_t>::write(*out, static_cast<int32_t>(source->size())));
        for (const T& item : *source) {
            // The choice is made at run time, so both branches are compiled for each item type; a
            // type used in a list needs IO and Field to accept it, even if only one is ever
            // called.
            n += static_cast<unsigned>(framed ? IO<T>::write(*out, item) : Field<T>::write(*out, item));
        }
        return n;
    }
    int32_t count = 0;
    // Ten ids of 4 bytes need 40 bytes, so with 39 left the stream is failed and nothing is
    // allocated. The return value 0 then also leaves out the count's own bytes.
    if (!SLAM::RecordFields::readCount(*in, count, itemSize, what)) return 0;
    unsigned n = sizeof(int32_t);
    // Unlike the text lists, a count of 0 empties the target.
    target->clear();
    target->resize(static_cast<uint32_t>(count));
    // Stops at the first item that fails. The list then still has count entries, the later ones
    // not read, so the caller has to test the stream before using it.
    for (int32_t i = 0; i < count && *in; ++i) {
        T& item = (*target)[static_cast<uint32_t>(i)];
        n += static_cast<unsigned>(framed ? IO<T>::read(*in, item) : Field<T>::read(*in, item));
    }
    return n;
}

template <class V>
unsigned framedList(std::istream* in, std::ostream* out, V* target, const V* source, uint64_t recordSize,
                    const char* what) {
    return list(in, out, target, source, recordSize, true, what);
}

template <class V>
unsigned plainList(std::istream* in, std::ostream* out, V* target, const V* source, uint64_t itemSize,
                   const char* what) {
    return list(in, out, target, source, itemSize, false, what);
}

}  // namespace

template <>
unsigned readWrite<SLAM::TrackingResults>(std::istream* in, std::ostream* out, SLAM::TrackingResults* target,
                                          const SLAM::TrackingResults* source) {
    if (out) {
        const SLAM::TrackingResults& r = *source;
        // The pose comes right after the index and relativeDistance is included, both unlike the
        // text form. The reading half below repeats this order by hand, so the two halves have to
        // be changed together.
        unsigned n = static_cast<unsigned>(IO<SLAM::Camera>::write(*out, r.camera));
        n += static_cast<unsigned>(Field<int32_t>::write(*out, r.index));
        n += SLAM::RecordFields::pose(nullptr, out, nullptr, &r.pose);
        n += static_cast<unsigned>(Field<uint32_t>::write(*out, r.numTrackedMapPoints));
        n += static_cast<unsigned>(Field<float>::write(*out, r.meanDepthTrackedMapPoints));
        n += static_cast<unsigned>(Field<uint32_t>::write(*out, r.numMapPointCandidates));
        n += static_cast<unsigned>(Field<float>::write(*out, r.meanDepthMapPointCandidates));
        n += static_cast<unsigned>(Field<float>::write(*out, r.relativeDistance));
        // The container type is spelled out because it cannot be deduced from the null target. The
        // item size matters only when reading; it is passed here to keep the calls alike.
        n += framedList<decltype(r.matchedMapPoints)>(in, out, nullptr, &r.matchedMapPoints, 41, "SLAM::ObservedMapPoint");
        n += plainList<decltype(r.projectedPixelCoordsOfUntestedMapPoints)>(in, out, nullptr, &r.projectedPixelCoordsOfUntestedMapPoints, 8, "pixel coordinates");
        // The ids are copied into plain u32 values first, since the plain list writes items as
        // they are and the reader takes them back as u32.
        AR::Common::Vector<uint32_t> untested;
        untested.reserve(r.untestedVisibleMapPoints.size());
        for (const SLAM::MapPointId::UniqueId& id : r.untestedVisibleMapPoints) untested.push_back(id.get());
        n += plainList<AR::Common::Vector<uint32_t> >(in, out, nullptr, &untested, 4, "map point ids");
        n += framedList<decltype(r.mapPointCandidates)>(in, out, nullptr, &r.mapPointCandidates, 113, "SLAM::MapPointCandidate");
        n += plainList<decltype(r.currentImagePointsPixelCoordinates)>(in, out, nullptr, &r.currentImagePointsPixelCoordinates, 8, "pixel coordinates");
        return n;
    }
    // Everything is read aside and given to the record only when the whole body was read.
    SLAM::Camera camera;
    int32_t index = 0;
    SLAM::Pose pose;
    uint32_t numTracked = 0, numCandidates = 0;
    float meanTracked = 0, meanCandidates = 0, distance = 0;
    SLAM::ObservedMapPointVector matched;
    SLAM::Vec2FVector projected;
    AR::Common::Vector<uint32_t> untested;
    SLAM::MapPointCandidateVector candidates;
    SLAM::Vec2FVector current;
    unsigned n = static_cast<unsigned>(IO<SLAM::Camera>::read(*in, camera));
    n += static_cast<unsigned>(Field<int32_t>::read(*in, index));
    n += SLAM::RecordFields::pose(in, nullptr, &pose, nullptr);
    n += static_cast<unsigned>(Field<uint32_t>::read(*in, numTracked));
    n += static_cast<unsigned>(Field<float>::read(*in, meanTracked));
    n += static_cast<unsigned>(Field<uint32_t>::read(*in, numCandidates));
    n += static_cast<unsigned>(Field<float>::read(*in, meanCandidates));
    n += static_cast<unsigned>(Field<float>::read(*in, distance));
    // The fixed fields above are read without a test in between; a failure among them shows here,
    // and no further list is started on a failed stream.
    if (*in) n += framedList<SLAM::ObservedMapPointVector>(in, nullptr, &matched, nullptr, 41, "SLAM::ObservedMapPoint");
    if (*in) n += plainList<SLAM::Vec2FVector>(in, nullptr, &projected, nullptr, 8, "pixel coordinates");
    if (*in) n += plainList<AR::Common::Vector<uint32_t>>(in, nullptr, &untested, nullptr, 4, "map point ids");
    if (*in) n += framedList<SLAM::MapPointCandidateVector>(in, nullptr, &candidates, nullptr, 113, "SLAM::MapPointCandidate");
    if (*in) n += plainList<SLAM::Vec2FVector>(in, nullptr, &current, nullptr, 8, "pixel coordinates");
    // n counts the bytes taken so far and may be above 0 after a failure, so callers must go by
    // the stream state. The target has not been touched yet.
    if (!*in) return n;
    target->camera = camera;
    target->index = index;
    target->pose = pose;
    target->numTrackedMapPoints = numTracked;
    target->meanDepthTrackedMapPoints = meanTracked;
    target->numMapPointCandidates = numCandidates;
    target->meanDepthMapPointCandidates = meanCandidates;
    target->relativeDistance = distance;
    target->matchedMapPoints = matched;
    target->projectedPixelCoordsOfUntestedMapPoints = projected;
    // Cleared first because the ids are appended one by one, while the other lists are replaced by
    // assignment.
    target->untestedVisibleMapPoints.clear();
    target->untestedVisibleMapPoints.reserve(untested.size());
    for (uint32_t id : untested) target->untestedVisibleMapPoints.push_back(SLAM::MapPointId::UniqueId(id));
    target->mapPointCandidates = candidates;
    target->currentImagePointsPixelCoordinates = current;
    return n;
}

}  // namespace IOHelpers
}  // namespace Common
}  // namespace AR

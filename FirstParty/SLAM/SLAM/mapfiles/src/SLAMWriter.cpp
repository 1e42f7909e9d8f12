/*
 * Records a SLAM session frame by frame into two binary streams, one for tracking data and one for
 * the map, plus a readable text dump. init opens the files. After it, each frame is bracketed by
 * beginFrame, which reserves a length field in both binary streams, and endFrame, which goes back
 * and fills it in. The public write_ methods do nothing unless the writer is enabled and a frame
 * is open, and they append in call order without tags, so the caller's order is part of the
 * format. Default commands are filled in where a selector or pose arrives without its
 * predecessors.
 */
#include "SLAM/mapfiles/SLAMWriter.h"

#include "RecordFields.h"

#include "SLAM/mapfiles/RecordIO.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/FileSystem.h"
#include "AR/Common/IO.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace SLAM {

namespace {

using AR::Common::IOHelpers::Field;

const char* const kTextDumpName = "_dump_map.txt";

// Written before and after a record, so both ends of a sighting, IMU state or measurement carry
// the same 16-bit value and a reader can tell when it has lost its place.
void writeCheck(std::ostream& out) { Field<uint16_t>::write(out, AR::Common::IOHelpers::CHECK_CODE); }

// For a stream over a FileBuffer, tellp ends in seekoff, which drains the buffer first. The result
// is therefore a true file offset, but asking for it costs a write of whatever is pending. A
// failed stream gives -1.
int64_t positionOf(std::ostream& out) {
    if (!out) return -1;
    return static_cast<int64_t>(out.tellp());
}

}  // namespace

// The vectors and the time offset start at zero and the four matrices at identity, so a state that
// a caller fills in only partly still writes defined numbers.
SLAMWriter::IMU::IMU()
    : gyroBias(0.0f, 0.0f, 0.0f),
      accelBias(0.0f, 0.0f, 0.0f),
      velocity(0.0f, 0.0f, 0.0f),
      gravity(0.0f, 0.0f, 0.0f),
      timeOffset(0.0f),
      gyroOuterMatrix(AR::Math::IdentityMatrix(3)),
      auxiliaryMatrix(AR::Math::IdentityMatrix(3)),
      accelMatrix(AR::Math::IdentityMatrix(3)),
      gyroInnerMatrix(AR::Math::IdentityMatrix(3)) {}

// The put area covers the whole array, so overflow runs only once SIZE bytes are pending or when
// no room is left for the next character.
SLAMWriter::FileBuffer::FileBuffer() : file(nullptr) { setp(buffer, buffer + SIZE); }

SLAMWriter::FileBuffer::~FileBuffer() { close(); }

// Closing first sends bytes still pending for the previous file to that file, not to the new one.
bool SLAMWriter::FileBuffer::open(const AR::Common::Path& path, unsigned int flags) {
    close();
    file = AR::Common::FileSystem::getInstance()->openFileForWriting(path, flags);
    return file != nullptr;
}

// Pending bytes must be drained while the file still exists. Clearing the pointer makes a second
// call harmless, which matters because closeFiles runs before the buffer's own destructor closes
// again.
void SLAMWriter::FileBuffer::close() {
    if (!file) return;
    drain();
    AR::Common::OutFile::destroy(file);
    file = nullptr;
}

// Hands the pending bytes to the file and empties the put area. The area is reset before the
// write, so bytes that cannot be written are dropped and not tried again. A short write counts as
// failure, and an empty buffer succeeds only while a file is open.
bool SLAMWriter::FileBuffer::drain() {
    const std::ptrdiff_t n = pptr() - pbase();
    setp(buffer, buffer + SIZE);
    if (n == 0) return file != nullptr;
    return file && file->write(buffer, static_cast<unsigned int>(n)) == static_cast<int>(n);
}

// Called when the put area is full. After the drain the area is empty, so the character that did
// not fit goes into its first slot.
SLAMWriter::FileBuffer::int_type SLAMWriter::FileBuffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    // Success must not look like eof: when c is eof itself, which asks only for a drain, not_eof
    // turns it into another value.
    return traits_type::not_eof(c);
}

// Reached through flush() on the owning stream, where -1 sets that stream's badbit.
int SLAMWriter::FileBuffer::sync() { return drain() ? 0 : -1; }

// Supports just what the frame length patching needs: asking for the current position, and moving
// to an absolute offset of zero or more. Other requests give -1. Draining comes first because the
// buffered bytes belong at the old position and would otherwise land at the new one.
SLAMWriter::FileBuffer::pos_type SLAMWriter::FileBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                                 std::ios_base::openmode) {
    if (!drain()) return pos_type(off_type(-1));
    // With nothing left in the buffer, the file's own position equals the stream's logical
    // position.
    if (dir == std::ios_base::cur && off == 0) return pos_type(off_type(file->getPosition()));
    if (dir != std::ios_base::beg || off < 0 || !file->setPosition(static_cast<unsigned int>(off))) {
        return pos_type(off_type(-1));
    }
    return pos_type(off);
}

// endFrame arrives here through seekp with an absolute position.
SLAMWriter::FileBuffer::pos_type SLAMWriter::FileBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

SLAMWriter::SLAMWriter()
    : enabled(false),
      trackerStream(&trackerBuffer),
      mapperStream(&mapperBuffer),
      textStream(&textBuffer),
      trackerFrameStart(-1),
      mapperFrameStart(-1),
      mapDumpCount(0),
      lastMapRevision(0),
      writing(false),
      initializerWritten(false),
      selectorWritten(false) {
    // Closed until init opens them.
    trackerStream.setstate(std::ios_base::badbit);
    // With badbit set, inserters and flush on the stream have no effect, so calls made before init
    // do not reach a buffer without a file.
    mapperStream.setstate(std::ios_base::badbit);
    textStream.setstate(std::ios_base::badbit);
}

SLAMWriter::~SLAMWriter() { closeFiles(); }

// The streams are flushed while their buffers still have files; closing then drains what is left
// and destroys the file objects.
void SLAMWriter::closeFiles() {
    trackerStream.flush();
    mapperStream.flush();
    textStream.flush();
    trackerBuffer.close();
    mapperBuffer.close();
    textBuffer.close();
}

// Reads the settings and, if dumping is enabled, opens the three files. Only unreadable settings
// make it return false. A file that cannot be opened leaves its own stream bad, and the other two
// go on working.
bool SLAMWriter::init(const AR::Common::ConfigNode& node) {
    using namespace AR::Common::ConfigKeyTable;
    typedef ConfigKey<SLAMWriter, NoTemporaries> Row;
#define FIELD(member) AR_CONFIG_FIELD(SLAMWriter, NoTemporaries, member)
    // The constructor's values are the defaults.
    static constexpr Row kKeys[] = {
        keyOnly(1, "Dump.enabled", FIELD(enabled)),
        keyOnly(2, "Dump.Tracker.file", FIELD(trackerFileName)),
        keyOnly(3, "Dump.Mapper.file", FIELD(mapperFileName)),
    };
#undef FIELD
    static_assert(inReadOrder(kKeys), "the keys stand in read order, numbered without gaps");
    NoTemporaries none;
    if (!read(node, rows(kKeys), *this, none)) return false;
    if (enabled) {
        const unsigned int binary = AR::Common::FILE_OPEN_CREATE;
        const unsigned int text = AR::Common::FILE_OPEN_CREATE | AR::Common::FILE_OPEN_TEXT;
        // clear() replaces the whole stream state, so goodbit also lifts the badbit set by the
        // constructor.
        trackerStream.clear(trackerBuffer.open(AR::Common::Path(trackerFileName), binary) ? std::ios_base::goodbit
                                                                                        : std::ios_base::badbit);
        mapperStream.clear(mapperBuffer.open(AR::Common::Path(mapperFileName), binary) ? std::ios_base::goodbit
                                                                                     : std::ios_base::badbit);
        textStream.clear(textBuffer.open(AR::Common::Path(kTextDumpName), text) ? std::ios_base::goodbit
                                                                               : std::ios_base::badbit);
    }
    // Zero is the value write_Map treats as "nothing written yet", so the first map after init is
    // written in full.
    lastMapRevision = 0;
    writing = false;
    return true;
}

// Notes where the frame starts in both binary streams and writes a placeholder length there. If
// the previous frame was not ended, this is logged and a new frame starts anyway; the earlier one
// keeps OPEN_FRAME_LENGTH as its length, since its start is forgotten.
void SLAMWriter::beginFrame() {
    if (!enabled) return;
    if (writing) AR::Common::logError("writing == false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    trackerFrameStart = positionOf(trackerStream);
    mapperFrameStart = positionOf(mapperStream);
    Field<uint32_t>::write(trackerStream, OPEN_FRAME_LENGTH);
    Field<uint32_t>::write(mapperStream, OPEN_FRAME_LENGTH);
    writing = true;
    // Both flags count per frame, so each frame that holds a pose gets its own initializer and
    // selector.
    initializerWritten = false;
    selectorWritten = false;
}

// Replaces the two placeholders with the real lengths. A length includes its own field: a frame
// that starts at 100 and ends at 124 gets 24, four bytes of length and twenty of content.
void SLAMWriter::endFrame() {
    if (!enabled || !writing) return;
    int64_t lengths[2] = {0, 0};
    int64_t ends[2] = {0, 0};
    std::ostream* streams[2] = {&trackerStream, &mapperStream};
    const int64_t starts[2] = {trackerFrameStart, mapperFrameStart};
    for (int i = 0; i < 2; ++i) {
        std::ostream& out = *streams[i];
        ends[i] = positionOf(out);
        lengths[i] = ends[i] - starts[i];
        // The end was taken before seeking back, because writing the length moves the position.
        // Returning to it afterwards lets the next frame append and not overwrite this one.
        out.seekp(std::streampos(starts[i]));
        Field<uint32_t>::write(out, static_cast<uint32_t>(lengths[i]));
        out.seekp(std::streampos(ends[i]));
    }
    writing = false;
    if (AR::Common::Logger::getInstance().getLevel() > 3) {
        AR_LOG_INFO("SLAMWriter::endFrame() - size %d (%lld - %lld), %d (%lld - %lld)", static_cast<int>(lengths[0]),
                    static_cast<long long>(ends[0]), static_cast<long long>(starts[0]), static_cast<int>(lengths[1]),
                    static_cast<long long>(ends[1]), static_cast<long long>(starts[1]));
    }
}

// Starts a line in the text dump with the number of map dumps so far. writeSelector continues that
// line and write_Map ends it, for example "3 <initializer> ||| <selector> ||| 40 1200".
void SLAMWriter::writeInitializer(const KeyframeCreatorCommand_MapInitializer& command) {
    initializerWritten = true;
    IO::write(trackerStream, command);
    trackerStream.flush();
    textStream << mapDumpCount << ' ' << command << " ||| ";
    textStream.flush();
}

// The tracker stream expects an initializer ahead of the selector, so a default one is written if
// this frame has none yet.
void SLAMWriter::writeSelector(const KeyframeCreatorCommand_Selector& command) {
    if (!initializerWritten) writeInitializer(KeyframeCreatorCommand_MapInitializer());
    selectorWritten = true;
    IO::write(trackerStream, command);
    trackerStream.flush();
    textStream << command << " ||| ";
    textStream.flush();
}

void SLAMWriter::write_KeyframeCreatorCommand_MapInitializer(const KeyframeCreatorCommand_MapInitializer& command) {
    if (!enabled || !writing) return;
    writeInitializer(command);
}

void SLAMWriter::write_KeyframeCreatorCommand_Selector(const KeyframeCreatorCommand_Selector& command) {
    if (!enabled || !writing) return;
    writeSelector(command);
}

// A missing selector is filled in with a default, and writeSelector does the same for the
// initializer. A pose therefore follows both commands, whichever of them the caller left out.
void SLAMWriter::write_Pose(const Pose& pose) {
    if (!enabled || !writing) return;
    if (!selectorWritten) writeSelector(KeyframeCreatorCommand_Selector());
    RecordFields::pose(nullptr, &trackerStream, nullptr, &pose);
    trackerStream.flush();
}

void SLAMWriter::write_TrackingState(TRACKING_STATE state) {
    if (!enabled || !writing) return;
    Field<int32_t>::write(trackerStream, static_cast<int32_t>(state));
    trackerStream.flush();
}

// The count goes first, so an empty list is still recorded, as a single zero.
void SLAMWriter::write_MapPointRemovalList(const MapPointUniqueIdVector& ids) {
    if (!enabled || !writing) return;
    Field<int32_t>::write(trackerStream, static_cast<int32_t>(ids.size()));
    for (const MapPointId::UniqueId& id : ids) Field<uint32_t>::write(trackerStream, id.get());
    trackerStream.flush();
}

// The count is followed by one record per sighting, with a check code on both sides of each. The
// codes frame the single records, not the list.
void SLAMWriter::write_MapPointSightings(const AR::Common::Vector<MapPoint::Sighting>& sightings) {
    if (!enabled || !writing) return;
    Field<int32_t>::write(trackerStream, static_cast<int32_t>(sightings.size()));
    for (const MapPoint::Sighting& sighting : sightings) {
        writeCheck(trackerStream);
        Field<uint32_t>::write(trackerStream, sighting.mapPointId);
        Field<AR::Math::Vec3F>::write(trackerStream, sighting.direction);
        writeCheck(trackerStream);
    }
    trackerStream.flush();
}

// The fields have no tags, so their order here is the format: biases, velocity, gravity, body
// pose, then the four matrices. A reader must be changed together with it.
void SLAMWriter::write_IMU(const IMU& imu) {
    if (!enabled || !writing) return;
    writeCheck(trackerStream);
    Field<AR::Math::Vec3F>::write(trackerStream, imu.gyroBias);
    Field<AR::Math::Vec3F>::write(trackerStream, imu.accelBias);
    Field<AR::Math::Vec3F>::write(trackerStream, imu.velocity);
    Field<AR::Math::Vec3F>::write(trackerStream, imu.gravity);
    RecordFields::pose(nullptr, &trackerStream, nullptr, &imu.bodyPose);
    Field<AR::Math::Matrix33F>::write(trackerStream, imu.gyroOuterMatrix);
    Field<AR::Math::Matrix33F>::write(trackerStream, imu.auxiliaryMatrix);
    Field<AR::Math::Matrix33F>::write(trackerStream, imu.accelMatrix);
    Field<AR::Math::Matrix33F>::write(trackerStream, imu.gyroInnerMatrix);
    writeCheck(trackerStream);
}

void SLAMWriter::write_IMUMeasurements(const SensorMeasurementVector& measurements) {
    if (!enabled || !writing) return;
    Field<int32_t>::write(trackerStream, static_cast<int32_t>(measurements.size()));
    for (const AR::Common::SensorMeasurement<float>& sample : measurements) {
        writeCheck(trackerStream);
        Field<int64_t>::write(trackerStream, sample.timestamp);
        // Neither array is preceded by a count, so the number of values in data and meas_noise_cov
        // is a fixed part of the record layout.
        for (float value : sample.data) Field<float>::write(trackerStream, value);
        for (float value : sample.meas_noise_cov) Field<float>::write(trackerStream, value);
        Field<uint8_t>::write(trackerStream, static_cast<uint8_t>(sample.type));
        writeCheck(trackerStream);
    }
}

// Writes four blocks, each led by its count: keyframe ids, keyframe poses, point ids and point
// positions. If the revision equals that of the last dump, four zero counts take their place, so a
// reader finds the same structure either way. Revision 0 is never taken as unchanged.
void SLAMWriter::write_Map(const SourceMap& map) {
    if (!enabled || !writing) return;
    const uint32_t revision = map.getMapRevision();
    if (lastMapRevision != 0 && lastMapRevision == revision) {
        for (int i = 0; i < 4; ++i) Field<uint32_t>::write(mapperStream, 0);
        textStream << "no change" << '\n';
        textStream.flush();
    } else {
        const SourceKeyframeVectorWithUniqueId& keyframes = map.getKeyframeSet().getKeyframes();
        const SourceMapPointVectorWithUniqueId& points = map.getMapPointSet().getMapPoints();
        const uint32_t k = keyframes.size();
        const uint32_t p = points.size();
        Field<uint32_t>::write(mapperStream, k);
        for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
            // Keyframe ids are written as two 16-bit values, point ids further down as two 32-bit
            // ones. The blocks rely on equal iteration order: the nth pose belongs to the nth id.
            Field<uint16_t>::write(mapperStream, (*it)->getId().slot.get());
            Field<uint16_t>::write(mapperStream, (*it)->getId().uniqueId.get());
        }
        Field<uint32_t>::write(mapperStream, k);
        for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
            RecordFields::pose(nullptr, &mapperStream, nullptr, &(*it)->getPose());
        }
        Field<uint32_t>::write(mapperStream, p);
        for (SourceMapPointVectorWithUniqueId::const_iterator it = points.begin(); it != points.end(); ++it) {
            Field<uint32_t>::write(mapperStream, (*it)->getId().slot.get());
            Field<uint32_t>::write(mapperStream, (*it)->getId().uniqueId.get());
        }
        Field<uint32_t>::write(mapperStream, p);
        for (SourceMapPointVectorWithUniqueId::const_iterator it = points.begin(); it != points.end(); ++it) {
            Field<AR::Math::Vec3F>::write(mapperStream, (*it)->getPosition());
        }
        textStream << k << ' ' << p << '\n';
        textStream.flush();
    }
    lastMapRevision = revision;
    textStream.flush();
    // Unchanged maps count as well, so the number that opens a text line is the number of
    // write_Map calls carried out before it.
    ++mapDumpCount;
}

}  // namespace SLAM

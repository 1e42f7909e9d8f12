// The frame dumps of a mapping run: what the tracking side hands the mapper,
// frame by frame, so a run can be examined afterwards. Three files: the binary
// tracker dump (keyframe-creator commands, pose, tracking state, IMU state and
// samples, map-point sightings and removals), the binary mapper dump (a
// summary of the map after each frame) and the text dump "_dump_map.txt" with
// the commands of each frame in their text forms. Each binary frame starts
// with its length (123456789 while the frame is open).
//
// When the dump is not enabled every operation returns at once. Used by one
// thread; no lock.
#ifndef SLAM_SLAMWRITER_H
#define SLAM_SLAMWRITER_H

#include "SLAM/map/IMUPreintegrator.h"
#include "SLAM/records/KeyframeCreatorCommand_MapInitializer.h"
#include "SLAM/records/KeyframeCreatorCommand_Selector.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/trackermap/MapPoint.h"
#include "SLAM/common/Pose.h"
#include "SLAM/records/TrackingState.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Common/OutFile.h"
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <ostream>
#include <streambuf>

namespace SLAM {

class SourceMap;

class SLAMWriter {
public:
    static constexpr uint32_t OPEN_FRAME_LENGTH = 123456789;

    // The IMU state of one frame, as the bridge fills it from the tracker.
    struct IMU {
        IMU();
        AR::Math::Vec3F gyroBias;
        AR::Math::Vec3F accelBias;
        AR::Math::Vec3F velocity;
        AR::Math::Vec3F gravity;
        float timeOffset;  // not dumped
        Pose bodyPose;
        AR::Math::Matrix33F gyroOuterMatrix;
        AR::Math::Matrix33F auxiliaryMatrix;
        AR::Math::Matrix33F accelMatrix;
        AR::Math::Matrix33F gyroInnerMatrix;
    };

    SLAMWriter();
    ~SLAMWriter();
    SLAMWriter(const SLAMWriter&) = delete;
    SLAMWriter& operator=(const SLAMWriter&) = delete;

    // Reads "Dump.enabled", "Dump.Tracker.file" and "Dump.Mapper.file" and, when
    // enabled, opens the three files; false when a key is present but cannot be
    // parsed (nothing is opened then).
    bool init(const AR::Common::ConfigNode& node);

    void beginFrame();
    void endFrame();

    void write_KeyframeCreatorCommand_MapInitializer(const KeyframeCreatorCommand_MapInitializer& command);
    // A frame's first selector brings a default map initialiser along.
    void write_KeyframeCreatorCommand_Selector(const KeyframeCreatorCommand_Selector& command);
    // The pose brings a default selector along when the frame has none.
    void write_Pose(const Pose& pose);
    void write_TrackingState(TRACKING_STATE state);
    void write_MapPointRemovalList(const MapPointUniqueIdVector& ids);
    void write_MapPointSightings(const AR::Common::Vector<MapPoint::Sighting>& sightings);
    void write_IMU(const IMU& imu);
    void write_IMUMeasurements(const SensorMeasurementVector& measurements);
    // 16 zero bytes and "no change" when the map revision is that of the last summary.
    void write_Map(const SourceMap& map);

    bool isEnabled() const { return enabled; }
    bool isWriting() const { return writing; }
    int32_t getMapDumpCount() const { return mapDumpCount; }
    const AR::Common::String& getTrackerFileName() const { return trackerFileName; }
    const AR::Common::String& getMapperFileName() const { return mapperFileName; }

private:
    // A buffered stream buffer over a file of the file system; seeks go to the file.
    class FileBuffer : public std::streambuf {
    public:
        FileBuffer();
        ~FileBuffer() override;
        bool open(const AR::Common::Path& path, unsigned int flags);
        void close();

    protected:
        int_type overflow(int_type c) override;
        int sync() override;
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

    private:
        static constexpr unsigned int SIZE = 4096;
        bool drain();
        AR::Common::OutFile* file;
        char buffer[SIZE];
    };

    void writeInitializer(const KeyframeCreatorCommand_MapInitializer& command);
    void writeSelector(const KeyframeCreatorCommand_Selector& command);
    void closeFiles();

    bool enabled;
    AR::Common::String trackerFileName;
    AR::Common::String mapperFileName;
    FileBuffer trackerBuffer;
    FileBuffer mapperBuffer;
    FileBuffer textBuffer;
    std::ostream trackerStream;
    std::ostream mapperStream;
    std::ostream textStream;
    int64_t trackerFrameStart;
    int64_t mapperFrameStart;
    int32_t mapDumpCount;
    uint32_t lastMapRevision;
    bool writing;
    bool initializerWritten;
    bool selectorWritten;
};

}  // namespace SLAM

#endif

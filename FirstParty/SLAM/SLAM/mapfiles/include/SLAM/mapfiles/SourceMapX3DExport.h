// The source map as an X3D scene, for looking at a map as it grows: every
// exported map revision becomes one group under a common switch, and the whole
// scene (the history of the map) is written to one file after each revision.
// Keyframes are cones along the trajectory, with lines between successive
// keyframes and between the cameras of a stereo group; map points, ICP
// features, axes, a head-up text and the connectivity graph follow the
// configuration's X3D export group, which is read at every export.
#ifndef SLAM_SOURCEMAPX3DEXPORT_H
#define SLAM_SOURCEMAPX3DEXPORT_H

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/Pose.h"

#include "AR/Common/String.h"
#include "AR/Common/X3DWriter.h"
#include "AR/Math/SO3.h"

#include <cstdint>
#include <memory>

namespace SLAM {

class SourceKeyframeSet;
class SourceMap;
class SourceMapPointSet;

class SourceMapX3DExport {
public:
    typedef Config_Vesko::MapperSettings::X3DRevisionsExportSettings Settings;

    explicit SourceMapX3DExport(Config_Vesko& config);
    ~SourceMapX3DExport();
    SourceMapX3DExport(const SourceMapX3DExport&) = delete;
    SourceMapX3DExport& operator=(const SourceMapX3DExport&) = delete;

    // Adds a group for a revision above the last exported one and rewrites the
    // file (fileName, or the configured path when null); a revision at or below
    // the last one is ignored. Always true.
    bool exportMap(const SourceMap& map, uint32_t revision, const char* name);
    bool exportMap(const SourceMap& map, uint32_t revision, const char* name, const char* fileName);
    // The group of a revision, left open for the caller.
    AR::Common::X3DWriter::ScopedElement newGroupRevision(uint32_t revision);
    bool populate(const SourceMap& map, const char* name);
    bool write(const char* fileName);

    // Builders: each adds its nodes under the writer's current element.
    void addKeyframes(const SourceKeyframeSet& keyframes);
    void addKeyframesTrajectory(const SourceMap& map);
    void addKeyframesPath(const SourceMap& map);
    void addKeyframesPath(const SourceKeyframeSet& keyframes);
    void connectStereoKeyframePair(const SourceMap& map);
    void addAxes(const Pose& pose);
    void addMapPoints(const SourceMapPointSet& points);
    void addICPFeatures(const SourceKeyframeSet& keyframes);
    void addBillboards(uint32_t gbaRevision, const char* text);
    void addConnectivityGraph(const SourceKeyframeSet& keyframes, const SourceMap& map);

    uint32_t getLastExportedRevision() const { return lastExportedRevision; }
    AR::Common::X3DWriter& getWriter() { return writer; }

    // The rotation of a keyframe cone: the keyframe's rotation turned so the
    // cone's axis is the camera's viewing direction.
    static AR::Math::SO3<float> coneRotation(const AR::Math::SO3<float>& R);

private:
    void addCone(const Pose& cameraToWorld, const AR::Math::Vec3F& color, bool cone, float radius);

    const Settings& settings;
    AR::Common::X3DWriter writer;
    std::unique_ptr<AR::Common::X3DWriter::ScopedElement> switchElement;
    uint32_t lastExportedRevision;
    bool axesDefined;
};

}  // namespace SLAM

#endif

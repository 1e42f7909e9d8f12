// Test support: a source map of known geometry for the map-maintenance tasks
// that work on keyframe images (the observation finder, the densifier). The
// textured plane z = 2 m of SLAMSearchScene is seen by eight keyframes of known
// pose near the origin, looking along +z; the map points of a coarse grid on
// the plane are observed by every keyframe at their true projections. With a
// stereo secondary, the last keyframe is the secondary of keyframe 1, seen
// through a second camera of another focal length and principal point. A
// provider grants the tasks exclusive access to the map. Shared by the tests
// and the benchmarks.
#ifndef SLAM_MAPPER_TESTSUPPORT_DENSIFYSCENE_H
#define SLAM_MAPPER_TESTSUPPORT_DENSIFYSCENE_H

#include "SearchScene.h"

#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessCopyMaker.h"
#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessProvider.h"

#include "SLAM/common/Camera.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/Math/Vector.h"

#include <cstdint>
#include <vector>

namespace DensifyTest {

// Counts the map copies asked for.
class CopyCounter : public SLAM::Mapper::ExclusiveSourceMapAccessCopyMaker {
public:
    void updateMapCopy(const SLAM::SourceMap*) override { ++copies; }
    int copies = 0;
};

// Grants access to one map, as the mapper does (one caller at a time).
class MapAccess : public SLAM::Mapper::ExclusiveSourceMapAccessProvider {
public:
    explicit MapAccess(SLAM::SourceMap* sourceMap) : map(sourceMap) {}
    bool requestExclusiveSourceMapAccess(const SLAM::MapId& mapId,
                                         SLAM::Mapper::ExclusiveSourceMapAccessor* accessor) override;
    SLAM::SourceMap* map;
    CopyCounter copyMaker;
    int requests = 0;
};

class DensifyScene {
public:
    struct Options {
        int width = 320;
        int height = 240;
        float focal = 256.0f;
        bool stereoSecondary = true;
        // Columns and rows of the map-point grid.
        int gridColumns = 5;
        int gridRows = 4;
        uint32_t levels = 4;
        // Metres: about one texel per pixel at the plane's distance (z / f).
        float texelSize = 0.008f;
    };

    static constexpr uint32_t NUM_KEYFRAMES = 8;
    // The index of keyframe 1's stereo secondary (when there is one).
    static constexpr uint32_t SECONDARY = 7;

    // With an external map (without cameras, kept by its owner, such as a
    // mapper's) the scene builds into that map.
    explicit DensifyScene(const Options& options, SLAM::SourceMap* external = nullptr);
    DensifyScene(const DensifyScene&) = delete;
    DensifyScene& operator=(const DensifyScene&) = delete;

    // The true pixel of P in a keyframe, through its own camera.
    AR::Math::Vec2F project(const SLAM::SourceKeyframe* keyframe, const AR::Math::Vec3F& P) const;
    // The plane point seen through a pixel of a keyframe.
    AR::Math::Vec3F planePoint(const SLAM::SourceKeyframe* keyframe, const AR::Math::Vec2F& pixel) const;
    SLAM::SourceMap* map() { return scene.map; }
    SLAM::Config_Vesko& config() { return scene.config; }

    Options options;
    SlamSearchTest::SearchScene scene;
    // Keyframe i has unique id i.
    std::vector<SLAM::SourceKeyframe*> keyframes;
    std::vector<SLAM::SourceMapPoint*> points;
    // Null without a stereo secondary.
    SLAM::SourceKeyframe* secondary;
    MapAccess access;
};

}  // namespace DensifyTest

#endif

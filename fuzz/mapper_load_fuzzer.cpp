// A map file loaded through the mapper into a map that holds a map already, as a
// load command (MapCommandLoadMap) runs it, with the map's content kept or not:
// a load that is refused must leave the map exactly as it was (the same binary
// dump, the same generation); a load that succeeds must give a map that passes
// its integrity check.
//
// Input: a mode byte (bit 0: a binary map stream, else a text data file under a
// fixed XML header; bit 1: the content is kept, as a load with append on), then
// the file.
#include "AR/Common/ArrayView.h"
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "FuzzSupport.h"
#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/KPI.h"
#include "SLAM/Mapper/MapCommands/MapCommandLoadMap.h"
#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/mapfiles/SourceMapBinaryIO.h"
#include "SLAM/mapfiles/SourceMapIO.h"
#include "SLAM/mapfiles/SourceMapIOData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SLAMMap>\n  <Revision value=\"1\" />\n"
    "  <DataFile value=\"data.txt\" />\n</SLAMMap>";

SLAM::Camera pinhole() {
    SLAM::Camera camera;
    camera.set(SLAM::Camera::Vec2(640, 480), SLAM::Camera::Vec2(500, 500), SLAM::Camera::Vec2(320, 240),
               SLAM::Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    return camera;
}

// The map the inputs are loaded into: three keyframes, four points each seen
// from two of them, one anchor.
SLAM::SourceMapIOData baseline() {
    SLAM::SourceMapIOData data;
    data.revision = 5;
    data.scale = 1.0f;
    for (uint32_t k = 0; k < 3; ++k) {
        SLAM::SourceMapIOData::KeyframeCalibration calibration;
        calibration.keyframeIndex = k;
        calibration.camera = pinhole();
        data.calibrations.push_back(calibration);
        SLAM::SourceMapIOData::Keyframe keyframe;
        keyframe.index = k;
        keyframe.t = AR::Math::Vec3F(0.2f * float(k), 0.0f, 0.0f);
        keyframe.timeStamp = 1000000000ull * (k + 1);
        data.keyframes.push_back(keyframe);
    }
    for (uint32_t i = 0; i < 4; ++i) {
        SLAM::SourceMapIOData::MapPoint point;
        point.index = 2 * i + 1;
        point.pos = AR::Math::Vec3F(0.1f * float(i), 0.1f, 3.0f);
        point.isInlier = true;
        point.normalStatus = 1;
        point.oriHistAvg = AR::Math::Vec3F(0.0f, 0.0f, -1.0f);
        data.mapPoints.push_back(point);
        for (uint32_t k = i % 3; k < i % 3 + 2; ++k) {
            SLAM::SourceMapIOData::Observation observation;
            observation.mapIdx = point.index;
            observation.keyframeIdx = k % 3;
            observation.posPix = AR::Math::Vec2F(320.0f + 10.0f * float(i), 240.0f);
            observation.posCam = AR::Math::Vec2F(0.02f * float(i), 0.0f);
            observation.dirCam = AR::Math::Vec3F(0.0f, 0.0f, 1.0f);
            observation.inlier = k != 2;
            observation.invDepth = 0.3f;
            data.observations.push_back(observation);
        }
    }
    SLAM::SourceMapIOData::AnchorData anchor;
    anchor.id = 17;
    data.anchors.push_back(anchor);
    data.numMapPoints = data.mapPoints.size();
    data.numInlierMapPoints = data.mapPoints.size();
    data.numKeyframes = data.keyframes.size();
    return data;
}

struct Session {
    Session() {
        SLAM::ConfigDefault().set(config);
        // No asynchronous task thread: the commands run on the fuzzer's thread.
        config.Mapper.synchronousMode = true;
        mapper = new SLAM::Mapper::Mapper(nullptr, config, &kpi);
        map = mapper->getMapManager()->createSourceMap(nullptr);
        map->getCameras().push_back(pinhole());
        VkFuzz::writeScratchFile("map.xml", reinterpret_cast<const uint8_t*>(kHeader), sizeof(kHeader) - 1);
    }
    SLAM::Config_Vesko config;
    SLAM::KPI kpi;
    AR::Common::SmartPtr<SLAM::Mapper::Mapper> mapper;
    SLAM::SourceMap* map = nullptr;
    const SLAM::SourceMapIOData start = baseline();
};

Session& session() {
    static Session* s = new Session;
    return *s;
}

std::string dumpOf(const SLAM::SourceMap& map) {
    SLAM::SourceMapBinaryIO io;
    const unsigned int size = io.computeMapDumpSize(&map, true);
    std::vector<unsigned char> bytes(size);
    AR::Common::ArrayView<unsigned char> view(bytes.data(), size);
    io.writeMapDump(&map, view, true);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    session();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Session& s = session();
    // Every input meets the same map: the baseline, with no load pending. Anchors
    // outlive a map's content: the loads of earlier inputs added theirs.
    s.map->getLoadedKeyframeIds().clear();
    while (s.map->getAnchors().size() > 0) s.map->removeAnchor(s.map->getAnchors()[0]->getId());
    if (!SLAM::SourceMapBinaryIO::createSourceMapFromSourceMapIOData(s.start, pinhole(), *s.map)) __builtin_trap();

    const bool binary = (data[0] & 1) != 0;
    const bool append = (data[0] & 2) != 0;
    VkFuzz::writeScratchFile(binary ? "map.bin" : "data.txt", data + 1, size - 1);
    const std::string path = VkFuzz::scratchDir() + (binary ? "/map.bin" : "/map.xml");
    SLAM::ISourceMapIO::Ptr io;
    if (binary) {
        io = new SLAM::SourceMapBinaryIO();
    } else {
        io = new SLAM::SourceMapIO(s.config);
    }
    SLAM::Mapper::MapCommandLoadMap command(io, AR::Common::Path(path.c_str()), AR::Common::String("fuzz"), false,
                                            append, s.config);
    command.setMapId(s.map->getMapId());
    const std::string before = dumpOf(*s.map);
    const uint16_t generation = s.map->getMapId().generation;
    if (command.execute(s.mapper.get()) == 1) {
        if (!s.map->checkIntegrity()) __builtin_trap();
    } else if (dumpOf(*s.map) != before || s.map->getMapId().generation != generation) {
        // A refused load changed the map.
        __builtin_trap();
    }
    VkFuzz::quietVerboseLogger();
    return 0;
}

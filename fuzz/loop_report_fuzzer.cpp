// The loop report text file as the loop closer's debug entry reads it back:
// LoopCloserHelper::readReport from a file; a report that reads is written
// again (into a map without keyframes, so no bitmaps) and must read back with
// the same code, keyframe and correspondence ids.
#include "FuzzSupport.h"
#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/Mapper/LoopClosing/LoopCloserHelper.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/Path.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

SLAM::Config_Vesko& config() {
    static SLAM::Config_Vesko* record = [] {
        SLAM::Config_Vesko* c = new SLAM::Config_Vesko();
        SLAM::ConfigDefault().set(*c);
        return c;
    }();
    return *record;
}

// An empty map, made once: writeReport only reads it.
SLAM::SourceMap& emptyMap() {
    static SLAM::SourceMap* map = SLAM::SourceMap::create(config(), nullptr);
    return *map;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    emptyMap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    typedef SLAM::Mapper::LoopCloserHelper Helper;
    VkFuzz::writeScratchFile("report.txt", data, size);
    const std::string input = VkFuzz::scratchDir() + "/report.txt";
    Helper::Report report = Helper::Report();
    if (!Helper::readReport(AR::Common::Path(input.c_str()), report)) return 0;

    const std::string again = VkFuzz::scratchDir() + "/again.txt";
    Helper::Report back = Helper::Report();
    if (!Helper::writeReport(AR::Common::Path(again.c_str()), report, emptyMap()) ||
        !Helper::readReport(AR::Common::Path(again.c_str()), back))
        std::abort();
    if (back.status != report.status || back.keyframeId != report.keyframeId ||
        back.inliers.size() != report.inliers.size())
        std::abort();
    for (uint32_t i = 0; i < back.inliers.size(); ++i)
        if (back.inliers[i].object != report.inliers[i].object ||
            back.inliers[i].observation != report.inliers[i].observation)
            std::abort();
    return 0;
}

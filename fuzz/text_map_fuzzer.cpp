// The text map directory as the map reader takes it: a fixed XML header names
// the data file, which is the input, loaded into a fresh source map in the
// mode the input chooses (keyframe images named by the input are read from
// beside it, and refused when they name anything else).
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "FuzzSupport.h"
#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/mapfiles/SourceMapIO.h"

#include <cstdint>
#include <string>

namespace {

const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SLAMMap>\n  <Revision value=\"1\" />\n"
    "  <DataFile value=\"data.txt\" />\n</SLAMMap>";

SLAM::Config_Vesko& config() {
    static SLAM::Config_Vesko* record = [] {
        SLAM::Config_Vesko* c = new SLAM::Config_Vesko();
        SLAM::ConfigDefault().set(*c);
        return c;
    }();
    return *record;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    config();
    VkFuzz::writeScratchFile("map.xml", reinterpret_cast<const uint8_t*>(kHeader), sizeof(kHeader) - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VkFuzz::writeScratchFile("data.txt", data, size);
    const std::string header = VkFuzz::scratchDir() + "/map.xml";
    SLAM::SourceMap* map = SLAM::SourceMap::create(config(), nullptr);
    SLAM::SourceMapIO io(config());
    io.loadMap(AR::Common::Path(header.c_str()), AR::Common::String(), SLAM::Camera(), map);
    // A second load on the same map: mode 2 and the refusal of a pending list.
    io.loadMap(AR::Common::Path(header.c_str()), AR::Common::String(), SLAM::Camera(), map);
    SLAM::SourceMap::destroy(map);
    return 0;
}

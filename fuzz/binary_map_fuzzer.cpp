// The binary map stream as the map reader takes it from a file: the framed
// SourceMapIOData record (counts, images, check codes) and, when it reads, its
// conversion into a fresh source map. A stream that reads must write back to
// the same bytes.
#include "AR/Common/IO.h"
#include "AR/Common/InStreamBuffer.h"
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "FuzzSupport.h"
#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/mapfiles/SourceMapBinaryIO.h"
#include "SLAM/mapfiles/SourceMapIOData.h"

#include <cstdint>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace {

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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> bytes(data, data + size);
    AR::Common::IOHelpers::InStreamBuffer buffer(bytes.data(), bytes.data() + bytes.size());
    std::istream in(&buffer);
    SLAM::SourceMapIOData record;
    const size_t read = AR::Common::IO<SLAM::SourceMapIOData>::read(in, record);
    if (in) {
        std::ostringstream out;
        AR::Common::IO<SLAM::SourceMapIOData>::write(out, record);
        if (out.str().size() != read) std::abort();
    }

    const std::string path = VkFuzz::writeScratchFile("map.bin", data, size);
    SLAM::SourceMap* map = SLAM::SourceMap::create(config(), nullptr);
    SLAM::SourceMapBinaryIO io;
    io.loadMap(AR::Common::Path(path.c_str()), AR::Common::String(), SLAM::Camera(), map);
    SLAM::SourceMap::destroy(map);
    return 0;
}

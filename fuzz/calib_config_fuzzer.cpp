// The calibration tool's "VIOCalib" configuration: CalibConfig::init with its
// defaults, derived paths and checks, a copy of the record, and, for small grids,
// the target it describes with an empty detection of it.
#include "AR/Common/ConfigNode.h"
#include "FuzzSupport.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    AR::Common::ConfigNode root;
    if (!root.setFromXMLString(text.c_str())) return 0;

    VIOCalib::CalibConfig config;
    const bool ok = config.init(root);
    const VIOCalib::CalibConfig copy(config);
    (void)copy.Save.hasDefaultOmbc();

    // The grid's size is only range-reported (up to 999,999 dots a side): the
    // target is built here for grids that fit a fuzzing run.
    const int64_t dots = int64_t(config.DotPattern.dotsX) * int64_t(config.DotPattern.dotsY);
    if (ok && config.DotPattern.dotsX > 0 && config.DotPattern.dotsY > 0 && dots <= 4096) {
        const VIOCalib::DotPatternSpec spec(config.DotPattern);
        const VIOCalib::Detected2DCalibPattern detection(spec);
        for (VIOCalib::MatchIterator it = detection.begin(); !it.isEnd(); ++it) {
        }
    }
    VkFuzz::quietVerboseLogger();
    return 0;
}

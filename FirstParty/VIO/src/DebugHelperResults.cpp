// The text lines that read a tracker core's results record; they live with the
// cores, above the tracker interface.
#include "AR/Common/Logger.h"
#include "VIO/DebugHelper.h"
#include "VIO/Results.h"

namespace VIO {

void DebugHelper::logInputQuality(const Results& results, int64_t ts) {
    if (AR::Common::Logger::getInstance().getLevel() < AR::Common::Logger::LEVEL_INFO) return;
    if (!startLine("InputQuality: %lld, %.4f, %.4f", static_cast<long long>(ts),
                   double(results.trackingStatus.sensor_quality), double(results.trackingStatus.camera_quality)))
        return;
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

}  // namespace VIO

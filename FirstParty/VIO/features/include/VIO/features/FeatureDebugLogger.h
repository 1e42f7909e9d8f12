// Optional per-feature log files under "feature_logging/": one folder per
// feature with its "Feature.log", and every line also in the common folder.
// Feature logging is off in this build (SAVE_FEATURE_LOG_FILES() is false).
#ifndef VIO_FEATUREDEBUGLOGGER_H
#define VIO_FEATUREDEBUGLOGGER_H

#include "AR/Common/String.h"
#include "AR/Common/TimeStamp.h"

namespace VIO {

class FeatureBase;

class FeatureDebugLogger {
public:
    static constexpr bool SAVE_FEATURE_LOG_FILES() { return false; }

    // Removes the common folder with everything below it.
    static void initLoggingDir();
    static void initLoggingForFeature(FeatureBase& feature);
    static AR::Common::String getLogfilePath(const AR::Common::String& folder);
    static void logMessage(const FeatureBase& feature, const AR::Common::String& message,
                           const AR::Common::TimeStamp& timeStamp, bool withFeature);
    static void logMessage(const AR::Common::String& folder, const AR::Common::String& message,
                           const AR::Common::TimeStamp& timeStamp);
    // Appends one line to the folder's log file.
    static void logMessage_int(const AR::Common::String& folder, const AR::Common::String& message,
                               const AR::Common::TimeStamp& timeStamp);
    static void logNewInstate(const FeatureBase&) {}
    static void logNewOutstate(const FeatureBase&) {}
    static void logDetection(const FeatureBase&) {}
};

}  // namespace VIO

#endif

/*
 * Writes a text log for each feature and a common log that gathers the messages of all of them.
 * Both message forms write the same text twice, first to the feature's own folder and then to the
 * common folder with the feature's folder as prefix. Folders come from initLoggingForFeature,
 * which also stores the path in the feature.
 */
#include "VIO/features/FeatureDebugLogger.h"

#include "AR/Common/FileSystem.h"
#include "AR/Common/Logger.h"
#include "AR/Common/OutFile.h"
#include "AR/Common/Path.h"
#include "VIO/features/FeatureBase.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

namespace {

const char* const kLoggingDir = "feature_logging/";

}  // namespace

// Removes the whole log tree, so it belongs before the first initLoggingForFeature; called later,
// it would delete the folders of features already logging.
void FeatureDebugLogger::initLoggingDir() { remove_directory(AR::Common::String(kLoggingDir)); }

void FeatureDebugLogger::initLoggingForFeature(FeatureBase& feature) {
    AR::Common::String folder(kLoggingDir);
    folder.append("Feature");
    folder.append(toARString(feature.getId()));
    folder.append("/");
    // The parent folder is created first because the feature's folder lies inside it.
    AR::Common::FileSystem::createDirectory(AR::Common::Path(kLoggingDir));
    AR::Common::FileSystem::createDirectory(AR::Common::Path(folder));
    // The folder must be set before the first message, since logMessage takes the path from the
    // feature.
    feature.setDebugDirectory(folder);
    logMessage(feature, AR::Common::String("Init"), AR::Common::UNINIT_TIMESTAMP, true);
}

AR::Common::String FeatureDebugLogger::getLogfilePath(const AR::Common::String& folder) {
    AR::Common::String path(folder);
    path.append("/Feature.log");
    return path;
}

void FeatureDebugLogger::logMessage(const FeatureBase& feature, const AR::Common::String& message,
                                    const AR::Common::TimeStamp& timeStamp, bool withFeature) {
    AR::Common::String text(message);
    text.append("\n");
    if (withFeature) text.append(feature.toARString());
    // If the feature has no folder, this write ends with a logged error and the common log below
    // still receives the message.
    logMessage_int(feature.getDebugLogDir(), text, timeStamp);
    AR::Common::String common(feature.getDebugLogDir());
    common.append(": ");
    common.append(text);
    logMessage_int(AR::Common::String(kLoggingDir), common, timeStamp);
}

void FeatureDebugLogger::logMessage(const AR::Common::String& folder, const AR::Common::String& message,
                                    const AR::Common::TimeStamp& timeStamp) {
    logMessage_int(folder, message, timeStamp);
    AR::Common::String common(folder);
    common.append(": ");
    common.append(message);
    logMessage_int(AR::Common::String(kLoggingDir), common, timeStamp);
}

// Opens, appends and closes for each message, so no file stays open between calls. A failure to
// open is logged and the message dropped.
void FeatureDebugLogger::logMessage_int(const AR::Common::String& folder, const AR::Common::String& message,
                                        const AR::Common::TimeStamp& timeStamp) {
    // A feature without a folder has no log file; "/Feature.log" is not one.
    AR::Common::OutFile* file =
        folder.empty() ? nullptr
                       : AR::Common::FileSystem::getInstance()->openFileForWriting(
                             AR::Common::Path(getLogfilePath(folder)),
                             AR::Common::FILE_OPEN_APPEND | AR::Common::FILE_OPEN_CREATE);
    if (!file) {
        AR_LOG_ERROR("Error opening feature log file in: %s", folder.c_str());
        return;
    }
    AR::Common::String line;
    // UNINIT_TIMESTAMP means the message has no time, and the line then starts with the message
    // itself.
    if (timeStamp != AR::Common::UNINIT_TIMESTAMP) {
        line.append(toARString(timeStamp));
        line.append(": ");
    }
    line.append(message);
    line.append("\n");
    const int written = file->write(line);
    AR::Common::OutFile::destroy(file);
    AR_LOG_INFO("Log %s to %s size %d", message.c_str(), folder.c_str(), written);
}

}  // namespace VIO

// The "Vesko.Logging" node: the logger's level, flags and log file and the
// filter's entries.
#include "AR/Common/ConfigNode.h"
#include "AR/Common/LogFilter.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "AR/Common/StringTool.h"

namespace AR {
namespace Common {

namespace {

const char* const kLoggingNodePath = "Vesko.Logging";
const char* const kDefaultLevelKey = "defaultLevel";

}  // namespace

void Logger::initializeLogSettingsFromConfiguration(const ConfigNode& config) {
    const ConfigNode* logging = config.getDescendent(kLoggingNodePath);
    if (!logging) return;
    if (logging->doesAttributeExists(kDefaultLevelKey)) {
        setLevel(LogFilter::getLogLevelFromString(logging->getAttributeAsString(kDefaultLevelKey)));
    }
    static const struct {
        const char* key;
        uint32_t flag;
    } kFlagKeys[] = {{"timedate", FLAG_TIMEDATE},
                     {"function", FLAG_FUNCTION},
                     {"filename", FLAG_FILENAME},
                     {"console", FLAG_CONSOLE},
                     {"filter", FLAG_FILTER}};
    for (const auto& entry : kFlagKeys) {
        if (logging->doesAttributeExists(entry.key)) setFlag(entry.flag, logging->getAttributeAsBoolean(entry.key));
    }
    if (logging->doesAttributeExists("logfile")) {
        // Appended to, never emptied.
        setFile(Path(logging->getAttributeAsString("logfile"), Path::FILE_SYSTEM), true, false);
    }
    getLogFilter().initializeFromConfiguration(config);
}

void LogFilter::initializeFromConfiguration(const ConfigNode& config) {
    const ConfigNode* logging = config.getDescendent(kLoggingNodePath);
    if (!logging) return;
    if (logging->doesAttributeExists(kDefaultLevelKey)) {
        setFilterLevel(nullptr, getLogLevelFromString(logging->getAttributeAsString(kDefaultLevelKey)),
                       LOG_FILTER_REPLACE);
    }
    const ConfigNode::Children& entries = logging->getChildren();
    for (unsigned int i = 0; i < entries.size(); ++i) {
        const ConfigNode& entry = *entries[i];
        if (!StringTool::isStringIdentical(entry.getName(), String("LogLevel"))) continue;
        if (!entry.doesAttributeExists("name") || !entry.doesAttributeExists("level")) continue;
        setFilterLevel(entry.getAttributeAsString("name").c_str(),
                       getLogLevelFromString(entry.getAttributeAsString("level")), LOG_FILTER_IF_NEW);
    }
}

}  // namespace Common
}  // namespace AR

// Per-method log levels: a tree keyed by the "::"-parts of method names such as
// "AR::Common::Logger::setFlag". A name's level is that of the deepest node its
// parts reach from the root; the root's level holds for names that match nothing.
// No lock of its own: lookups run under the logger's mutex, changes at start-up.
#ifndef AR_COMMON_LOGFILTER_H
#define AR_COMMON_LOGFILTER_H

#include "AR/Common/LogFilterNode.h"
#include "AR/Common/String.h"
#include "AR/Common/StringPortion.h"

namespace AR {
namespace Common {

class ConfigNode;

class LogFilter : public LogFilterNode {
public:
    // How a level is applied to a node that already exists.
    enum LOG_FILTER_SET { LOG_FILTER_RAISE = 0, LOG_FILTER_LOWER = 1, LOG_FILTER_REPLACE = 2, LOG_FILTER_IF_NEW = 3 };

    // The parts of a name looked at by one lookup; longer names are cut.
    static const unsigned int kMaxParts = 16;

    LogFilter() {}

    // A null name sets the root's level, whatever the mode. Nodes created on the
    // way get the level whatever the mode.
    void setFilterLevel(const char* methodName, int newLevel, LOG_FILTER_SET mode);
    static void setFilterNodeLevel(LogFilterNode& node, int newLevel, LOG_FILTER_SET mode);
    // Removes the deepest node the name reaches and its childless ancestors.
    void removeFilterLevel(const char* methodName);

    // length 0 or less: up to the terminating NUL.
    int getLevel(const char* methodName, int length) const;
    bool allowed(const char* methodName, int lineLevel) const;
    bool allowed(const char* methodName, int length, int lineLevel) const;

    // Returns the number of parts written (at most capacity).
    static unsigned int splitUpMethodName(const char* methodName, StringPortion* parts, unsigned int capacity,
                                          int length);
    // "off", "error", "warning", "debug", "info", "verbose" in any letter case give
    // 0 to 5; anything else gives 0 after a WARNING line.
    static int getLogLevelFromString(const String& text);

    // Reads "defaultLevel" and the "LogLevel" entries of the "Vesko.Logging" node.
    // Defined with the logger's configuration (ARCommon, LoggingConfiguration.cpp).
    void initializeFromConfiguration(const ConfigNode& config);
};

}  // namespace Common
}  // namespace AR

#endif

// The configuration keys that both the logger and its filter read.
#ifndef AR_COMMON_SRC_LOGGINGKEYS_H
#define AR_COMMON_SRC_LOGGINGKEYS_H

namespace AR {
namespace Common {

const char* const kLoggingNodePath = "Vesko.Logging";
const char* const kDefaultLevelKey = "defaultLevel";

}  // namespace Common
}  // namespace AR

#endif

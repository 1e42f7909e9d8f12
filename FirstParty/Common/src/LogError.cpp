// Until the logger stands, an assertion report goes straight to the platform
// debug log in the logger's default line layout.
#include "AR/Common/LogError.h"

#include "kal.h"

namespace AR {
namespace Common {

void logError(const char* expression, const char* file, const char* function, const int line) {
    KAL_debug_v2(2, "Logger.cpp", 42, "AR ERROR: AR_ASSERT %s %s(%d) %.100s\n", expression ? expression : "",
                 file ? file : "", line, function ? function : "");
}

}  // namespace Common
}  // namespace AR

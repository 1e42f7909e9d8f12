// The integer scan of the configuration readers (key=value files and the XML
// tree): what "%d" accepts (leading white space, a sign, decimal digits; text
// after the digits is ignored), but a text without digits and a number outside
// the 32-bit range are refused, where "%d" would wrap them silently.
#ifndef AR_COMMON_SRC_INTEGERSCAN_H
#define AR_COMMON_SRC_INTEGERSCAN_H

#include <cstdint>

namespace AR {
namespace Common {

// On success value holds the number and end (when given) the first character
// after its digits; on failure neither is written.
bool scanInt32(const char* text, int32_t& value, const char** end = nullptr);

}  // namespace Common
}  // namespace AR

#endif

// The assertion report of the tracking library: a broken precondition writes one
// ERROR line and execution continues with what the code does next.
#ifndef AR_COMMON_LOGERROR_H
#define AR_COMMON_LOGERROR_H

namespace AR {
namespace Common {

void logError(const char* expression, const char* file, const char* function, const int line);

}  // namespace Common
}  // namespace AR

// Reports the expression text exactly as written at the call site.
#define AR_ASSERT(expr)                                                               \
    do {                                                                              \
        if (!(expr)) ::AR::Common::logError(#expr, __FILE__, __PRETTY_FUNCTION__, __LINE__); \
    } while (0)

#endif

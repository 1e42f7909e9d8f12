// Inside the platform layer: the one way a function reports its failure.
#ifndef AR_PL_ARREPORT_H
#define AR_PL_ARREPORT_H

#include <stdint.h>

namespace AR {
namespace PL {

// Stores the error value and writes the formatted message at level 1, tag "AR".
void reportError(uint32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes a formatted message at the given level without touching the error value.
void reportMessage(unsigned int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace PL
}  // namespace AR

#endif

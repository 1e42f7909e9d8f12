/*
 * Remembers the largest allocation reported so far and logs it when a new record is set or on
 * request.
 */
#include "AR/Common/Vector.h"

#include "AR/Common/Logger.h"

namespace AR {
namespace Common {

namespace {
// Diagnostics only: updated without a lock.
size_t g_maxAllocationBytes = 0;
size_t g_maxAllocationElements = 0;
const char* g_maxAllocationSource = "";
const char* const kLargestAllocation = "Largest allocation: %zu bytes (%zu elements) from %.100s";
}  // namespace

void logAllocation(size_t elements, size_t bytes, const char* source) {
    // An equal size is no new record, so the first source to reach it is kept.
    if (bytes <= g_maxAllocationBytes) return;
    g_maxAllocationBytes = bytes;
    g_maxAllocationElements = elements;
    // Only the pointer is stored, so source must stay valid for later printing.
    g_maxAllocationSource = source ? source : "";
    AR_LOG_DEBUG(kLargestAllocation, g_maxAllocationBytes, g_maxAllocationElements, g_maxAllocationSource);
}

void printMaxAllocation() {
    AR_LOG_DEBUG(kLargestAllocation, g_maxAllocationBytes, g_maxAllocationElements, g_maxAllocationSource);
}

}  // namespace Common
}  // namespace AR

/*
 * Measures sections of code through a platform timing handle and keeps the last finished duration
 * in microseconds.
 */
#include "AR/Common/Timing.h"

namespace AR {
namespace Common {

Timing::Timing() : handle_(arTimingCreate()), duration_(0) {}

// The copy gets its own handle, as each destructor destroys one; a section open in other is not
// carried over.
Timing::Timing(const Timing& other) : handle_(arTimingCreate()), duration_(other.duration_) {}

Timing& Timing::operator=(const Timing& other) {
    if (this != &other) duration_ = other.duration_;
    return *this;
}

Timing::~Timing() { arTimingDestroy(handle_); }

void Timing::reset() { duration_ = 0; }

void Timing::beginSection(bool resetDuration) {
    if (resetDuration) duration_ = 0;
    arTimingBeginSection(handle_);
}

void Timing::endSection() {
    uint64_t elapsed = 0;
    // Replaces the duration rather than adding to it; on failure the earlier value stays.
    if (arTimingEndSection(handle_, &elapsed) == 0) duration_ = elapsed;
}

uint64_t Timing::getDurationMicroSeconds(bool current) {
    if (!current) return duration_;
    uint64_t elapsed = 0;
    return arTimingGetElapsedTime(handle_, &elapsed) == 0 ? elapsed : 0;
}

float Timing::getDuration(bool current) {
    // 1500000 microseconds give 1.5 seconds.
    return static_cast<float>(static_cast<double>(getDurationMicroSeconds(current)) / 1e6);
}

float Timing::getDurationMilliseconds(bool current) {
    return static_cast<float>(static_cast<double>(getDurationMicroSeconds(current)) / 1000.0);
}

}  // namespace Common
}  // namespace AR

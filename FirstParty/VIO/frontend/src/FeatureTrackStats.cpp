/*
 * Turns the outcome of each patch match into a return code and keeps counts of those codes per
 * pyramid level, which can be merged and printed. A raw matcher score is first mapped to a code,
 * the code is counted in a level's record, and level records are added into longer-running totals.
 * The code counts are added atomically, while the other totals are plain additions. The text
 * output reads a record and changes nothing.
 */
#include "VIO/frontend/FeatureTrackStats.h"

#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "VIO/frontend/FeatureTracker.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

namespace {

// Indexed by the code's value, so the order must follow the enum. With a name too few, the last
// entries would be null pointers that the text functions then read.
const char* const kRetcodeNames[FeatureTrackStats::NUM_RETCODES] = {
    "NO_OBSERVATION",      "UNSTABLE_DISTORTION",   "OUT_OF_IMAGE",        "UNSTABLE_WARPING_MAT",
    "FAILED_GET_SEARCH_SCALE", "BAD_WARP_MAT",      "FAILED_WARPING",      "AMBIGUOUS",
    "LOW_NCC",             "POINT_OUT_OF_VIEW",     "BACKFACING_PATCH",    "FAILED_AT_HIGHER_LEVEL",
    "AREA_TOO_LARGE",      "CLIPPING",              "NO_GOOD_MATCH",       "HIGH_MEAN_RATIO",
    "HIGH_CONTRAST_RATIO", "LOW_PATCH_CONTRAST",    "LOW_IMAGE_CONTRAST",  "INVALID_METHOD",
    "INVALID_SEARCH_REGION", "BEX_ERROR",           "UNKNOWN_ERROR_CODE",  "KVE_MATCH_LOWSCORE",
    "KVE_MATCH_AMBIGUOUS", "KVE_EPIPOLARLINE_FAIL", "SUCCESS"};

// The matcher's results -1001 to -1010, in that order.
const FeatureTrackStats::TRACK_RETCODE kMatcherCodes[10] = {
    FeatureTrackStats::AREA_TOO_LARGE,      FeatureTrackStats::CLIPPING,
    FeatureTrackStats::NO_GOOD_MATCH,       FeatureTrackStats::HIGH_MEAN_RATIO,
    FeatureTrackStats::HIGH_CONTRAST_RATIO, FeatureTrackStats::LOW_PATCH_CONTRAST,
    FeatureTrackStats::LOW_IMAGE_CONTRAST,  FeatureTrackStats::INVALID_METHOD,
    FeatureTrackStats::INVALID_SEARCH_REGION, FeatureTrackStats::BEX_ERROR};

// Scores far outside any code are held to a range whose truncation fits.
int64_t truncated(double value) {
    // Converting a double beyond the range of int64_t is undefined, so the value is clamped first.
    // NaN passes both comparisons unchanged, which is why the caller replaces it beforehand.
    const double limit = 1e15;
    return int64_t(value < -limit ? -limit : (value > limit ? limit : value));
}

// whole must not be 0; callers test it first. 30 of 200 gives 15.
AR::Common::String percent(uint32_t part, uint32_t whole) {
    return toARString(double(float(part) * 100.0f / float(whole)));
}

// " (<share> percent) " of a count in the level's inputs, when there are any.
void appendShareOfInputs(AR::Common::String& text, uint32_t part, uint32_t inputs) {
    if (inputs == 0) return;
    text.append(" (");
    text.append(percent(part, inputs));
    text.append(" percent) ");
}

}  // namespace

void FeatureTrackStats::reset() {
    for (CorrespondencesInfo& info : corrsInfos) info.correspondences.clear();
    corrsInfos.clear();
    // -1 is no pyramid level, so it stands for no level tracked yet.
    lastSuccessfulTrackLevel = -1;
}

AR::Common::String FeatureTrackStats::trackRetCodeToString(TRACK_RETCODE code) {
    // The unsigned cast turns a negative code into a huge one, so a single comparison guards both
    // ends of the table.
    if (uint32_t(code) < NUM_RETCODES) return AR::Common::String(kRetcodeNames[code]);
    AR_ASSERT(0);
    return AR::Common::String("Unhandled enum value");
}

// Scores from -1001 to -1010 index the matcher table: -1003.7 truncates to -1003, entry 2,
// NO_GOOD_MATCH. Any other score is negated and reduced modulo 256, so -1 gives KVE_MATCH_LOWSCORE
// and -258 gives KVE_MATCH_AMBIGUOUS. NaN is treated as -1 and so counts as a low score.
FeatureTrackStats::TRACK_RETCODE FeatureTrackStats::patchMatchResultToTrackRetcode(float score) {
    const double s = std::isnan(score) ? -1.0 : double(score);
    const int64_t v = truncated(s);
    if (v >= -1010 && v <= -1001) return kMatcherCodes[-1001 - v];
    if (v == -1000) AR_LOG_ERROR("PatchMatch8x8 returned OK but 0 results");
    // The remainder of a negative number is negative or zero in C++; adding 256 and reducing again
    // brings it into 0..255. For -1000 the result is 232, which ends as UNKNOWN_ERROR_CODE.
    const int64_t w = ((truncated(-s) % 256) + 256) % 256;
    if (w == 1) return KVE_MATCH_LOWSCORE;
    if (w == 2) return KVE_MATCH_AMBIGUOUS;
    if (w == 3) return KVE_EPIPOLARLINE_FAIL;
    if (w == 0) AR_LOG_ERROR("KVE_MATCH_SUCCESS is not an error code");
    AR_LOG_ERROR("PatchMatch8x8 returned unknown error code %f", double(score));
    AR_ASSERT(0);
    return UNKNOWN_ERROR_CODE;
}

// ---- per-level counts ----

void FeatureTracker::STATS::reset() {
    numInliers = 0;
    numMatches = 0;
    numInputFeatures = 0;
    numTrackingAttempts = 0;
    for (uint32_t& c : retcodeCounts) c = 0;
}

FeatureTracker::STATS& FeatureTracker::STATS::operator+=(const STATS& other) {
    numInliers += other.numInliers;
    numMatches += other.numMatches;
    numInputFeatures += other.numInputFeatures;
    numTrackingAttempts += other.numTrackingAttempts;
    for (uint32_t k = 0; k < FeatureTrackStats::NUM_RETCODES; ++k) {
        // Relaxed order is enough because just the sum matters; no other memory is published
        // through these counters.
        __atomic_fetch_add(&retcodeCounts[k], other.retcodeCounts[k], __ATOMIC_RELAXED);
    }
    return *this;
}

void FeatureTracker::STATS::count(TRACK_RETCODE code) {
    if (uint32_t(code) >= FeatureTrackStats::NUM_RETCODES) {
        AR_ASSERT(0);
        return;
    }
    __atomic_fetch_add(&retcodeCounts[code], 1u, __ATOMIC_RELAXED);
}

AR::Common::String FeatureTracker::STATS::toARString() const {
    const uint32_t n = numInputFeatures;
    const uint32_t m = numTrackingAttempts;
    AR::Common::String text;
    text.reserve(400);
    text.append("numInputFeatures=");
    // The qualifier is needed: inside this member the plain name finds the member function, not
    // the free one.
    text.append(VIO::toARString(n));
    text.append(" num tracking attempts=");
    text.append(VIO::toARString(m));
    appendShareOfInputs(text, m, n);
    text.append("\n");
    // Printed only when it differs from the SUCCESS count, which the loop below prints anyway.
    if (numMatches != retcodeCounts[FeatureTrackStats::SUCCESS]) {
        text.append("numMatches=");
        text.append(VIO::toARString(numMatches));
        appendShareOfInputs(text, numMatches, n);
        text.append("\n");
    }
    if (numInliers != 0) {
        text.append("numInliers=");
        text.append(VIO::toARString(numInliers));
        text.append("\n");
    }
    for (uint32_t k = 0; k < FeatureTrackStats::NUM_RETCODES; ++k) {
        const uint32_t c = retcodeCounts[k];
        if (c == 0) continue;
        text.append(kRetcodeNames[k]);
        text.append(": ");
        text.append(VIO::toARString(c));
        // Each code gets two shares, of the inputs and of the attempts. With 200 inputs, 150
        // attempts and a count of 30 these are 15 and 20 percent.
        appendShareOfInputs(text, c, n);
        text.append(" of tracked feat: ");
        if (m != 0) {
            text.append(" ");
            text.append(percent(c, m));
            text.append(" percent ");
        }
        text.append("\n");
    }
    return text;
}

void FeatureTracker::StatsAllLevels::reset(int levels) {
    resize(levels < 0 ? 0u : uint32_t(levels));
    // Resizing can keep records that were there before, so each one is cleared explicitly.
    for (STATS& s : *this) s.reset();
}

// Adds level by level up to this object's size. If other has fewer levels, those it has are added
// and an error is logged; surplus levels of other are ignored.
FeatureTracker::StatsAllLevels& FeatureTracker::StatsAllLevels::operator+=(const StatsAllLevels& other) {
    for (uint32_t level = 0; level < size(); ++level) {
        if (level >= other.size()) {
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            break;
        }
        (*this)[level] += other[level];
    }
    return *this;
}

AR::Common::String FeatureTracker::StatsAllLevels::toARString(const AR::Common::String& name) const {
    AR::Common::String text;
    text.reserve(1500);
    for (uint32_t level = 0; level < size(); ++level) {
        text.append("=====\nLevel ");
        text.append(VIO::toARString(level));
        text.append(":");
        text.append(name);
        text.append("\n");
        text.append((*this)[level].toARString());
    }
    return text;
}

}  // namespace VIO

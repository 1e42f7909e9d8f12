/*
 * Keeps calibration values and their variances from one run so that a later run can start from
 * them. A record is filled from text or copied in by load, and applyParams then moves into the
 * sensor fusion parameters the quantities whose saved variances beat the configured ones. In the
 * other direction, updateParams takes values from the filter state, asks checkValid whether the
 * variances are good enough unless forced, and writes the record with a fresh checksum. Variances
 * carry the trust throughout: infinity stands for nothing known, and NaN fails the comparisons.
 * WarmStartParameters either owns its record or works on one supplied by the caller.
 */
#include "VIO/common/WarmStartParameters.h"

#include "AR/Common/ConfigFile.h"
#include "AR/Common/FileSystem.h"
#include "AR/Common/InFile.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/MemoryInFile.h"
#include "AR/Common/Path.h"
#include "VIO/common/InvRodrigues.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/State.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace VIO {

using AR::Common::ConfigFile;
using AR::Common::String;

namespace {

// As a saved variance, infinity never beats a configured one in applyParams, yet it lets any
// variance that isn't NaN pass the saved half of checkValid.
const float kInfinity = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Bytes covered by the checksum: everything before the checksum word.
const size_t kChecksummedBytes = offsetof(WarmStartParams, checksum);

// Version 0 makes updateParams start from a fresh record and makes load refuse. Version 1 is
// accepted without looking at the checksum, and version 2 only when the checksum matches.
const uint32_t kVersionUninitialised = 0;
const uint32_t kVersionUnchecked = 1;
const uint32_t kVersionChecksummed = 2;

// Error-state range of the optional calibration blocks.
const int MIN_STATE_SIZE = 15;
const int MAX_NAV_STATE_SIZE = 40;

void setAll(float* v, float value) { v[0] = v[1] = v[2] = value; }

// Used for log lines only; the record and the comparisons work with variances. An infinite
// variance stays infinite here.
double stdOf(float variance) { return std::sqrt(static_cast<double>(variance)); }

// The diagonal entry at index, NaN outside the vector so that a test with it fails.
float diagonalAt(const SFTypeVector& covDiag, int index) {
    if (index < 0 || static_cast<size_t>(index) >= covDiag.size()) return kNaN;
    return covDiag.getItem(static_cast<size_t>(index));
}

// Reports an optional block's index outside the navigation part of the state;
// false when its three (or one) entries are not in the diagonal at all.
bool checkBlockIndex(int index, int count, const SFTypeVector& covDiag) {
    AR_ASSERT(index>=MIN_STATE_SIZE && index <= MAX_NAV_STATE_SIZE);
    // The sign is tested before the cast. Otherwise -1 would become the largest size_t, adding 3
    // would wrap to 2, and the index would pass as valid.
    return index >= 0 && static_cast<size_t>(index) + static_cast<size_t>(count) <= covDiag.size();
}

// The larger of the saved variance and the floor; when one is NaN, the other.
float maxIgnoringNaN(float saved, float floor) {
    if (std::isnan(saved)) return floor;
    // Without this test, comparing saved with a NaN floor would be false and the NaN would be
    // returned.
    if (std::isnan(floor)) return saved;
    return saved > floor ? saved : floor;
}

// A quantity is taken over only when the configured variance is strictly
// greater than the saved one in every component (NaN never is).
bool savedBeatsConfigured(const float* saved, const float* configured, int count) {
    for (int i = 0; i < count; ++i) {
        // Written as a negated "greater than" so that NaN on either side returns false; testing
        // "less or equal" instead would let NaN through. Equal variances also return false.
        if (!(configured[i] > saved[i])) return false;
    }
    return true;
}

// Callers read or write neighbouring floats through this pointer, which relies on the vector
// holding its three items side by side.
float* items(AR::Math::Vec3F& v) { return &v.getItem(0); }

void copy3(float* dst, const float* src) { std::memcpy(dst, src, 3 * sizeof(float)); }

}  // namespace

// ---- the record ----

WarmStartParams::WarmStartParams() {
    // A new record counts as version 1, so load accepts it although its checksum is 0. Its values
    // are zero and its variances infinite, so applyParams takes nothing from it until real
    // variances are filled in.
    initialized = kVersionUnchecked;
    setAll(aBiasWs, 0.0f);
    setAll(wBiasWs, 0.0f);
    setAll(ombcWs, 0.0f);
    setAll(tbcWs, 0.0f);
    setAll(var0ABiasWs, kInfinity);
    setAll(var0WBiasWs, kInfinity);
    setAll(var0OmbcWs, kInfinity);
    setAll(var0TbcWs, kInfinity);
    deltaWs = 0.0f;
    setAll(kgWs, 0.0f);
    setAll(kaWs, 0.0f);
    setAll(ngWs, 0.0f);
    setAll(naWs, 0.0f);
    setAll(ombgWs, 0.0f);
    var0DeltaWs = kInfinity;
    setAll(var0KgWs, kInfinity);
    setAll(var0KaWs, kInfinity);
    setAll(var0NgWs, kInfinity);
    setAll(var0NaWs, kInfinity);
    setAll(var0OmbgWs, kInfinity);
    checksum = 0;
}

// Fills the tbc and ombc values from the configuration, but only when both vectors are zero; if
// one of them is set, both stay as they are. The variances are not touched, so with infinite ones
// applyParams still leaves the configured pair in force.
void WarmStartParams::tryInitTbcOmbc(const SensorFusionParameters* sfParams) {
    AR_ASSERT(sfParams);
    if (!sfParams) return;
    const float tbcSq = tbcWs[0] * tbcWs[0] + tbcWs[1] * tbcWs[1] + tbcWs[2] * tbcWs[2];
    const float ombcSq = ombcWs[0] * ombcWs[0] + ombcWs[1] * ombcWs[1] + ombcWs[2] * ombcWs[2];
    if (!(tbcSq == 0.0f && ombcSq == 0.0f)) return;
    AR_LOG_INFO("Tbc/Ombc uninitialized in warmstart: using values from device config if useWarmstart is enabled");
    for (size_t i = 0; i < 3; ++i) {
        ombcWs[i] = sfParams->Stateinit.ombc.getItem(i);
        tbcWs[i] = sfParams->Stateinit.tbc.getItem(i);
    }
}

void WarmStartParams::loadVec3DFromConfig(const ConfigFile& file, const char* key, float* dst) {
    // The reader may store leading numbers before it fails: read into a copy.
    AR::Math::Vec3F value(dst[0], dst[1], dst[2]);
    if (file.getValue(String(key), value)) copy3(dst, items(value));
}

// The text holds standard deviations and the record holds variances, so 0.1 is stored as 0.01.
// When the key can't be read, the variance becomes infinite rather than keeping its old value,
// which stops applyParams from using a value whose uncertainty was not given.
void WarmStartParams::loadVarVectorFromStd(const ConfigFile& file, const char* key, float* dst) {
    AR::Math::Vec3F std(0.0f, 0.0f, 0.0f);
    if (!file.getValue(String(key), std)) {
        setAll(dst, kInfinity);
        return;
    }
    for (size_t i = 0; i < 3; ++i) dst[i] = std.getItem(i) * std.getItem(i);
}

// Value keys that are missing leave the record's values alone, while every variance is
// overwritten, with infinity if need be. The version and the checksum are not touched: a
// default-constructed record stays at version 1, which load accepts without a checksum.
void WarmStartParams::readTextKeys(const ConfigFile& file) {
    loadVec3DFromConfig(file, "wBias", wBiasWs);
    loadVec3DFromConfig(file, "aBias", aBiasWs);
    // Like every other value key, a missing or unparsable delta keeps the value held.
    float delta = deltaWs;
    if (file.getValue(String("delta"), delta)) deltaWs = delta;
    loadVec3DFromConfig(file, "kgWs", kgWs);
    loadVec3DFromConfig(file, "kaWs", kaWs);
    loadVec3DFromConfig(file, "ngWs", ngWs);
    loadVec3DFromConfig(file, "naWs", naWs);
    loadVec3DFromConfig(file, "ombgWs", ombgWs);
    loadVec3DFromConfig(file, "ombcWs", ombcWs);
    loadVec3DFromConfig(file, "tbcWs", tbcWs);
    // A std0delta of 0.02 becomes a variance of 0.0004.
    float stdDelta = 0.0f;
    var0DeltaWs = file.getValue(String("std0delta"), stdDelta) ? stdDelta * stdDelta : kInfinity;
    loadVarVectorFromStd(file, "std0aBias", var0ABiasWs);
    loadVarVectorFromStd(file, "std0wBias", var0WBiasWs);
    loadVarVectorFromStd(file, "std0KgWs", var0KgWs);
    loadVarVectorFromStd(file, "std0KaWs", var0KaWs);
    loadVarVectorFromStd(file, "std0NgWs", var0NgWs);
    loadVarVectorFromStd(file, "std0NaWs", var0NaWs);
    loadVarVectorFromStd(file, "std0OmbgWs", var0OmbgWs);
    loadVarVectorFromStd(file, "std0OmbcWs", var0OmbcWs);
    loadVarVectorFromStd(file, "std0TbcWs", var0TbcWs);
}

// On failure the record is unchanged, because readTextKeys runs only once the whole file has been
// read.
bool WarmStartParams::loadFromTextFile(const String& path) {
    AR_LOG_INFO("Trying to open warm start file: %s", path.c_str());
    AR::Common::InFile* file = AR::Common::FileSystem::getInstance()->openFileForReading(AR::Common::Path(path), 0, 0);
    if (file == nullptr) {
        AR_LOG_WARNING("Failed opening warm start file '%s'", path.c_str());
        return false;
    }
    ConfigFile config('=');
    const bool read = config.read(file, 0);
    // Destroyed before the result is tested, so the failure path releases the file too.
    AR::Common::InFile::destroy(file);
    if (!read) {
        AR_LOG_ERROR("Failed reading warm start file '%s'", path.c_str());
        return false;
    }
    AR_LOG_INFO("Opened warm start file: %s", path.c_str());
    readTextKeys(config);
    return true;
}

bool WarmStartParams::loadFromTextBuffer(const void* text, size_t length) {
    if (text == nullptr && length > 0) return false;
    // Memory files hold 32-bit sizes.
    if (length > 0xFFFFFFFFu) return false;
    AR::Common::MemoryInFile file;
    // The size was checked above because this cast would drop the high bits: 0x100000001 would
    // turn into 1. A length of zero adds nothing, so a null pointer with zero length goes on to
    // read an empty file.
    if (length > 0 && !file.addData(text, static_cast<unsigned int>(length))) return false;
    ConfigFile config('=');
    if (!config.read(&file, 0)) return false;
    readTextKeys(config);
    return true;
}

// ---- the holder ----

WarmStartParameters::WarmStartParameters() : params(new WarmStartParams()), ownsParams(true) {}

// Works directly on the caller's record and never deletes it, so that record must outlive this
// holder and any copies of it. Changes made by load or updateParams show up in the caller's
// record.
WarmStartParameters::WarmStartParameters(WarmStartParams* wrapped) : params(wrapped), ownsParams(false) {}

WarmStartParameters::~WarmStartParameters() {
    if (ownsParams) delete params;
}

// Copying an owner duplicates its record, so the two change independently. Copying a wrapper
// copies just the pointer, and both then write to the same record.
WarmStartParameters::WarmStartParameters(const WarmStartParameters& other)
    : params(other.ownsParams ? new WarmStartParams(*other.params) : other.params), ownsParams(other.ownsParams) {}

WarmStartParameters& WarmStartParameters::operator=(const WarmStartParameters& other) {
    if (this == &other) return *this;
    // When both sides own their records, the content is copied in place, so this holder's record
    // keeps its address.
    if (ownsParams && other.ownsParams) {
        *params = *other.params;
        return *this;
    }
    // Allocated before the old record is deleted: if new throws, this holder still has a valid
    // record. A wrapper assigned from an owner becomes an owner itself, and the record it wrapped
    // is left unwritten.
    WarmStartParams* replacement = other.ownsParams ? new WarmStartParams(*other.params) : other.params;
    if (ownsParams) delete params;
    params = replacement;
    ownsParams = other.ownsParams;
    return *this;
}

// Adds up the bytes ahead of the checksum word, so bytes 1, 2 and 255 give 258. Leaving out the
// word itself lets the sum be stored in the record without changing the result. Any later write to
// the covered bytes needs a new sum.
uint32_t WarmStartParameters::generate_checksum(const WarmStartParams& record) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    uint32_t sum = 0;
    for (size_t i = 0; i < kChecksummedBytes; ++i) sum += bytes[i];
    return sum;
}

// Checks src completely before copying, so a refused record leaves the current one as it was. A
// null src or a missing own record also returns false.
bool WarmStartParameters::load(const WarmStartParams* src, const SensorFusionParameters* sfParams) {
    AR_ASSERT(src);
    if (!src || !params) return false;
    const uint32_t version = src->initialized;
    const uint32_t computed = generate_checksum(*src);
    const bool accepted =
        version == kVersionUnchecked || (version == kVersionChecksummed && computed == src->checksum);
    if (!accepted) {
        // This message also appears for a version that is neither 1 nor 2, even when the two sums
        // agree.
        AR_LOG_ERROR("checksum failed: %u != %u", src->checksum, computed);
        return false;
    }
    AR_LOG_INFO("Warmstart params accepted: version %d", static_cast<int>(version));
    std::memcpy(params, src, sizeof(WarmStartParams));
    // Has to follow the copy, which would otherwise overwrite the tbc and ombc values filled in
    // from the configuration.
    params->tryInitTbcOmbc(sfParams);
    return true;
}

bool WarmStartParameters::saveToFile(const AR::Common::Path& path) const {
    (void)path;
    return false;
}

bool WarmStartParameters::lessThanOrInRange(const SensorFusionParameters& sfParams, float value, float reference) const {
    // With an epsilon of 5 percent and a reference of 0.02 the limit is 0.021, so 0.0205 passes
    // and 0.022 does not. The margin lets a save go ahead when a variance is slightly worse than
    // the reference.
    const double factor = 1.0 + static_cast<double>(sfParams.Warmstart.percentEpsilonForSave) / 100.0;
    // A NaN on either side compares false.
    return factor * static_cast<double>(reference) >= static_cast<double>(value);
}

// Accepts the state only if every tested variance is within the margin of both the last saved
// variance and the configured one; the first failure is logged and ends the check. The biases are
// always tested, the other quantities only when their estimation is switched on. The record is
// dereferenced at once, so params must not be null; updateParams tests that before calling.
bool WarmStartParameters::checkValid(const SensorFusionParameters& sfParams, const WarmStartFilterValues& state,
                                     const SFTypeVector& covDiag) const {
    const WarmStartParams& r = *params;
    const SensorFusionParameters::AutoCalParams& autocal = sfParams.Autocal;
    const SensorFusionParameters::InitialuncertaintyParams& initial = sfParams.Initialuncertainty;
    const SensorFusionParameters::WarmStart& warm = sfParams.Warmstart;
    // Both limits must hold. With no margin, a saved variance of 0.01 and a configured one of
    // 0.04, a new variance of 0.02 is refused because it is worse than the saved one.
    auto within = [&](float v, float saved, float configured) {
        return lessThanOrInRange(sfParams, v, saved) && lessThanOrInRange(sfParams, v, configured);
    };

    // The gyro-side entries 0 to 2 of the diagonal belong to wBias; updateParams reads the same
    // places when it stores the variances.
    for (int i = 0; i < 3; ++i) {
        const float v = diagonalAt(covDiag, i);
        if (!within(v, r.var0WBiasWs[i], warm.wbias.getItem(i))) {
            AR_LOG_INFO(
                "Warmstart Validity Check: wBias(%d) %.12f has variance %.12f, which is not less than the previous "
                "variance of %.12f (init) or %.12f (last warmstart save)",
                i, state.wBias.getItem(i), v, warm.wbias.getItem(i), r.var0WBiasWs[i]);
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        // The aBias entries sit at 6 to 8; a diagonal too short to hold them yields NaN, which
        // fails the test.
        const float v = diagonalAt(covDiag, 6 + i);
        if (!within(v, r.var0ABiasWs[i], warm.abias.getItem(i))) {
            AR_LOG_INFO(
                "Warmstart Validity Check: aBias(%d) %.12f has variance %.12f, which is not less than the previous "
                "variance of %.12f (init) or %.12f (last warmstart save)",
                i, state.aBias.getItem(i), v, warm.abias.getItem(i), r.var0ABiasWs[i]);
            return false;
        }
    }
    if (autocal.estimateDelta) {
        // An index outside the diagonal becomes NaN, so an estimated delta without a variance
        // blocks the save instead of being passed over.
        const float v = checkBlockIndex(state.idxDelta, 1, covDiag) ? diagonalAt(covDiag, state.idxDelta) : kNaN;
        if (!within(v, r.var0DeltaWs, warm.delta)) {
            AR_LOG_INFO("Warmstart Validity Check: Invalid Delta %.12f! Checked against %.12f, %.12f", v,
                        r.var0DeltaWs, warm.delta);
            return false;
        }
    }

    // The seven optional three-component blocks share one test; only the message differs.
    enum Block { KG, KA, NG, NA, OMBG, OMBC, TBC };
    // saved points into the record and configured refers to sfParams. Both stay alive for the
    // whole call, so nothing is copied.
    struct Quantity {
        Block block;
        bool estimated;
        int index;
        const float* saved;
        const AR::Math::Vec3F& configured;
    };
    // These blocks are compared with the Initialuncertainty variances, unlike the biases and
    // delta, which use the limits in Warmstart. A new block needs an entry here, a message in the
    // switch and an entry in updateParams.
    const Quantity quantities[] = {
        {KG, autocal.estimateKg, state.idxKg, r.var0KgWs, initial.Kg},
        {KA, autocal.estimateKa, state.idxKa, r.var0KaWs, initial.Ka},
        {NG, autocal.estimateNg, state.idxNg, r.var0NgWs, initial.Ng},
        {NA, autocal.estimateNa, state.idxNa, r.var0NaWs, initial.Na},
        {OMBG, autocal.estimateOmbg, state.idxOmbg, r.var0OmbgWs, initial.Ombg},
        {OMBC, autocal.estimateOmbc, state.idxOmbc, r.var0OmbcWs, initial.Ombc},
        {TBC, autocal.estimateTbc, state.idxTbc, r.var0TbcWs, initial.Tbc},
    };
    for (const Quantity& q : quantities) {
        if (!q.estimated) continue;
        const bool indexed = checkBlockIndex(q.index, 3, covDiag);
        for (int i = 0; i < 3; ++i) {
            const float v = indexed ? diagonalAt(covDiag, q.index + i) : kNaN;
            const double saved = q.saved[i];
            const double configured = q.configured.getItem(static_cast<size_t>(i));
            // Only a component that fails gets past this line, so the switch just picks the
            // message before the check returns false.
            if (within(v, q.saved[i], q.configured.getItem(static_cast<size_t>(i)))) continue;
            switch (q.block) {
                case KG:
                    AR_LOG_INFO("Warmstart Validity Check: Invalid Kg(%d) %.12f! Checked against %.12f, %.12f.", i, v,
                                saved, configured);
                    break;
                case KA:
                    AR_LOG_INFO("Warmstart Validity Check: Invalid Ka(%d) %.12f! Checked against %.12f, %.12f.", i, v,
                                saved, configured);
                    break;
                case NG:
                    AR_LOG_INFO("Warmstart Validity Check: Invalid Ng(%d) %.12f! Checked against %.12f, %.12f", i, v,
                                saved, configured);
                    break;
                case NA:
                    AR_LOG_INFO("Warmstart Validity Check: Invalid Na(%d) %.12f! Checked against %.12f, %.12f", i, v,
                                saved, configured);
                    break;
                case OMBG:
                    AR_LOG_INFO("Warmstart Validity Check: Invalid Ombg(%d) %.12f! Checked against %.12f, %.12f,", i,
                                v, saved, configured);
                    break;
                case OMBC:
                    AR_LOG_INFO("Warmstart Validity Check: Invalid Ombc(%d) %.12f! Checked against %.12f, %.12f. ", i,
                                v, saved, configured);
                    break;
                case TBC:
                    AR_LOG_INFO("Warmstart Validity Check: Invalid Tbc(%d) %.12f! norm(%.12f) Checked against %.12f, %.12f.",
                                i, v, static_cast<double>(AR::Math::length(state.Tbc)), saved, configured);
                    break;
            }
            return false;
        }
    }
    AR_LOG_INFO("Autocal parameters converged, warmstart ok to save.");
    return true;
}

// Decides on each quantity separately, so one call may reuse wBias and leave Tbc as configured. A
// quantity is taken over with all its components or not at all. The values go to Stateinit and the
// variances replace those in Initialuncertainty. Calling again with the same record and floors
// leaves the same result.
void WarmStartParameters::applyParams(SensorFusionParameters* sfParams) const {
    AR_LOG_DEBUG("Initialise state from loaded warmstart");
    if (!sfParams || !params) return;
    const WarmStartParams& r = *params;
    SensorFusionParameters::StateinitParams& init = sfParams->Stateinit;
    SensorFusionParameters::InitialuncertaintyParams& var0 = sfParams->Initialuncertainty;
    const SensorFusionParameters::WarmStart& floors = sfParams->Warmstart;

    // wBias, aBias, kg and ka: saved values, variances floored by the warm-start
    // ones. The two lines of each quantity are passed in as they stand.
    auto takeOverFloored = [](const char* savedLine, const char* adjustedLine, const float* values,
                              const float* variances, AR::Math::Vec3F& value, AR::Math::Vec3F& variance,
                              const AR::Math::Vec3F& floor) {
        AR_LOG_INFO(savedLine, double(values[0]), double(values[1]), double(values[2]), stdOf(variances[0]),
                    stdOf(variances[1]), stdOf(variances[2]));
        for (size_t i = 0; i < 3; ++i) {
            value.getItem(i) = values[i];
            // With a saved variance of 0.0001 and a floor of 0.0004, the filter starts at 0.0004,
            // so a very confident record can't make it start with less uncertainty than the floor.
            variance.getItem(i) = maxIgnoringNaN(variances[i], floor.getItem(i));
        }
        AR_LOG_INFO(adjustedLine, double(value.getItem(0)), double(value.getItem(1)), double(value.getItem(2)),
                    stdOf(variance.getItem(0)), stdOf(variance.getItem(1)), stdOf(variance.getItem(2)));
    };
    // ng, na, Ombg, Ombc and Tbc: saved values and variances as they are.
    auto takeOver = [](const char* line, const float* values, const float* variances, AR::Math::Vec3F& value,
                       AR::Math::Vec3F& variance) {
        AR_LOG_INFO(line, double(values[0]), double(values[1]), double(values[2]), stdOf(variances[0]),
                    stdOf(variances[1]), stdOf(variances[2]));
        for (size_t i = 0; i < 3; ++i) {
            value.getItem(i) = values[i];
            variance.getItem(i) = variances[i];
        }
    };

    // The comparison reads var0 before takeOverFloored overwrites it with the adjusted variance;
    // the other quantities follow the same order.
    if (savedBeatsConfigured(r.var0WBiasWs, items(var0.wbias), 3))
        takeOverFloored("Reusing wBias, %.6lf %.6lf %.6lf, std (saved): %.10lf %.10lf %.10lf",
                        "Reusing wBias, %.6lf %.6lf %.6lf, std (adjst): %.10lf %.10lf %.10lf", r.wBiasWs,
                        r.var0WBiasWs, init.wBias, var0.wbias, floors.wbias);
    if (savedBeatsConfigured(r.var0ABiasWs, items(var0.abias), 3))
        takeOverFloored("Reusing aBias, %.6lf %.6lf %.6lf, std (saved): %.10lf %.10lf %.10lf",
                        "Reusing aBias, %.6lf %.6lf %.6lf, std (adjst): %.10lf %.10lf %.10lf", r.aBiasWs,
                        r.var0ABiasWs, init.aBias, var0.abias, floors.abias);
    // Delta is a single float, so its address and a count of 1 let it share the three-component
    // test.
    if (savedBeatsConfigured(&r.var0DeltaWs, &var0.Delta, 1)) {
        AR_LOG_INFO("Reusing delta, %.6lf, std (saved): %.10lf", double(r.deltaWs), stdOf(r.var0DeltaWs));
        init.delta = r.deltaWs;
        var0.Delta = maxIgnoringNaN(r.var0DeltaWs, floors.delta);
        AR_LOG_INFO("Reusing delta, %.6lf, std (adjst): %.10lf", double(init.delta), stdOf(var0.Delta));
    }
    if (savedBeatsConfigured(r.var0KgWs, items(var0.Kg), 3))
        takeOverFloored("Reusing kg,    %.6lf %.6lf %.6lf, std (saved): %.10lf %.10lf %.10lf",
                        "Reusing kg,    %.6lf %.6lf %.6lf, std (adjst): %.10lf %.10lf %.10lf", r.kgWs, r.var0KgWs,
                        init.kg, var0.Kg, floors.Kg);
    if (savedBeatsConfigured(r.var0KaWs, items(var0.Ka), 3))
        takeOverFloored("Reusing ka,    %.6lf %.6lf %.6lf, std (saved): %.10lf %.10lf %.10lf",
                        "Reusing ka,    %.6lf %.6lf %.6lf, std (adjst): %.10lf %.10lf %.10lf", r.kaWs, r.var0KaWs,
                        init.ka, var0.Ka, floors.Ka);
    // From here on no floor applies: the saved variance becomes the initial one unchanged, however
    // small it is.
    if (savedBeatsConfigured(r.var0NgWs, items(var0.Ng), 3))
        takeOver("Reusing ng,    %.6lf %.6lf %.6lf, std: %.10lf %.10lf %.10lf", r.ngWs, r.var0NgWs, init.ng, var0.Ng);
    if (savedBeatsConfigured(r.var0NaWs, items(var0.Na), 3))
        takeOver("Reusing na,    %.6lf %.6lf %.6lf, std: %.10lf %.10lf %.10lf", r.naWs, r.var0NaWs, init.na, var0.Na);
    if (savedBeatsConfigured(r.var0OmbgWs, items(var0.Ombg), 3))
        takeOver("Reusing Ombg,  %.6lf %.6lf %.6lf, std: %.10lf %.10lf %.10lf", r.ombgWs, r.var0OmbgWs, init.ombg,
                 var0.Ombg);
    if (savedBeatsConfigured(r.var0OmbcWs, items(var0.Ombc), 3))
        takeOver("Reusing Ombc,  %.6lf %.6lf %.6lf, std: %.10lf %.10lf %.10lf", r.ombcWs, r.var0OmbcWs, init.ombc,
                 var0.Ombc);
    if (savedBeatsConfigured(r.var0TbcWs, items(var0.Tbc), 3))
        takeOver("Reusing Tbc,   %.6lf %.6lf %.6lf, std: %.10lf %.10lf %.10lf", r.tbcWs, r.var0TbcWs, init.tbc,
                 var0.Tbc);
}

// Overwrites three values and variances of the record, logging the old pair before each write. The
// pointers lead into the record, so the method changes it despite being const. A position outside
// the diagonal stores NaN, and applyParams then declines that quantity.
void WarmStartParameters::updateOneParam(const char* name, const V3& value, float* recordValues,
                                         float* recordVariances, int index, const SFTypeVector& covDiag) const {
    for (int i = 0; i < 3; ++i) {
        AR_LOG_INFO("Prev Warmstart %s %f, previous std %f", name, double(recordValues[i]), stdOf(recordVariances[i]));
        recordValues[i] = value.getItem(static_cast<size_t>(i));
        recordVariances[i] = diagonalAt(covDiag, index + i);
        AR_LOG_INFO("Updated %s        %f, current std  %f", name, double(recordValues[i]), stdOf(recordVariances[i]));
    }
}

// Gathers the values and diagonal positions that checking and saving need, so that the logic
// behind both State overloads works on plain values. The positions of the optional blocks come
// from the state's offsets and are not fixed as those of the biases are.
WarmStartFilterValues WarmStartFilterValues::fromState(const State& state) {
    const State::NavigationStates& s = state.getNavStates();
    const EKFOffsets& o = state.getOffsets();
    WarmStartFilterValues v;
    v.wBias = s.wBias;
    v.aBias = s.aBias;
    v.delta = s.delta;
    v.Kg = s.Kg;
    v.Ka = s.Ka;
    v.Ng = s.Ng;
    v.Na = s.Na;
    v.Ombg = s.Ombg;
    v.Ombc = s.Ombc;
    v.Tbc = s.Tbc;
    v.idxDelta = o.idxDelta;
    v.idxKg = o.idxKg;
    v.idxKa = o.idxKa;
    v.idxNg = o.idxNg;
    v.idxNa = o.idxNa;
    v.idxOmbg = o.idxOmbg;
    v.idxOmbc = o.idxOmbc;
    v.idxTbc = o.idxTbc;
    return v;
}

bool WarmStartParameters::checkValid(const SensorFusionParameters& sfParams, const State& state,
                                     const SFTypeVector& covDiag) const {
    return checkValid(sfParams, WarmStartFilterValues::fromState(state), covDiag);
}

bool WarmStartParameters::updateParams(const SensorFusionParameters& sfParams, const State& state,
                                       const SFTypeVector& covDiag, bool force) {
    return updateParams(sfParams, WarmStartFilterValues::fromState(state), covDiag, force);
}

bool WarmStartParameters::updateParams(const SensorFusionParameters& sfParams, const WarmStartFilterValues& state,
                                       const SFTypeVector& covDiag) {
    return updateParams(sfParams, state, covDiag, false);
}

// Returns true only when the record was rewritten. Without a record it returns false and counts
// nothing; a failed check returns false and raises noImprovementCount. With force set, checkValid
// is skipped, so worse variances may replace better ones.
bool WarmStartParameters::updateParams(const SensorFusionParameters& sfParams, const WarmStartFilterValues& state,
                                       const SFTypeVector& covDiag, bool force) {
    WarmstartStats& stats = WarmstartStats::instance();
    if (!params) return false;
    WarmStartParams& r = *params;
    if (r.initialized == kVersionUninitialised) {
        AR_LOG_INFO("WarmStartParameters not Initialized");
        // The fresh record has infinite variances, so the check below is in effect against the
        // configured limits alone. The reset remains even if that check then refuses the state.
        r = WarmStartParams();
    }
    if (!force && !checkValid(sfParams, state, covDiag)) {
        ++stats.noImprovementCount;
        return false;
    }
    const SensorFusionParameters::AutoCalParams& autocal = sfParams.Autocal;
    updateOneParam("wBias", state.wBias, r.wBiasWs, r.var0WBiasWs, 0, covDiag);
    updateOneParam("aBias", state.aBias, r.aBiasWs, r.var0ABiasWs, 6, covDiag);

    AR_LOG_INFO("input delta %f, previous var %f", double(r.deltaWs), double(r.var0DeltaWs));
    r.deltaWs = state.delta;
    if (!autocal.estimateDelta) {
        // A delta that isn't estimated is stored with variance 0, so applyParams reuses it
        // whenever the configured variance is positive, then raises the variance to the floor.
        r.var0DeltaWs = 0.0f;
    } else if (checkBlockIndex(state.idxDelta, 1, covDiag)) {
        r.var0DeltaWs = diagonalAt(covDiag, state.idxDelta);
    }
    AR_LOG_INFO("updated delta %f, current var %f", double(r.deltaWs), double(r.var0DeltaWs));

    struct Block {
        bool estimated;
        const char* name;
        // Held by value because the ombg and ombc entries are built from temporaries, whereas
        // values and variances point into the record so that updateOneParam writes there.
        V3 value;
        float* values;
        float* variances;
        int index;
    };
    // invRodrigues turns the rotation matrices of Ombg and Ombc into three-component rotation
    // vectors, the form the record keeps. It runs only for an estimated block; the zero vector
    // used otherwise never reaches the record, because the loop skips that block.
    const Block blocks[] = {
        {autocal.estimateKg, "kg", state.Kg, r.kgWs, r.var0KgWs, state.idxKg},
        {autocal.estimateKa, "ka", state.Ka, r.kaWs, r.var0KaWs, state.idxKa},
        {autocal.estimateNg, "ng", state.Ng, r.ngWs, r.var0NgWs, state.idxNg},
        {autocal.estimateNa, "na", state.Na, r.naWs, r.var0NaWs, state.idxNa},
        {autocal.estimateOmbg, "ombg", autocal.estimateOmbg ? invRodrigues(state.Ombg) : V3(0, 0, 0), r.ombgWs,
         r.var0OmbgWs, state.idxOmbg},
        {autocal.estimateOmbc, "ombc", autocal.estimateOmbc ? invRodrigues(state.Ombc) : V3(0, 0, 0), r.ombcWs,
         r.var0OmbcWs, state.idxOmbc},
        {autocal.estimateTbc, "tbc", state.Tbc, r.tbcWs, r.var0TbcWs, state.idxTbc},
    };
    // Blocks that aren't estimated keep their old values and variances. An index outside the
    // diagonal can get this far only on a forced save, since checkValid refuses it otherwise.
    for (const Block& b : blocks) {
        // A block outside the diagonal keeps what the record held.
        if (b.estimated && checkBlockIndex(b.index, 3, covDiag))
            updateOneParam(b.name, b.value, b.values, b.variances, b.index, covDiag);
    }

    // Version 2 makes load compare the checksum, so the sum is taken last, after all values,
    // variances and the version are final. A field written ahead of the checksum word after this
    // would make load refuse the record.
    r.initialized = kVersionChecksummed;
    r.checksum = generate_checksum(r);
    ++stats.savedCount;
    return true;
}

// ---- process-wide counters ----

WarmstartStats& WarmstartStats::instance() {
    // Created on the first call, which updateParams makes before its null test, so even an attempt
    // without a record leads to the summary line.
    static WarmstartStats stats;
    return stats;
}

// Runs at normal program exit, as the object is a function-local static, and prints the totals
// over all holders in the process.
WarmstartStats::~WarmstartStats() {
    std::printf("Warmstart state saved %d times, no improvement on saved state %d times\n", savedCount,
                noImprovementCount);
}

}  // namespace VIO

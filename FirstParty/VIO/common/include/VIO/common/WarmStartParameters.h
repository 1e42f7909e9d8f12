// The warm start: the IMU and camera-IMU calibration the filter learnt in one
// run, carried into the next as one fixed 232-byte record (the first 232 bytes
// of the host's 2148-byte warm-start block), and the holder that loads, tests,
// applies and updates such a record.
//
// Variance words hold variances; a log line that says "std" prints the square
// root.
#ifndef VIO_WARMSTARTPARAMETERS_H
#define VIO_WARMSTARTPARAMETERS_H

#include "AR/Common/String.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "VIO/common/SensorFusionTypes.h"

#include <cstddef>
#include <cstdint>

namespace AR {
namespace Common {
class ConfigFile;
class Path;
}  // namespace Common
}  // namespace AR

namespace VIO {

class SensorFusionParameters;
class State;


// 58 little-endian words; every value word is a float.
struct WarmStartParams {
    // Record version: 1 unchecked, 2 checksummed, 0 never initialised.
    uint32_t initialized;
    float aBiasWs[3];
    float wBiasWs[3];
    float ombcWs[3];  // rotation vector
    float tbcWs[3];
    float var0ABiasWs[3];
    float var0WBiasWs[3];
    float var0OmbcWs[3];
    float var0TbcWs[3];
    float deltaWs;
    float kgWs[3];
    float kaWs[3];
    float ngWs[3];
    float naWs[3];
    float ombgWs[3];  // rotation vector
    float var0DeltaWs;
    float var0KgWs[3];
    float var0KaWs[3];
    float var0NgWs[3];
    float var0NaWs[3];
    float var0OmbgWs[3];
    // Unsigned byte sum of bytes 0 to 227; meaningful in version 2 only.
    uint32_t checksum;

    // Version 1, zero values, infinite variances (nothing learnt); checksum 0.
    WarmStartParams();

    // Takes "SFConfig.Stateinit.ombc" and "SFConfig.Stateinit.tbc" over when
    // both ombcWs and tbcWs are exactly zero.
    void tryInitTbcOmbc(const SensorFusionParameters* sfParams);
    // Reads a key=value warm-start text file into the record; version and
    // checksum stay. False only when the file cannot be opened or read.
    bool loadFromTextFile(const AR::Common::String& path);
    // The same over text already in memory (a text of any bytes).
    bool loadFromTextBuffer(const void* text, size_t length);

    // Three numbers into dst, or dst unchanged.
    static void loadVec3DFromConfig(const AR::Common::ConfigFile& file, const char* key, float* dst);
    // Three standard deviations into dst as variances, or +inf into all three.
    static void loadVarVectorFromStd(const AR::Common::ConfigFile& file, const char* key, float* dst);

private:
    void readTextKeys(const AR::Common::ConfigFile& file);
};

static_assert(sizeof(WarmStartParams) == 232, "the warm-start record is 232 bytes");
static_assert(offsetof(WarmStartParams, aBiasWs) == 4, "aBiasWs at 4");
static_assert(offsetof(WarmStartParams, var0ABiasWs) == 52, "var0ABiasWs at 52");
static_assert(offsetof(WarmStartParams, var0TbcWs) == 88, "var0TbcWs at 88");
static_assert(offsetof(WarmStartParams, deltaWs) == 100, "deltaWs at 100");
static_assert(offsetof(WarmStartParams, ombgWs) == 152, "ombgWs at 152");
static_assert(offsetof(WarmStartParams, var0DeltaWs) == 164, "var0DeltaWs at 164");
static_assert(offsetof(WarmStartParams, var0OmbgWs) == 216, "var0OmbgWs at 216");
static_assert(offsetof(WarmStartParams, checksum) == 228, "checksum at 228");

// What the warm start reads of the filter: the calibration values of the
// navigation state and the error-state index of every optional block (-1 while
// the block is not estimated). The filter state fills it; the covariance
// diagonal travels beside it.
struct WarmStartFilterValues {
    V3 wBias{0.0f, 0.0f, 0.0f};
    V3 aBias{0.0f, 0.0f, 0.0f};
    float delta = 0.0f;
    V3 Kg{0.0f, 0.0f, 0.0f};
    V3 Ka{0.0f, 0.0f, 0.0f};
    V3 Ng{0.0f, 0.0f, 0.0f};
    V3 Na{0.0f, 0.0f, 0.0f};
    M3x3 Ombg{AR::Math::IdentityMatrix(3)};
    M3x3 Ombc{AR::Math::IdentityMatrix(3)};
    V3 Tbc{0.0f, 0.0f, 0.0f};
    int idxDelta = -1;
    int idxKg = -1;
    int idxKa = -1;
    int idxNg = -1;
    int idxNa = -1;
    int idxOmbg = -1;
    int idxOmbc = -1;
    int idxTbc = -1;

    // The calibration values of the state's navigation states and the state's
    // block indices.
    static WarmStartFilterValues fromState(const State& state);
};

// Holds one record: its own (allocated and freed here) or somebody else's
// (the host's block, a debug-data field), which it must not outlive.
class WarmStartParameters {
public:
    WarmStartParameters();
    explicit WarmStartParameters(WarmStartParams* wrapped);
    ~WarmStartParameters();
    // An owning holder copies the record; a wrapping one wraps the same record.
    WarmStartParameters(const WarmStartParameters& other);
    WarmStartParameters& operator=(const WarmStartParameters& other);

    WarmStartParams* getParams() { return params; }
    const WarmStartParams* getParams() const { return params; }

    // Version 1, or version 2 with a matching checksum, is copied in whole and
    // then given the configured extrinsics when it has none.
    bool load(const WarmStartParams* src, const SensorFusionParameters* sfParams);
    static uint32_t generate_checksum(const WarmStartParams& record);
    // No file is written.
    bool saveToFile(const AR::Common::Path& path) const;

    // True when every estimated quantity's variance is within the tolerance of
    // both the record's and the configured variance.
    bool checkValid(const SensorFusionParameters& params, const WarmStartFilterValues& state,
                    const SFTypeVector& covDiag) const;
    bool checkValid(const SensorFusionParameters& params, const State& state, const SFTypeVector& covDiag) const;
    // Takes over, into the state-initialisation values and initial
    // uncertainties, every quantity whose saved variance beats the configured one.
    void applyParams(SensorFusionParameters* params) const;
    // Writes the filter's values and variances and stamps version 2; unless
    // forced, only after checkValid.
    bool updateParams(const SensorFusionParameters& params, const WarmStartFilterValues& state,
                      const SFTypeVector& covDiag, bool force);
    bool updateParams(const SensorFusionParameters& params, const WarmStartFilterValues& state,
                      const SFTypeVector& covDiag);
    bool updateParams(const SensorFusionParameters& params, const State& state, const SFTypeVector& covDiag,
                      bool force);
    void updateOneParam(const char* name, const V3& value, float* recordValues, float* recordVariances, int index,
                        const SFTypeVector& covDiag) const;
    // (1 + p/100) * reference >= value in double precision; false for NaN.
    bool lessThanOrInRange(const SensorFusionParameters& params, float value, float reference) const;

private:
    WarmStartParams* params;
    bool ownsParams;
};

// Counts of warm-start updates over the process; the line is printed at exit.
class WarmstartStats {
public:
    // Made on first use (thread-safe), destroyed at process exit.
    static WarmstartStats& instance();
    ~WarmstartStats();

    int savedCount = 0;
    int noImprovementCount = 0;

private:
    WarmstartStats() = default;
};

}  // namespace VIO

#endif

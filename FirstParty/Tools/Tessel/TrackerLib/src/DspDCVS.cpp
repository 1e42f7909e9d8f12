/*
 * Holds a DSP clock and vector-unit vote for as long as the tracker needs it. initDCVS reads the
 * settings and, if they are enabled, sends the requests; deinitDCVS takes them back. The voted
 * flag links the two, so a withdrawal without an earlier vote does nothing. Both sides pass this
 * as the power context, so the same object has to place and withdraw the vote.
 */
#include "VIO/TrackerLib/DspDCVS.h"

#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/Logger.h"
#include "AR/Common/String.h"
#include "kal.h"

namespace VIO {

namespace {

// Builds both directions of the vote: placing participates with a latency of 100, withdrawing
// clears participation and sets the latency field to its maximum. Target, minimum and maximum get
// the same corner, which leaves no range to move in.
KAL_power_request_t dcvsRequest(bool place, uint8_t option, uint8_t corner) {
    KAL_power_request_t request{};
    request.type = KAL_POWER_SET_DCVS_V2;
    request.u.dcvs_v2.participation = place ? 1 : 0;
    request.u.dcvs_v2.option = option;
    request.u.dcvs_v2.set_latency = 1;
    request.u.dcvs_v2.latency = place ? 100u : 0xffffffffu;
    request.u.dcvs_v2.set_params = 1;
    request.u.dcvs_v2.target_corner = corner;
    request.u.dcvs_v2.min_corner = corner;
    request.u.dcvs_v2.max_corner = corner;
    return request;
}

KAL_power_request_t vectorUnitRequest(bool on) {
    KAL_power_request_t request{};
    request.type = KAL_POWER_SET_VECTOR_UNIT;
    request.u.vector_unit.power_up = on ? 1 : 0;
    return request;
}

}  // namespace

// A missing node is no error and keeps the defaults; only a failed read or a bad value gives
// false.
bool DspDCVS::DspClocksConfig::init(const AR::Common::ConfigNode& config) {
    const AR::Common::ConfigNode* node = config.getChild(AR::Common::String("DspClocksCfg"));
    if (!node) return true;
    using namespace AR::Common::ConfigKeyTable;
    typedef ConfigKey<DspClocksConfig, NoTemporaries> Row;
#define FIELD(member) AR_CONFIG_FIELD(DspClocksConfig, NoTemporaries, member)
    // The record's initialisers are the defaults.
    static constexpr Row kKeys[] = {
        keyOnly(1, "enabled", FIELD(enabled)),
        keyOnly(2, "dcvs_policy", FIELD(dcvsPolicy)),
        keyOnly(3, "force_dcvs_voltage_corner", FIELD(forceDcvsVoltageCorner)),
    };
#undef FIELD
    static_assert(inReadOrder(kKeys), "the keys stand in read order, numbered without gaps");
    NoTemporaries none;
    if (!read(*node, rows(kKeys), *this, none)) return false;
    // Ranges are checked only when the feature is on, so a disabled node may hold any numbers. The
    // unsigned casts also catch negatives: -1 becomes 4294967295, above both limits.
    if (enabled) {
        if (static_cast<uint32_t>(dcvsPolicy) > 2u) {
            AR_LOG_ERROR("Invalid DspClocksCfg setting - DspClocksCfg.dcvs_policy(%d)", dcvsPolicy);
            return false;
        }
        if (static_cast<uint32_t>(forceDcvsVoltageCorner) > 6u) {
            AR_LOG_ERROR("Invalid DspClocksCfg setting - DspClocksCfg.force_dcvs_voltage_corner(%d)",
                         forceDcvsVoltageCorner);
            return false;
        }
    }
    return true;
}

bool DspDCVS::initDCVS(const AR::Common::ConfigNode& config) {
    DspClocksConfig settings;
    if (!settings.init(config)) return false;
    if (!settings.enabled) return true;
    // Set before the requests go out, so deinitDCVS will withdraw them. Disabled settings return
    // earlier and leave it unchanged.
    voted = true;
    KAL_power_request_t reset{};
    reset.type = KAL_POWER_SET_DCVS_V2;
    KAL_power_set(nullptr, &reset);
    const uint8_t corner = static_cast<uint8_t>(settings.forceDcvsVoltageCorner);
    const KAL_power_request_t vote = dcvsRequest(true, static_cast<uint8_t>(settings.dcvsPolicy), corner);
    KAL_power_set(this, &vote);
    AR_LOG_DEBUG("KAL_power_set  type: KAL_power_set_DCVS_v2  target_corner: %d", static_cast<int>(corner));
    const KAL_power_request_t power = vectorUnitRequest(true);
    KAL_power_set(this, &power);
    return true;
}

void DspDCVS::deinitDCVS() {
    if (!voted) return;
    const KAL_power_request_t withdraw = dcvsRequest(false, 0, 0);
    KAL_power_set(this, &withdraw);
    AR_LOG_DEBUG("KAL_power_set  type: KAL_power_set_DCVS_v2  target_corner: %d", 0);
    const KAL_power_request_t power = vectorUnitRequest(false);
    KAL_power_set(this, &power);
    // Cleared last, which makes a second call a no-op.
    voted = false;
}

}  // namespace VIO

#include "SLAM/config/ConfigDefault.h"

#include "AR/Common/Logger.h"
#include "SLAM/config/keytable/ConfigKeyTable.h"
#include "SLAM/config/Config_Vesko.h"

namespace SLAM {

namespace {

// Stereo observations in the local bundle adjustment need the mapper's stereo
// mode. The built-in defaults always take this road (a mono mapper), so it is
// news, not a warning.
void applyStereoRule(Config_Vesko& cfg) {
    bool& useStereo = cfg.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.useStereoObservations;
    if (!useStereo || cfg.Mapper.Stereo.enabled) return;
    AR_LOG_INFO("!!! Mapper stereo mode is disabled - following options are overridden");
    AR_LOG_INFO("- Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.useStereoObservations %d -> %d",
                useStereo, 0);
    useStereo = false;
}

}  // namespace

bool ConfigDefault::set(Config_Vesko& cfg) {
    AR_LOG_INFO("SLAM::ConfigDefault::set()");
    AR::Common::ConfigKeyTable::assignDefaults(ConfigKeyTable::configKeys(), cfg);
    applyStereoRule(cfg);
    return true;
}

}  // namespace SLAM

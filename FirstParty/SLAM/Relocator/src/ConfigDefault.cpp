/*
 * Fills a configuration with the built-in values of the shared key table and has no failing path.
 */
#include "Relocator/ConfigDefault.h"

#include "AR/Common/Logger.h"
#include "ConfigKeyTable.h"
#include "Relocator/Config_Vesko.h"

namespace Relocator {

bool ConfigDefault::set(Config_Vesko& cfg) {
    AR_LOG_INFO("Relocator::ConfigDefault::set()");
    AR::Common::ConfigKeyTable::assignDefaults(ConfigKeyTable::configKeys(), cfg);
    return true;
}

}  // namespace Relocator

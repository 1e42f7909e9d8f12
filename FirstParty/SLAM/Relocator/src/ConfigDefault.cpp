#include "Relocator/ConfigDefault.h"

#include "AR/Common/Logger.h"
#include "ConfigKeyTable.h"
#include "Relocator/Config_Vesko.h"

namespace Relocator {

bool ConfigDefault::set(Config_Vesko& cfg) {
    AR_LOG_INFO("Relocator::ConfigDefault::set()");
    for (const ConfigKeyTable::ConfigKey& row : ConfigKeyTable::configKeys()) ConfigKeyTable::assignDefault(row, cfg);
    return true;
}

}  // namespace Relocator

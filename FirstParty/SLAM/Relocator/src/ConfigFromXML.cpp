/*
 * Fills a configuration from an XML tree that is either loaded here and owned, or lent by the
 * caller. The set step reads through node, while ownedNode is what gets deleted, so a source must
 * be chosen before set can succeed.
 */
#include "Relocator/ConfigFromXML.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "ConfigKeyTable.h"
#include "Relocator/Config_Vesko.h"

namespace Relocator {

using AR::Common::ConfigNode;

ConfigFromXML::ConfigFromXML() : node(nullptr), ownedNode(nullptr) {}

ConfigFromXML::~ConfigFromXML() { delete ownedNode; }

// The caller keeps ownership and must keep the tree alive until the last set.
void ConfigFromXML::setExternalConfigNode(const ConfigNode* externalNode) {
    delete ownedNode;
    ownedNode = nullptr;
    node = externalNode;
}

bool ConfigFromXML::read(const AR::Common::Path& path) {
    // The old tree goes first, so a failed read leaves no source.
    delete ownedNode;
    ownedNode = nullptr;
    node = nullptr;
    const AR::Common::String fullPath = path.getFull();
    ConfigNode* loaded = new ConfigNode();
    if (!loaded->setFromXMLFile(fullPath.c_str())) {
        delete loaded;
        AR_LOG_ERROR("Failure reading SLAM Relocator configuration file %s", fullPath.c_str());
        return false;
    }
    ownedNode = loaded;
    node = loaded;
    return true;
}

bool ConfigFromXML::set(Config_Vesko& cfg) {
    if (!node) {
        AR_LOG_ERROR("Config node is null");
        return false;
    }
    if (!AR::Common::hasNoRepeatedElement(*node, "Vesko.Relocator")) return false;
    ConfigKeyTable::Temporaries temporaries;
    return AR::Common::ConfigKeyTable::read(*node, ConfigKeyTable::configKeys(), cfg, temporaries);
}

}  // namespace Relocator

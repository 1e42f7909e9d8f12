#include "Relocator/ConfigFromXML.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/ParseResult.h"
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "ConfigKeyTable.h"
#include "Relocator/Config_Vesko.h"

namespace Relocator {

namespace {

using AR::Common::ConfigNode;
using AR::Common::ParseResult;
using namespace ConfigKeyTable;

template <class T>
ParseResult readInto(const ConfigNode& node, const ConfigKey& row, void* at) {
    return node.ifExistsGetDescendentAttribute(AR::Common::String(row.key), *static_cast<T*>(at), row.help);
}

// The mode is read as a name that starts as SCENE, so an absent key sets SCENE
// too; a name that is neither keeps the code.
ParseResult readMode(const ConfigNode& node, const ConfigKey& row, Config_Vesko& cfg) {
    AR::Common::String name(MODE_START_NAME);
    const ParseResult result = node.ifExistsGetDescendentAttribute(AR::Common::String(row.key), name, row.help);
    if (result == ParseResult::ParseError) return result;
    const uint8_t code = modeCode(name);
    if (code != 0) *static_cast<uint8_t*>(row.at(cfg)) = code;
    return result;
}

ParseResult readKey(const ConfigNode& node, const ConfigKey& row, Config_Vesko& cfg) {
    void* at = row.at(cfg);
    switch (row.kind) {
        case Kind::Bool:
            return readInto<bool>(node, row, at);
        case Kind::Int:
            return readInto<int32_t>(node, row, at);
        case Kind::Unsigned:
            return readInto<uint32_t>(node, row, at);
        case Kind::Float:
            return readInto<float>(node, row, at);
        case Kind::Text:
            return readInto<AR::Common::String>(node, row, at);
        case Kind::ModeCode:
            return readMode(node, row, cfg);
    }
    return ParseResult::NotFound;
}

}  // namespace

ConfigFromXML::ConfigFromXML() : node(nullptr), ownedNode(nullptr) {}

ConfigFromXML::~ConfigFromXML() { delete ownedNode; }

void ConfigFromXML::setExternalConfigNode(const ConfigNode* externalNode) {
    delete ownedNode;
    ownedNode = nullptr;
    node = externalNode;
}

bool ConfigFromXML::read(const AR::Common::Path& path) {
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
    for (const ConfigKey& row : configKeys()) {
        if (row.number == 0) continue;
        const ParseResult result = readKey(*node, row, cfg);
        if (result == ParseResult::ParseError) return false;
        if (row.handling == Handling::CopyToKeylessThresholds && result == ParseResult::Parsed) {
            int32_t* thresholds = cfg.KeypointDetector.fastThreshold;
            thresholds[0] = thresholds[2];
            thresholds[1] = thresholds[2];
        }
    }
    return true;
}

}  // namespace Relocator

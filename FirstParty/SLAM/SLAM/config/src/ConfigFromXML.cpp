#include "SLAM/ConfigFromXML.h"

#include "AR/Common/ConfigKeyReader.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/ParseResult.h"
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "AR/Common/StringTool.h"
#include "ConfigKeyTable.h"
#include "SLAM/Config_Vesko.h"

namespace SLAM {

namespace {

using AR::Common::ConfigKeyReader;
using AR::Common::ConfigNode;
using AR::Common::Logger;
using AR::Common::ParseResult;
using namespace ConfigKeyTable;

// Every key read is logged at DEBUG by the typed getters; the reader raises the
// logger to INFO so that those lines are written whatever level was configured,
// and puts the level back on every return.
class LoggerRaisedToInfo {
public:
    LoggerRaisedToInfo() : saved(Logger::getInstance().getLevel()) {
        Logger::getInstance().setLevel(Logger::LEVEL_INFO);
    }
    ~LoggerRaisedToInfo() { Logger::getInstance().setLevel(saved); }
    LoggerRaisedToInfo(const LoggerRaisedToInfo&) = delete;
    LoggerRaisedToInfo& operator=(const LoggerRaisedToInfo&) = delete;

private:
    int saved;
};

template <class T>
ParseResult readInto(const ConfigKeyReader& node, const ConfigKey& row, void* at) {
    return node.read(row.key, *static_cast<T*>(at), row.help);
}

ParseResult readValue(const ConfigKeyReader& node, const ConfigKey& row, void* at) {
    switch (row.field.kind) {
        case Kind::Bool:
            return readInto<bool>(node, row, at);
        case Kind::Int:
            return readInto<int32_t>(node, row, at);
        case Kind::Unsigned:
            return readInto<uint32_t>(node, row, at);
        case Kind::Float:
            return readInto<float>(node, row, at);
        case Kind::String:
            return readInto<AR::Common::String>(node, row, at);
        case Kind::Path:
            return readInto<AR::Common::Path>(node, row, at);
        case Kind::Vec2:
            return readInto<AR::Math::Vec2F>(node, row, at);
        case Kind::Vec3:
            return readInto<AR::Math::Vec3F>(node, row, at);
        case Kind::Vec4:
            return readInto<AR::Math::Vec4F>(node, row, at);
        case Kind::Vec6:
            return readInto<AR::Math::Vec6F>(node, row, at);
        case Kind::Vec8:
            return readInto<AR::Math::Vec8F>(node, row, at);
        case Kind::Int64:
        case Kind::Byte:
            break;
    }
    // No key is of these kinds.
    AR_ASSERT(false && "readable kind");
    return ParseResult::NotFound;
}

bool isDue(Condition condition, ParseResult previous) {
    switch (condition) {
        case Condition::Always:
            return true;
        case Condition::AfterRead:
            return previous == ParseResult::Parsed;
        case Condition::AfterAbsent:
            return previous != ParseResult::Parsed;
    }
    return true;
}

bool isSameName(const char* a, const char* b, NameCase nameCase) {
    return nameCase == NameCase::Exact ? AR::Common::StringTool::isStringIdentical(a, b)
                                       : AR::Common::StringTool::isStringIdenticalIgnoreCase(a, b);
}

void writeCode(const Reading& r, const Field& codeField, uint32_t code) {
    void* at = codeField.at(r.cfg, r.temporaries);
    switch (codeField.kind) {
        case Kind::Byte:
            *static_cast<uint8_t*>(at) = static_cast<uint8_t>(code);
            break;
        case Kind::Unsigned:
            *static_cast<uint32_t*>(at) = code;
            break;
        case Kind::Bool:
            *static_cast<bool*>(at) = code != 0;
            break;
        default:
            AR_ASSERT(false && "code field");
            break;
    }
}

// Turns the name in the text temporary into its code; false when the key
// refuses the name.
bool applyName(const ConfigKey& row, const Reading& r) {
    const Enumeration& names = *row.enumeration;
    if (names.applied == NameApplied::WhenRead && !r.wasRead()) return true;
    const char* name = r.temporaries.text.c_str();
    for (uint32_t i = 0; i < names.count; ++i) {
        if (isSameName(name, names.names[i].name, names.nameCase)) {
            writeCode(r, names.code, names.names[i].code);
            return true;
        }
    }
    if (names.unknown == UnknownName::KeepsCode) return true;
    AR_LOG_ERROR("Configuration: %s: \"%s\" is not an accepted name", row.key, name);
    return false;
}

}  // namespace

ConfigFromXML::ConfigFromXML() : node(nullptr), ownedNode(nullptr) {}

ConfigFromXML::~ConfigFromXML() { delete ownedNode; }

void ConfigFromXML::setExternalConfigNode(const AR::Common::ConfigNode* external) { node = external; }

bool ConfigFromXML::read(const AR::Common::Path& path) {
    // The tree in use is released only once the new one has loaded, so a
    // failed read never leaves the reader pointing at a freed tree.
    ConfigNode* loaded = new ConfigNode();
    if (!loaded->setFromXMLFile(path.getFull().c_str())) {
        delete loaded;
        AR_LOG_ERROR("Failure reading SLAM configuration %s", path.getFull().c_str());
        return false;
    }
    delete ownedNode;
    ownedNode = loaded;
    node = ownedNode;
    return true;
}

bool ConfigFromXML::set(Config_Vesko& cfg) {
    AR_ASSERT(node);
    if (!node) return false;
    const LoggerRaisedToInfo raised;
    const ConfigKeyReader keys(*node);
    Temporaries temporaries;
    ParseResult previous = ParseResult::NotFound;
    for (const ConfigKey& row : configKeys()) {
        if (row.number == 0) continue;
        if (!isDue(row.condition, previous)) {
            previous = ParseResult::NotFound;
            continue;
        }
        void* at = row.field.at(cfg, temporaries);
        if (row.field.target == Target::Temporary) assign(row, at);
        ParseResult result = readValue(keys, row, at);
        if (result == ParseResult::ParseError) {
            if (row.failsOnParseError) return false;
            result = ParseResult::NotFound;
        }
        const Reading reading{cfg, temporaries, row.field, at, result};
        if (row.enumeration && !applyName(row, reading)) return false;
        if (row.handling) row.handling(reading);
        previous = result;
    }
    flagNondeterminism(cfg);
    return true;
}

void ConfigFromXML::flagNondeterminism(const Config_Vesko& cfg) const {
    const Config_Vesko::MapperSettings& mapper = cfg.Mapper;
    const Config_Vesko::MapperSettings::SynchronousTasksSettings::BundleAdjusterSyncTaskSettings& ba =
        mapper.SynchronousTasks.BundleAdjusterSyncTask;
    if (!mapper.synchronousMode) AR_LOG_DEBUG("NONDETERMINISM expected because !Vesko.SLAM.Mapper.synchronousMode");
    if (mapper.AsynchronousMapperTaskManager.OutlierDetector.maxTimeBasedRun) {
        AR_LOG_DEBUG(
            "NONDETERMINISM expected because "
            "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.OutlierDetector.maxTimeBasedRun");
    }
    // A time-out that is not a number counts as set.
    if (ba.timeOut != 0.0f) {
        AR_LOG_DEBUG(
            "NONDETERMINISM expected because Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.timeOut != 0 "
            "(0 means no timeout)");
    }
    if (ba.multithreading) {
        AR_LOG_DEBUG(
            "NONDETERMINISM expected because Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.multithreading");
    }
}

}  // namespace SLAM

#include "SLAM/config/ConfigFromXML.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "SLAM/config/keytable/ConfigKeyTable.h"
#include "SLAM/config/Config_Vesko.h"

namespace SLAM {

namespace {

using AR::Common::ConfigNode;
using AR::Common::Logger;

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

// The two keys by their place in the key table's read order, so that each
// key is spelled in the table alone.
const uint16_t kMapperStereoKey = 249;
const uint16_t kStereoObservationsKey = 360;

const char* keyNumbered(uint16_t number) {
    for (const ConfigKeyTable::ConfigKey& row : ConfigKeyTable::configKeys())
        if (row.number == number) return row.key;
    return nullptr;
}

// The defaults clear the stereo observations for their mono mapper before any
// tree is read. A tree that turns the mapper's stereo mode on and says nothing
// of them gets them back: otherwise the right camera's keyframes join the map
// and the local adjustment gives their observations no term at all.
void restoreStereoObservations(const ConfigNode& node, Config_Vesko& cfg) {
    bool& useStereo = cfg.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.useStereoObservations;
    if (useStereo || !cfg.Mapper.Stereo.enabled) return;
    const char* stereoKey = keyNumbered(kMapperStereoKey);
    const char* observationsKey = keyNumbered(kStereoObservationsKey);
    if (!stereoKey || !observationsKey) return;
    if (!node.existsDescendentAttribute(stereoKey) || node.existsDescendentAttribute(observationsKey)) return;
    AR_LOG_INFO("!!! Mapper stereo mode is enabled - following options are overridden");
    AR_LOG_INFO("- %s %d -> %d", observationsKey, 0, 1);
    useStereo = true;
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
    if (!AR::Common::hasNoRepeatedElement(*node, "Vesko.SLAM")) return false;
    const LoggerRaisedToInfo raised;
    ConfigKeyTable::Temporaries temporaries;
    if (!AR::Common::ConfigKeyTable::read(*node, ConfigKeyTable::configKeys(), cfg, temporaries)) return false;
    restoreStereoObservations(*node, cfg);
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

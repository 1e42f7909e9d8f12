// Overrides the SLAM configuration record from the "Vesko.SLAM" keys of a
// configuration tree. Short-lived: made, given a tree, asked once to fill a
// record (after SLAM::ConfigDefault), destroyed. Only a tree it read itself is
// owned. set() raises the process-wide logger to INFO while it reads, so every
// key read is logged whatever level was configured; lines that other threads
// log meanwhile are filtered at INFO.
#ifndef SLAM_CONFIGFROMXML_H
#define SLAM_CONFIGFROMXML_H

#include "SLAM/config/ConfigSetter.h"

namespace AR {
namespace Common {
class ConfigNode;
class Path;
}  // namespace Common
}  // namespace AR

namespace SLAM {

class ConfigFromXML : public ConfigSetter {
public:
    ConfigFromXML();
    ~ConfigFromXML() override;
    ConfigFromXML(const ConfigFromXML&) = delete;
    ConfigFromXML& operator=(const ConfigFromXML&) = delete;

    // Not owned; the caller keeps the tree alive while set() runs.
    void setExternalConfigNode(const AR::Common::ConfigNode* node);
    // Loads the XML file into a tree of its own. On failure the tree used so
    // far (external or read before) stays in use.
    bool read(const AR::Common::Path& path);

    // Every key in read order. False at the first key whose value is present
    // but unparsable, or whose name the key does not accept; the record then
    // keeps what was written before it. The logger's level is restored on
    // every return.
    bool set(Config_Vesko& cfg) override;

    // The DEBUG lines naming the settings that make mapping results differ
    // from run to run.
    void flagNondeterminism(const Config_Vesko& cfg) const;

private:
    const AR::Common::ConfigNode* node;
    AR::Common::ConfigNode* ownedNode;
};

}  // namespace SLAM

#endif

// Overrides the relocaliser's configuration record from the "Vesko.Relocator"
// keys of a configuration tree (given, or read from an XML file). Only a tree
// it read itself is owned.
#ifndef RELOCATOR_CONFIGFROMXML_H
#define RELOCATOR_CONFIGFROMXML_H

#include "Relocator/ConfigSetter.h"

namespace AR {
namespace Common {
class ConfigNode;
class Path;
}  // namespace Common
}  // namespace AR

namespace Relocator {

class ConfigFromXML : public ConfigSetter {
public:
    ConfigFromXML();
    ~ConfigFromXML() override;
    ConfigFromXML(const ConfigFromXML&) = delete;
    ConfigFromXML& operator=(const ConfigFromXML&) = delete;

    // Drops an owned tree; reads from node (not owned, may be null) from now on.
    void setExternalConfigNode(const AR::Common::ConfigNode* node);
    // Drops any owned tree and loads the file into a new one, which is then read
    // from. On failure no tree is held at all (a later set fails) and an ERROR
    // names the path.
    bool read(const AR::Common::Path& path);

    // The 35 keys in read order. False for no tree, and at the first key that is
    // present but unparsable: the keys read before it keep their new values.
    bool set(Config_Vesko& cfg) override;

private:
    const AR::Common::ConfigNode* node;
    AR::Common::ConfigNode* ownedNode;
};

}  // namespace Relocator

#endif

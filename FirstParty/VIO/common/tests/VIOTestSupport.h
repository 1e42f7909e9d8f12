// Test helpers of the VIO component: configuration trees built from key/value
// pairs.
#ifndef VIO_TESTS_VIOTESTSUPPORT_H
#define VIO_TESTS_VIOTESTSUPPORT_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AR/Common/ConfigNode.h"

namespace VIOTest {

typedef std::vector<std::pair<std::string, std::string>> Keys;

// A tree "<Config><SFConfig/></Config>" with the attributes at the dotted keys.
inline std::unique_ptr<AR::Common::ConfigNode> makeConfig(const Keys& keys, bool withSFConfig = true) {
    std::unique_ptr<AR::Common::ConfigNode> root(new AR::Common::ConfigNode());
    root->setFromXMLString(withSFConfig ? "<Config><SFConfig/></Config>" : "<Config/>");
    for (const auto& kv : keys) root->setDescendentAttribute(kv.first.c_str(), kv.second.c_str());
    return root;
}

}  // namespace VIOTest

#endif

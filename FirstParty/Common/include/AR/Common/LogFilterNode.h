// One node of the per-method log filter tree: children keyed by one "::"-part
// of a method name, and the level of every name that ends its walk here.
//
// Child keys point into texts held by the node itself (keyTexts). A copy makes
// its keys point into its own copies, so no key ever refers to the texts of a
// node that has gone (nodes are copied whenever their parent's array moves).
#ifndef AR_COMMON_LOGFILTERNODE_H
#define AR_COMMON_LOGFILTERNODE_H

#include <cstdint>

#include "AR/Common/Map.h"
#include "AR/Common/String.h"
#include "AR/Common/StringPortion.h"
#include "AR/Common/Vector.h"

namespace AR {
namespace Common {

class LogFilterNode {
public:
    typedef Map<StringPortion, LogFilterNode> Children;

    // Level 2 (WARNING), no children.
    LogFilterNode();
    explicit LogFilterNode(int nodeLevel);
    // Both are deep copies that keep the key invariant.
    LogFilterNode(const LogFilterNode& other);
    LogFilterNode(LogFilterNode&& other);
    LogFilterNode& operator=(const LogFilterNode& other);
    LogFilterNode& operator=(LogFilterNode&& other);

    // Stores a copy of the key's text and of the node (children, level, texts);
    // an existing key's child is overwritten.
    void AddChildNode(const StringPortion& key, const LogFilterNode& node);

    // Identity, not contents.
    bool operator!=(const LogFilterNode& other) const { return this != &other; }

    Children children;
    int32_t level;
    Vector<String, VectorGrowDoubling<16>> keyTexts;

private:
    typedef Vector<String, VectorGrowDoubling<16>> Texts;

    // The index of the text that starts at text (pointer identity), or 0xFFFFFFFF.
    static uint32_t textPosition(const Texts& texts, const char* text);
    // After keyTexts was copied from sourceTexts: every child key moves to the
    // copy at the same position.
    void relinkKeys(const Texts& sourceTexts);
};

}  // namespace Common
}  // namespace AR

#endif

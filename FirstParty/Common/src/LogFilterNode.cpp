/*
 * Keeps a tree of filter nodes in which a child's key only points at its characters, while the
 * characters themselves live in the node's own keyTexts. Adding a child or copying a node can
 * leave those pointers aimed at strings elsewhere. Both paths therefore find a key's text by
 * address and point the key at the text in the same position of the current vector.
 */
#include "AR/Common/LogFilterNode.h"

#include <cstring>

namespace AR {
namespace Common {

namespace {
const int32_t kDefaultNodeLevel = 2;
const uint32_t kNoPosition = 0xFFFFFFFFu;
}  // namespace

LogFilterNode::LogFilterNode() : level(kDefaultNodeLevel) {}

LogFilterNode::LogFilterNode(int nodeLevel) : level(nodeLevel) {}

LogFilterNode::LogFilterNode(const LogFilterNode& other)
    : children(other.children), level(other.level), keyTexts(other.keyTexts) {
    // The copied keys still point into other's texts and would dangle once other is gone. Both
    // vectors hold the same texts in the same order, so a position carries over.
    relinkKeys(other.keyTexts);
}

LogFilterNode::LogFilterNode(LogFilterNode&& other)
    : children(other.children), level(other.level), keyTexts(other.keyTexts) {
    relinkKeys(other.keyTexts);
}

LogFilterNode& LogFilterNode::operator=(const LogFilterNode& other) {
    if (this == &other) return *this;
    children = other.children;
    level = other.level;
    keyTexts = other.keyTexts;
    relinkKeys(other.keyTexts);
    return *this;
}

LogFilterNode& LogFilterNode::operator=(LogFilterNode&& other) {
    // Moving copies, so the source keeps its children and valid keys.
    return *this = static_cast<const LogFilterNode&>(other);
}

void LogFilterNode::AddChildNode(const StringPortion& key, const LogFilterNode& node) {
    // The key may point into one of our own texts: it is copied first.
    const String text(key.text, key.length);
    if (keyTexts.size() == keyTexts.capacity()) {
        // Growing moves every text: the keys follow them by position.
        Vector<uint32_t, VectorGrowDoubling<16>> positions;
        // Positions are taken before push_back, because afterwards the old addresses match
        // nothing.
        for (Children::iterator child = children.begin(); child != children.end(); ++child) {
            positions.push_back(textPosition(keyTexts, child->first.text));
        }
        keyTexts.push_back(text);
        uint32_t i = 0;
        for (Children::iterator child = children.begin(); child != children.end(); ++child, ++i) {
            if (positions[i] < keyTexts.size()) child->first.text = keyTexts[positions[i]].c_str();
        }
    } else {
        keyTexts.push_back(text);
    }
    const String& stored = keyTexts.back();
    children.insert(Children::value_type(StringPortion(stored.c_str(), stored.length()), node));
}

// Compares addresses, not characters. An unmatched key gets kNoPosition, which fails the callers'
// range test, so that key stays as it is.
uint32_t LogFilterNode::textPosition(const Vector<String, VectorGrowDoubling<16>>& texts, const char* text) {
    for (uint32_t i = 0; i < texts.size(); ++i) {
        if (texts[i].c_str() == text) return i;
    }
    return kNoPosition;
}

void LogFilterNode::relinkKeys(const Vector<String, VectorGrowDoubling<16>>& sourceTexts) {
    for (Children::iterator child = children.begin(); child != children.end(); ++child) {
        const uint32_t position = textPosition(sourceTexts, child->first.text);
        if (position < keyTexts.size()) child->first.text = keyTexts[position].c_str();
    }
}

}  // namespace Common
}  // namespace AR

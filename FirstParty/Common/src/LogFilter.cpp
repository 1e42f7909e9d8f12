/*
 * Keeps log levels in a tree keyed by the parts of a method name between "::" and decides whether
 * a line of a given level may be written. The filter object is itself the root, and its own level
 * applies where no part matches. Setting, removing and asking cut names with the same splitter and
 * capacity, so a name leads to the same node each time.
 */
#include "AR/Common/LogFilter.h"

#include "AR/Common/Logger.h"

namespace AR {
namespace Common {

namespace {

// The level-word warning reports itself under this signature and line.
const char* const kGetLogLevelFunction =
    "static int AR::Common::LogFilter::getLogLevelFromString(const AR::Common::String &)";
const int kGetLogLevelLine = 273;

// The index is the level that the word yields, so "debug" gives 3; the words must stay lower case
// because only the other text is folded.
const char* const kLevelWords[6] = {"off", "error", "warning", "debug", "info", "verbose"};

// Letter case of ASCII letters only, as StringTool::isStringIdenticalIgnoreCase
// compares (StringTool stands above the linear algebra, the filter below it).
bool isLevelWord(const char* text, const char* word) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *text && *word; ++text, ++word) {
        if (lower(*text) != *word) return false;
    }
    // True only if both ended together: "warn" stops at the "i" of "warning" and does not match.
    return *text == *word;
}

// The child of node whose key equals part, or null.
const LogFilterNode* findChild(const LogFilterNode& node, const StringPortion& part) {
    LogFilterNode::Children::const_iterator child = node.children.find(part);
    return child == node.children.end() ? nullptr : &child->second;
}

LogFilterNode* findChild(LogFilterNode& node, const StringPortion& part) {
    LogFilterNode::Children::iterator child = node.children.find(part);
    return child == node.children.end() ? nullptr : &child->second;
}

}  // namespace

// A length of 0 or less means up to the NUL. "A::B::f" gives three parts, a single colon stays
// inside its part, and an empty name gives one empty part.
unsigned int LogFilter::splitUpMethodName(const char* methodName, StringPortion* parts, unsigned int capacity,
                                          int length) {
    if (!methodName || !parts || capacity == 0) return 0;
    unsigned int count = 0;
    const char* partStart = methodName;
    const char* p = methodName;
    const char* const end = length > 0 ? methodName + length : nullptr;
    while ((end ? p < end : true) && *p != '\0') {
        // The second colon must also lie within the length, so a name cut between two colons keeps
        // the first one in its part.
        const bool separator = p[0] == ':' && (end ? p + 1 < end : true) && p[1] == ':';
        if (!separator) {
            ++p;
            continue;
        }
        parts[count++] = StringPortion(partStart, static_cast<uint32_t>(p - partStart));
        p += 2;
        partStart = p;
        // The last place is never filled at a separator: longer names lose their tail.
        if (count >= capacity - 1) return count;
    }
    parts[count++] = StringPortion(partStart, static_cast<uint32_t>(p - partStart));
    return count;
}

void LogFilter::setFilterNodeLevel(LogFilterNode& node, int newLevel, LOG_FILTER_SET mode) {
    switch (mode) {
        case LOG_FILTER_RAISE:
            if (newLevel > node.level) node.level = newLevel;
            break;
        case LOG_FILTER_LOWER:
            if (newLevel < node.level) node.level = newLevel;
            break;
        case LOG_FILTER_REPLACE:
            node.level = newLevel;
            break;
        // An existing node keeps its level; a new one already got its level when setFilterLevel
        // added it.
        case LOG_FILTER_IF_NEW:
            break;
    }
}

// A null name sets the root level whatever the mode. Otherwise missing nodes are created with
// newLevel and the last node is adjusted by the mode. A node on the way is adjusted too, but only
// if the next part already exists below it: with A at 2 and A::B at 1, raising A::B to 4 lifts
// both, whereas with B missing A stays at 2.
void LogFilter::setFilterLevel(const char* methodName, int newLevel, LOG_FILTER_SET mode) {
    if (!methodName) {
        level = newLevel;
        return;
    }
    StringPortion parts[kMaxParts];
    const unsigned int count = splitUpMethodName(methodName, parts, kMaxParts, 0);
    LogFilterNode* node = this;
    for (unsigned int i = 0; i < count; ++i) {
        LogFilterNode* child = findChild(*node, parts[i]);
        if (child) {
            if (node != this) setFilterNodeLevel(*node, newLevel, mode);
        } else {
            node->AddChildNode(parts[i], LogFilterNode(newLevel));
            // Looked up again because the walk needs the node stored in the tree, not the
            // temporary passed in.
            child = findChild(*node, parts[i]);
            if (!child) return;
        }
        node = child;
    }
    setFilterNodeLevel(*node, newLevel, mode);
}

void LogFilter::removeFilterLevel(const char* methodName) {
    if (!methodName) return;
    StringPortion parts[kMaxParts];
    const unsigned int count = splitUpMethodName(methodName, parts, kMaxParts, 0);
    LogFilterNode* path[kMaxParts + 1];
    unsigned int depth = 0;
    path[depth++] = this;
    for (unsigned int i = 0; i < count; ++i) {
        LogFilterNode* child = findChild(*path[depth - 1], parts[i]);
        if (!child) break;
        path[depth++] = child;
    }
    // Works upwards from the deepest match, removing nodes without children, and never removes the
    // root. With A::B and A::C present, removing A::B keeps A because of C; removing A::C
    // afterwards takes A as well.
    while (depth > 1) {
        LogFilterNode* node = path[depth - 1];
        if (!node->children.empty()) return;
        LogFilterNode* parent = path[depth - 2];
        // The map has no erase: the parent keeps every other entry (its keys still
        // point into the parent's own texts).
        Children kept;
        for (Children::iterator entry = parent->children.begin(); entry != parent->children.end(); ++entry) {
            if (entry->second != *node) kept.insert(*entry);
        }
        parent->children = kept;
        --depth;
    }
}

// The deepest matching node decides. With A at 2 and A::B at 4, "A::B::f" gives 4, "A::C" gives 2
// and "X" gives the root level.
int LogFilter::getLevel(const char* methodName, int length) const {
    if (!methodName) return level;
    StringPortion parts[kMaxParts];
    const unsigned int count = splitUpMethodName(methodName, parts, kMaxParts, length);
    const LogFilterNode* node = this;
    for (unsigned int i = 0; i < count; ++i) {
        const LogFilterNode* child = findChild(*node, parts[i]);
        if (!child) break;
        node = child;
    }
    return node->level;
}

bool LogFilter::allowed(const char* methodName, int lineLevel) const { return getLevel(methodName, 0) >= lineLevel; }

bool LogFilter::allowed(const char* methodName, int length, int lineLevel) const {
    return getLevel(methodName, length) >= lineLevel;
}

// Letter case does not matter, so "Debug" gives 3. An unknown word gives 0, the same as "off",
// with a warning if the logger's level lies above error.
int LogFilter::getLogLevelFromString(const String& text) {
    for (int i = 0; i < 6; ++i) {
        if (isLevelWord(text.c_str(), kLevelWords[i])) return i;
    }
    Logger& logger = Logger::getInstance();
    if (logger.getLevel() > Logger::LEVEL_ERROR) {
        logger.logEx2(Logger::LEVEL_WARNING, __FILE__, kGetLogLevelFunction, kGetLogLevelLine,
                      "Unable to parse logging level: '%s'", text.c_str());
    }
    return 0;
}

}  // namespace Common
}  // namespace AR

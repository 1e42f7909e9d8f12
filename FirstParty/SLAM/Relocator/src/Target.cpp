/*
 * Keeps the keyframes of one target and moves their features in and out of the shared search tree.
 * activate() stamps each feature with its identity and enters it in the tree; deactivate() and
 * removeKeyframe() use that identity and the remembered leaf to take it out again. Adding a
 * keyframe only records it and leaves the tree alone. The target deletes its keyframes, and its
 * destructor does not touch the tree, so deactivate() has to run first if the tree is not to keep
 * their entries.
 */
#include "Relocator/Target.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/TimeStamp.h"

namespace Relocator {

namespace {

double millisecondsSince(const AR::Common::TimeStamp& start) {
    return (AR::Common::TimeStamp::current().getAsSeconds() - start.getAsSeconds()) * 1000.0;
}

}  // namespace

Target::Target(const TargetIdentifier& nIdentifier, const AR::Common::String& nName, uint8_t uniqueId)
    : name(nName),
      mapIdNumber(-1),
      active(0),
      centroid(0.0f, 0.0f, 0.0f),
      id(uniqueId),
      identifier(nIdentifier) {}

Target::~Target() { removeAllFeatures(); }

// Fails without changes if the target is already active, which prevents features from being
// entered twice. Null keyframes are skipped.
bool Target::activate(UnivKMeansTree& tree, const SearchParams& params) {
    if (active) {
        AR_LOG_ERROR("Target::activate() : Target is active - cannot activate again");
        return false;
    }
    const AR::Common::TimeStamp start = AR::Common::TimeStamp::current();
    const uint32_t numLeaves = tree.getLNodes().size();
    for (KeyframeMap::iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        Keyframe* keyframe = it->second;
        if (!keyframe) continue;
        for (uint32_t i = 0; i < keyframe->features.size(); ++i) {
            FeatureDB& feature = keyframe->features[i];
            feature.keyframeId = keyframe->keyframeId;
            // The index is kept in 16 bits, so indices stay distinct for up to 65536 features in a
            // keyframe.
            feature.featureIndex = static_cast<uint16_t>(i);
            feature.targetSlot = id.slot;
            feature.targetUniqueId = id.uniqueId;
            // Taken after the fields above are set. Removal calls getIdentifier() again and needs
            // the same answer, so those fields must not change while the target is active.
            const FeatureIdentifier identifierOfFeature = feature.getIdentifier();
            // Only a feature without a leaf goes through store(). The leaf is kept across
            // deactivate(), so a later activation can enter the identifier there directly; a leaf
            // number beyond the tree's current leaves is passed over.
            if (feature.treeLeaf == UnivKMeansTree::INVALID_INDEX) {
                feature.treeLeaf = tree.store(feature, identifierOfFeature, nullptr, params);
            } else if (feature.treeLeaf < numLeaves) {
                // The leaf was found when the feature was first stored.
                tree.storeIndex(tree.getLNodes()[feature.treeLeaf], identifierOfFeature);
            }
        }
    }
    if (AR::Common::Logger::getInstance().getLevel() > 3)
        AR_LOG_INFO("Target::activate() : %.1lf ms to activate target", millisecondsSince(start));
    active = 1;
    return true;
}

bool Target::deactivate(UnivKMeansTree& tree) {
    if (!active) {
        AR_LOG_ERROR("Target::deactivate() : Target is not active");
        return false;
    }
    const AR::Common::TimeStamp start = AR::Common::TimeStamp::current();
    for (KeyframeMap::iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        const Keyframe* keyframe = it->second;
        if (!keyframe) {
            AR_LOG_ERROR("Target::deactivate(): map->iter (*).second is null");
            continue;
        }
        for (const FeatureDB& feature : keyframe->features) tree.remove(feature.treeLeaf, feature.getIdentifier());
    }
    if (AR::Common::Logger::getInstance().getLevel() > 3)
        AR_LOG_INFO("Target::deactivate() : %.1lf ms to deactivate target", millisecondsSince(start));
    active = 0;
    return true;
}

uint32_t Target::getNumFeatures() const {
    uint32_t sum = 0;
    for (KeyframeMap::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        if (!it->second) {
            AR_LOG_ERROR("Relocator::Target::getNumFeatures(): map iter (*).second is null");
            continue;
        }
        sum += it->second->features.size();
    }
    return sum;
}

// On success the target takes ownership and later deletes the keyframe; on false it stays with the
// caller. The map key should equal keyframe->keyframeId, because activate() copies that member
// into the features and getPose() looks the keyframe up by it.
bool Target::addKeyframe(uint16_t keyframeId, Keyframe* keyframe) {
    if (keyframes.find(keyframeId) != keyframes.end()) {
        if (AR::Common::Logger::getInstance().getLevel() > 1)
            AR_LOG_WARNING(
                "Target::addKeyframe(): Skipped adding keyframe features because they already exists - Keyframe "
                "uniqueId: %u",
                unsigned(keyframeId));
        return false;
    }
    keyframes[keyframeId] = keyframe;
    return true;
}

// Creates the keyframe itself, with its id matching the map key and no features added yet.
bool Target::addKeyframe(uint16_t keyframeId, const Pose& pose, const Camera& camera, const CameraImagePtr& image) {
    if (keyframes.find(keyframeId) != keyframes.end()) {
        if (AR::Common::Logger::getInstance().getLevel() > 1)
            AR_LOG_WARNING("Target::addKeyframe(): Skipping keyframe %d because it already exists", int(keyframeId));
        return false;
    }
    Keyframe* keyframe = new Keyframe();
    keyframe->keyframeId = keyframeId;
    keyframe->camera = camera;
    keyframe->pose = pose;
    keyframe->image = image;
    keyframes[keyframeId] = keyframe;
    return true;
}

// Returns the number of features taken out. Zero can mean an inactive target, an unknown id or a
// keyframe without features; an inactive target keeps its keyframe.
uint32_t Target::removeKeyframe(uint16_t keyframeId, UnivKMeansTree& tree) {
    if (!active) return 0;
    KeyframeMap::iterator it = keyframes.find(keyframeId);
    if (it == keyframes.end()) return 0;
    Keyframe* keyframe = it->second;
    uint32_t removed = 0;
    if (keyframe) {
        // The tree entries have to go before the delete, since leaf and identifier are read from
        // the features.
        for (const FeatureDB& feature : keyframe->features) {
            const bool found = tree.remove(feature.treeLeaf, feature.getIdentifier());
            AR_ASSERT(found);
        }
        removed = keyframe->features.size();
        delete keyframe;
    }
    keyframes.erase(it);
    return removed;
}

void Target::removeAllFeatures() {
    for (KeyframeMap::iterator it = keyframes.begin(); it != keyframes.end(); ++it) delete it->second;
    keyframes.clear();
}

// Null means either an unknown id or a null keyframe stored under it. The target keeps ownership
// of the result.
Keyframe* Target::getKeyframe(uint16_t keyframeId) const {
    KeyframeMap::const_iterator it = keyframes.find(keyframeId);
    return it == keyframes.end() ? nullptr : it->second;
}

}  // namespace Relocator

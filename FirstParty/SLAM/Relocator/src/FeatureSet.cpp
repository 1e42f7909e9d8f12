/*
 * Keeps the relocalization database: targets own keyframes, keyframes own feature lists, and a
 * k-means tree holds identifiers of the features of active targets. Keyframe images pass through
 * the extractor at several scales. The resulting features are stamped with target, keyframe and
 * index, and go into the tree at once if their target is active, otherwise when it is activated. A
 * tree search yields identifiers, which getFeature turns back into feature records. The tree and
 * search parameters are shared by all targets, so loadTree has to fill the tree before features
 * are stored, and a target must be deactivated before it can be reset or removed.
 */
#include "Relocator/FeatureSet.h"

#include "AR/CV/Image/ImageOps.h"
#include "Relocator/UniversalKMeansData.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/MemoryInFile.h"

#include <cstring>

namespace Relocator {

namespace {

// Serves both as the scale handed to the extractor and as the value levelOfScale compares with, so
// both uses must keep sharing this one constant.
constexpr float kScaleLevel1 = 0.666667f;
constexpr uint32_t kNoLeaf = UnivKMeansTree::INVALID_INDEX;

// The extraction level a feature's scale stands for.
uint32_t levelOfScale(float scale) {
    // The comparisons are exact, which works for the literals used in this file. A value computed
    // as 2.0f / 3.0f differs from kScaleLevel1 and would land in level 3, as 0.25 and every other
    // unlisted scale does.
    if (scale == 1.0f) return 0;
    if (scale == kScaleLevel1) return 1;
    if (scale == 0.5f) return 2;
    return 3;
}

// Comparing the lengths first keeps memcmp within both strings and stops a prefix from counting as
// equal.
bool sameText(const AR::Common::String& a, const AR::Common::String& b) {
    return a.length() == b.length() && std::memcmp(a.c_str(), b.c_str(), a.length()) == 0;
}

// The quarter-size level exists only in stacks of three images or more; a
// two-image stack is reported and the level is skipped.
bool hasQuarterLevel(const CameraImage& image) {
    if (image.size() > 2) return true;
    AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return false;
}

// A keyframe's features grow by a few observations at a time as the map is
// revisited: room taken to the exact need would move the whole list each
// time, and on a long walk the freed blocks, each a little smaller than the
// next, stay with the allocator. Growing by half keeps the moves few.
void reserveGrowing(FeatureDBVector& features, uint32_t needed) {
    // With capacity 100 and 110 needed, 150 is reserved; with 200 needed, exactly 200. Capacities
    // 0 and 1 do not grow by half, so they fall back to the exact need. The sum is taken in 64
    // bits because a large 32-bit capacity would wrap.
    if (needed <= features.capacity()) return;
    const uint64_t grown = uint64_t(features.capacity()) + features.capacity() / 2;
    features.reserve(grown > needed && grown <= 0xFFFFFFFFu ? uint32_t(grown) : needed);
}

}  // namespace

FeatureSet::FeatureSet(Config_Vesko& config)
    : tree(new UnivKMeansTree()),
      detector(new AR::CV::FASTHarris(config.KeypointDetector)),
      numFeatures(0),
      nextUniqueId(0) {
    // These parameters apply both when a target is activated and when single features are stored
    // later, so the two ways into the tree follow the same settings.
    searchParams.mode = 1;
    searchParams.maxDistance = 0.3f;
    searchParams.stdDevWeight = 0.0f;
    searchParams.maxLeaves = 20;
    searchParams.maxRatio = 0.2f;
}

// The tree goes first, so from here on features are dropped through removeAllFeatures, which takes
// no tree, and not through releaseKeyframe, which does.
FeatureSet::~FeatureSet() {
    delete tree;
    tree = nullptr;
    for (Target::Ptr& target : targets) target->removeAllFeatures();
    delete detector;
    detector = nullptr;
    targets.clear();
}

// Builds the tree from the vocabulary compiled into the program. The data is copied into an
// aligned memory block because the reader works on a file object wrapped around such a block.
// Returns false if the block cannot be had or the data does not parse.
bool FeatureSet::loadTree() {
    const uint32_t size = AR::CV::UniversalKMeansData::universalKmeans4096Size;
    AR::Common::SmartPtr<AR::Common::MemoryBlock> block(
        AR::Common::MemoryBlock::create(size, AR::Common::MEMORY_ALIGNMENT_16));
    if (!block || !block->getData()) {
        AR_LOG_ERROR("Failed to load internal UniversalKMeansTree");
        return false;
    }
    std::memcpy(block->getData(), AR::CV::UniversalKMeansData::universalKmeans4096, size);
    AR::Common::MemoryInFile file(block);
    if (!tree->read(&file, false, nullptr)) {
        AR_LOG_ERROR("Failed to load internal UniversalKMeansTree");
        return false;
    }
    // Node 0 is the starting point of both passes, so an empty tree has to skip them. If the
    // embedded clusters cannot be allocated, only their filling is left out and loading still
    // succeeds.
    if (tree->getINodes().size() > 0) {
        tree->populateStdDev(tree->getINodes()[0]);
        if (tree->allocateEmbeddedClusters()) tree->populateEmbeddedChildData(tree->getINodes()[0]);
    }
    tree->setupIndices(16, 2.0f, 1.5f);
    return true;
}

// ---- targets ----

Target* FeatureSet::findTarget(const TargetIdentifier& identifier) const {
    for (const Target::Ptr& target : targets)
        if (target->identifier == identifier) return target.get();
    return nullptr;
}

Target* FeatureSet::findTarget(const AR::Common::String& sourceTargetId) const {
    for (const Target::Ptr& target : targets)
        if (sameText(target->sourceTargetId, sourceTargetId)) return target.get();
    return nullptr;
}

// Looks the target up directly by its id instead of scanning the list, which matters because
// getFeature comes through here for each candidate of a match.
Target* FeatureSet::findTarget(const TargetIdWithSlot& id) const { return targets[id].get(); }

// Returns null if the identifier is already in use, the list is over its limit, the unique id is
// unusable or the insertion fails. The returned pointer is borrowed; the target list keeps the
// target.
Target* FeatureSet::addTarget(const TargetIdentifier& identifier, const AR::Common::String& name) {
    if (findTarget(identifier)) {
        AR_ASSERT(false);
        return nullptr;
    }
    if (targets.size() > MAX_TARGETS) {
        AR_ASSERT(false);
        return nullptr;
    }
    Target::Ptr target;
    creationLock.lock();
    // Only the low byte of the counter is used, so count 256 gives id 0 again. The counter
    // advances even when the id is rejected, so a later call tries the next id instead of failing
    // on the same one forever.
    const uint8_t uniqueId = static_cast<uint8_t>(nextUniqueId & 0xFF);
    ++nextUniqueId;
    // Unique ids wrap after 256 targets: the all-ones id means invalid, and an
    // id still held by a stored target would make both unreachable by id.
    const bool usable = uniqueId != TargetIdWithSlot::INVALID_UNIQUEID &&
                        !targets[TargetIdWithSlot(uniqueId)];
    if (usable) target = new Target(identifier, name, uniqueId);
    creationLock.unlock();
    if (!usable) {
        AR_LOG_ERROR("FeatureSet::addTarget() : no valid unique id for target [%d,%d]", int(identifier.dataSet),
                     int(identifier.target));
        return nullptr;
    }
    if (!targets.insert(target)) {
        AR_LOG_ERROR("FeatureSet::addTarget() : Failed to insert target");
        AR_ASSERT(false);
        return nullptr;
    }
    return target.get();
}

bool FeatureSet::removeTarget(const TargetIdentifier& identifier) {
    Target* target = findTarget(identifier);
    if (!target) {
        AR_LOG_ERROR("FeatureSet::removeTarget() : Target not found");
        return false;
    }
    // The tree still holds identifiers of an active target's features, and these would no longer
    // resolve once the target is gone.
    if (target->active) {
        AR_LOG_ERROR("FeatureSet::removeTarget() : Target is active - cannot remove");
        return false;
    }
    // The id is copied out first because the target may be destroyed by the removal.
    const TargetIdWithSlot id = target->getId();
    return targets.remove(id);
}

bool FeatureSet::activateTarget(const TargetIdentifier& identifier) {
    Target* target = findTarget(identifier);
    if (!target) {
        AR_LOG_ERROR("FeatureSet::activateTarget() : Target not found");
        return false;
    }
    const bool ok = target->activate(*tree, searchParams);
    if (ok) numFeatures += target->getNumFeatures();
    return ok;
}

bool FeatureSet::deactivateTarget(const TargetIdentifier& identifier) {
    Target* target = findTarget(identifier);
    if (!target) {
        AR_LOG_ERROR("FeatureSet::deactivateTarget() : Target not found");
        return false;
    }
    const bool ok = target->deactivate(*tree);
    if (ok) numFeatures -= target->getNumFeatures();
    return ok;
}

bool FeatureSet::isTargetActive(const TargetIdentifier& identifier) const {
    const Target* target = findTarget(identifier);
    return target && target->active;
}

uint32_t FeatureSet::getNumActiveTargets() const {
    uint32_t n = 0;
    for (const Target::Ptr& target : targets)
        if (target->active) ++n;
    return n;
}

// Empties a target but keeps it registered. An active one is refused, since the tree would keep
// identifiers of features that no longer exist.
bool FeatureSet::resetTarget(const TargetIdentifier& identifier) {
    Target* target = findTarget(identifier);
    if (!target || target->active) return false;
    target->removeAllFeatures();
    return true;
}

Target* FeatureSet::getTarget(const TargetIdentifier& identifier) { return findTarget(identifier); }
const Target* FeatureSet::getTarget(const TargetIdentifier& identifier) const { return findTarget(identifier); }
Target* FeatureSet::getTarget(const AR::Common::String& sourceTargetId) { return findTarget(sourceTargetId); }
const Target* FeatureSet::getTarget(const AR::Common::String& sourceTargetId) const {
    return findTarget(sourceTargetId);
}
Target* FeatureSet::getTarget(const TargetIdWithSlot& id) { return findTarget(id); }
const Target* FeatureSet::getTarget(const TargetIdWithSlot& id) const { return findTarget(id); }

// Replaces any earlier map id; from then on the target can also be found by this text.
void FeatureSet::linkMapIdTotarget(const TargetIdentifier& identifier, const AR::Common::String& mapId) {
    Target* target = findTarget(identifier);
    if (!target) {
        AR_LOG_ERROR("FeatureSet::linkMapIdTotarget() : error target [%d,%d] does not exist",
                     int(identifier.dataSet), int(identifier.target));
        AR_ASSERT(false);
        return;
    }
    target->sourceTargetId = mapId;
}

void FeatureSet::unlinkMapIdTotarget(const TargetIdentifier& identifier, const AR::Common::String& mapId) {
    Target* target = findTarget(identifier);
    if (!target) {
        AR_LOG_ERROR("FeatureSet::unlinkMapIdTotarget() : error target [%d,%d] does not exist",
                     int(identifier.dataSet), int(identifier.target));
        AR_ASSERT(false);
        return;
    }
    // The link is cleared only if it still names this map, so a late unlink for an earlier map
    // cannot undo a newer link.
    if (sameText(target->sourceTargetId, mapId)) {
        target->sourceTargetId = AR::Common::String();
    } else {
        AR_LOG_ERROR("FeatureSet::unlinkMapIdTotarget() : invalid map id");
    }
}

// ---- features ----

bool FeatureSet::getFeaturesCam(const AR::CV::ImagePyramid<unsigned char, 8>& pyramid, const Camera& camera,
                                bool extractLevel2, FeatureCamVector& out) {
    return extractor.getFeaturesCam(pyramid, camera, *detector, extractLevel2, out);
}

// Fills an empty keyframe of a target from a source keyframe, creating the record if needed. A
// false result does not mean nothing changed: the record may already be registered with a new pose
// and camera, or hold the features of those levels that succeeded.
bool FeatureSet::addFromKeyframe(const TargetIdentifier& identifier, const SLAM::SourceKeyframe& source,
                                 const SLAM::SourceMapPointVectorWithUniqueId& mapPoints, bool extractLevel3) {
    const CameraImagePtr& image = source.getCameraImage();
    if (!image || image->size() < 2) return false;
    Target* target = findTarget(identifier);
    if (!target) return false;

    const uint16_t keyframeId = source.getId().uniqueId.get();
    Keyframe* record = target->getKeyframe(keyframeId);
    if (!record) {
        record = new Keyframe();
        // The target takes over the record when it accepts it; only a refused record is deleted
        // here.
        if (!target->addKeyframe(keyframeId, record)) {
            delete record;
            return false;
        }
    }
    record->keyframeId = keyframeId;
    record->pose = source.getInversePose();
    const SLAM::Camera* camera = source.getIntrinsicCamera();
    if (camera) record->camera = *camera;
    if (source.isCamerImageEmpty()) return false;
    // Pose and camera are refreshed before this check, so calling again for a filled keyframe
    // updates those two and leaves its features alone.
    if (record->features.size() > 0) {
        if (AR::Common::Logger::getInstance().getLevel() > 1)
            AR_LOG_WARNING("FeatureSet::addFromKeyframe(): This function must only be called on empty keyframes!");
        return false;
    }
    const SLAM::SourceKeyframe::ObservationVector& observations = source.getObservations();
    // Room for one feature per observation at each of the three levels that do not depend on
    // extractLevel3.
    record->features.reserve(3 * observations.size());

    const CameraImage& stack = *image;
    bool ok = extractor.getFeaturesDB(stack[0], observations, mapPoints, 1.0f, 0, record->mapPointIndices,
                                      record->features, target->points);
    // Level 1 lies between two pyramid images, so it is resampled from the full-size one. The
    // older result is tested last on purpose: with ok in front, a failed level would short-circuit
    // the extraction of the following ones.
    ok = AR::CV::ImageOps::downSampleThreeToTwo(stack[0], scratchImage) &&
         extractor.getFeaturesDB(scratchImage, observations, mapPoints, kScaleLevel1, 1, record->mapPointIndices,
                                 record->features, target->points) &&
         ok;
    ok = extractor.getFeaturesDB(stack[1], observations, mapPoints, 0.5f, 2, record->mapPointIndices,
                                 record->features, target->points) &&
         ok;
    if (extractLevel3 && hasQuarterLevel(stack))
        ok = extractor.getFeaturesDB(stack[2], observations, mapPoints, 0.25f, 3, record->mapPointIndices,
                                     record->features, target->points) &&
             ok;

    for (uint32_t i = 0; i < record->features.size(); ++i) {
        // getFeature resolves an identifier through target id, keyframe id and index, so these
        // fields are filled in before the identifier goes to the tree. The index must equal the
        // position in the list.
        FeatureDB& feature = record->features[i];
        feature.keyframeId = keyframeId;
        feature.featureIndex = static_cast<uint16_t>(i);
        feature.targetSlot = target->id.slot;
        feature.targetUniqueId = target->id.uniqueId;
        feature.inlier = 1;
        // A full leaf leaves the feature outside the tree, its leaf all ones.
        if (target->active) feature.treeLeaf = tree->store(feature, feature.getIdentifier(), nullptr, searchParams);
    }
    numFeatures += record->features.size();
    return ok;
}

// Adds features for new observations to an existing keyframe, using the image kept in its record.
// Unlike addFromKeyframe, it drops features that an active target's tree cannot take.
bool FeatureSet::addToKeyframe(Target* target, uint16_t keyframeId,
                               const IFeatureDatabase::MsgObsNewArrayView& observations, bool extractLevel3) {
    if (!target) return false;
    Keyframe* record = target->getKeyframe(keyframeId);
    if (!record) return false;
    if (!record->image || record->image->size() < 2) return false;
    const CameraImage& stack = *record->image;
    if (stack[0].size().getItem(0) == 0 || stack[0].size().getItem(1) == 0) return false;

    // Everything from this index on is new; older features already have their index and leaf and
    // must not be stored again.
    const uint32_t first = record->features.size();
    reserveGrowing(record->features, first + observations.size() * (extractLevel3 ? 4 : 3));
    bool ok = AR::CV::ImageOps::downSampleThreeToTwo(stack[0], scratchImage);
    ok = extractor.getFeaturesDB(stack[0], observations, 1.0f, 0, record->mapPointIndices, record->features) && ok;
    ok = extractor.getFeaturesDB(scratchImage, observations, kScaleLevel1, 1, record->mapPointIndices,
                                 record->features) &&
         ok;
    ok = extractor.getFeaturesDB(stack[1], observations, 0.5f, 2, record->mapPointIndices, record->features) && ok;
    if (extractLevel3 && hasQuarterLevel(stack))
        ok = extractor.getFeaturesDB(stack[2], observations, 0.25f, 3, record->mapPointIndices, record->features) &&
             ok;
    if (record->features.size() == first) return ok;

    FeatureDBVector& features = record->features;
    uint32_t i = first;
    while (i < features.size()) {
        // The reference is taken anew on each pass, because after a drop the same index holds a
        // different feature.
        FeatureDB& feature = features[i];
        feature.keyframeId = keyframeId;
        feature.featureIndex = static_cast<uint16_t>(i);
        feature.targetSlot = target->id.slot;
        feature.targetUniqueId = target->id.uniqueId;
        feature.inlier = 1;
        // For an inactive target the features are only stamped, and none is dropped.
        if (!target->active) {
            ++i;
            continue;
        }
        feature.treeLeaf = tree->store(feature, feature.getIdentifier(), nullptr, searchParams);
        if (feature.treeLeaf != kNoLeaf) {
            ++i;
            continue;
        }
        // A full leaf: the feature is dropped and the last one takes its place.
        record->mapPointIndices[feature.mapPointId][levelOfScale(feature.scale)] = IndicesArray::NO_FEATURE;
        // With new features at 10 to 12 and number 10 refused, number 12 moves to 10, its map
        // point entry becomes 10 and the list shrinks to 12. The index stays at 10, so the moved
        // feature is stamped and stored on the next pass. It comes from behind the current
        // position and is not in the tree yet, so no leaf refers to its old index.
        const uint32_t last = features.size() - 1;
        if (i != last) {
            features[i] = features[last];
            record->mapPointIndices[features[i].mapPointId][levelOfScale(features[i].scale)] = i;
        }
        features.resize(last);
    }
    // Counted after the loop, so dropped features are not included.
    numFeatures += features.size() - first;
    return ok;
}

bool FeatureSet::releaseKeyframe(Target* target, uint16_t keyframeId) {
    if (!tree || !target) return false;
    // The tree is passed along so that the keyframe's features can leave it too; the returned
    // number is taken off the total.
    numFeatures -= target->removeKeyframe(keyframeId, *tree);
    return true;
}

bool FeatureSet::releaseKeyframe(const TargetIdentifier& identifier, uint16_t keyframeId) {
    Target* target = findTarget(identifier);
    if (!target) {
        AR_LOG_ERROR("FeatureSet::releaseKeyframe() : target is null");
        AR_ASSERT(false);
        return false;
    }
    return releaseKeyframe(target, keyframeId);
}

// Returns null for an identifier that no longer resolves, and the matching loops skip such
// candidates. The pointer leads into the keyframe's feature list, so it must not be kept across a
// call that grows or shrinks that list.
const FeatureDB* FeatureSet::getFeature(const FeatureIdentifier& id) const {
    const Target* target = findTarget(id.targetId);
    const Keyframe* keyframe = target ? target->getKeyframe(id.keyframeId) : nullptr;
    if (!keyframe) {
        AR::Common::logError("id.targetId.isSlotAndUniqueIdValid() && keyframe != NULL", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
        return nullptr;
    }
    // The list can shrink while an identifier is still held elsewhere: with 12 features left,
    // index 11 is the last one accepted.
    if (id.featureIndex >= keyframe->features.size()) {
        AR::Common::logError("block!=0 && index<numItems", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return nullptr;
    }
    return &keyframe->features[id.featureIndex];
}

}  // namespace Relocator

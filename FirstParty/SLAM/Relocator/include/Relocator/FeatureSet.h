// The relocaliser's feature database: one target per map, the vocabulary tree
// that indexes the features of the active targets, the keypoint detector and
// the feature extractor of camera and keyframe images, and descriptor matching
// against the tree's leaves.
//
// No lock of its own but for target creation: the owner holds `lock` around
// every use; matching only reads and may run on several jobs under that lock.
#ifndef RELOCATOR_FEATURESET_H
#define RELOCATOR_FEATURESET_H

#include "Relocator/Config_Vesko.h"
#include "Relocator/FeatureCorrespondence.h"
#include "Relocator/FeatureExtractor.h"
#include "Relocator/FeatureIdentifier.h"
#include "Relocator/IFeatureDatabase.h"
#include "Relocator/Keyframe.h"
#include "Relocator/Target.h"
#include "Relocator/TargetIdentifier.h"
#include "Relocator/UnivKMeansTree.h"

#include "AR/CV/FASTHarris.h"
#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/VectorWithUniqueID.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMapPoint.h"

#include <cstddef>
#include <cstdint>

namespace Relocator {

class FeatureSet {
public:
    typedef AR::Common::VectorWithUniqueID<Target::Ptr, TargetIdWithSlot> TargetVector;
    typedef UnivKMeansTree::BlockVector BlockVector;
    typedef UnivKMeansTree::CountVector CountVector;

    // Correspondences one camera query may record.
    static constexpr uint32_t MAX_CORRESPONDENCES_PER_QUERY = 10000;
    // Correspondences a query hands on as its best.
    static constexpr uint32_t MAX_BEST_CORRESPONDENCES = 6;
    // Targets the container may hold.
    static constexpr uint32_t MAX_TARGETS = 65534;

    // The detector keeps referring to config's detector part.
    explicit FeatureSet(Config_Vesko& config);
    ~FeatureSet();
    FeatureSet(const FeatureSet&) = delete;
    FeatureSet& operator=(const FeatureSet&) = delete;

    // Reads the built-in vocabulary and prepares the tree for searching.
    bool loadTree();

    Target* addTarget(const TargetIdentifier& identifier, const AR::Common::String& name);
    bool removeTarget(const TargetIdentifier& identifier);
    bool activateTarget(const TargetIdentifier& identifier);
    bool deactivateTarget(const TargetIdentifier& identifier);
    bool isTargetActive(const TargetIdentifier& identifier) const;
    uint32_t getNumActiveTargets() const;
    bool resetTarget(const TargetIdentifier& identifier);

    // The first target in slot order with the identifier, or with this linked map id.
    Target* getTarget(const TargetIdentifier& identifier);
    const Target* getTarget(const TargetIdentifier& identifier) const;
    Target* getTarget(const AR::Common::String& sourceTargetId);
    const Target* getTarget(const AR::Common::String& sourceTargetId) const;
    // By slot, else by unique id; the slot found is written into the argument.
    Target* getTarget(const TargetIdWithSlot& id);
    const Target* getTarget(const TargetIdWithSlot& id) const;

    void linkMapIdTotarget(const TargetIdentifier& identifier, const AR::Common::String& mapId);
    void unlinkMapIdTotarget(const TargetIdentifier& identifier, const AR::Common::String& mapId);

    bool getFeaturesCam(const AR::CV::ImagePyramid<unsigned char, 8>& pyramid, const Camera& camera,
                        bool extractLevel2, FeatureCamVector& out);

    // The features of one keyframe of a whole map, into an empty keyframe record.
    bool addFromKeyframe(const TargetIdentifier& identifier, const SLAM::SourceKeyframe& keyframe,
                         const SLAM::SourceMapPointVectorWithUniqueId& mapPoints, bool extractLevel3);
    // The features of new observations of a keyframe the target has.
    bool addToKeyframe(Target* target, uint16_t keyframeId, const IFeatureDatabase::MsgObsNewArrayView& observations,
                       bool extractLevel3);
    bool releaseKeyframe(Target* target, uint16_t keyframeId);
    bool releaseKeyframe(const TargetIdentifier& identifier, uint16_t keyframeId);

    // The feature named by the identifier, whose target slot is corrected; null
    // (with a report) when it names nothing stored.
    const FeatureDB* getFeature(const FeatureIdentifier& id) const;

    // The database features of the leaves within threshold of a camera
    // feature: the best MAX_BEST_CORRESPONDENCES appended to out, the rest (when
    // there are more) replacing extra's content. The number of features taken
    // from the leaves.
    size_t match(const FeatureCam* query, const BlockVector& blocks, const CountVector& counts, float threshold,
                 FeatureCorrespondenceVector& scratch, FeatureCorrespondenceVector& out,
                 FeatureCorrespondenceVector* extra) const;
    // The same for a keyframe's feature under loop test: scalar, features that
    // are not inliers skipped, no limit on the scratch store.
    template <class FEATURE>
    uint32_t match(const FEATURE* query, const BlockVector& blocks, const CountVector& counts, float threshold,
                   FeatureDBCorrespondenceVector& scratch, FeatureDBCorrespondenceVector& out,
                   FeatureDBCorrespondenceVector* extra) const;

    const UnivKMeansTree& getTree() const { return *tree; }
    UnivKMeansTree& getTree() { return *tree; }
    const TargetVector& getTargets() const { return targets; }
    const SearchParams& getSearchParams() const { return searchParams; }
    uint32_t getNumFeatures() const { return numFeatures; }
    AR::Common::Mutex& getLock() { return lock; }
    AR::CV::FASTHarris& getDetector() { return *detector; }

private:
    Target* findTarget(const TargetIdentifier& identifier) const;
    Target* findTarget(const AR::Common::String& sourceTargetId) const;
    Target* findTarget(const TargetIdWithSlot& id) const;

    UnivKMeansTree* tree;
    TargetVector targets;
    SearchParams searchParams;
    AR::CV::FASTHarris* detector;
    uint32_t numFeatures;
    AR::Common::Mutex lock;
    AR::CV::Image<unsigned char> scratchImage;
    AR::Common::Mutex creationLock;
    uint32_t nextUniqueId;
    FeatureExtractor extractor;
};

template <>
uint32_t FeatureSet::match<FeatureDB>(const FeatureDB* query, const BlockVector& blocks, const CountVector& counts,
                                      float threshold, FeatureDBCorrespondenceVector& scratch,
                                      FeatureDBCorrespondenceVector& out, FeatureDBCorrespondenceVector* extra) const;

}  // namespace Relocator

#endif

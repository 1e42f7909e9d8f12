// Picks a subset of a map's keyframes that is good for tracking and visually
// distinct: each keyframe is scored by how squarely it sees its points'
// surface normals, its sharpness and its observation count; then keyframes are
// kept greedily from the best score down, and a keyframe is dropped when its
// patches, warped into an already kept keyframe, look the same there. Writes
// "centre.csv", "data.csv" and "trackingPruningOutput.txt"; removes the
// dropped keyframes only when asked to.
#ifndef SLAM_MAPPER_MAPCOMMANDPRUNETRACKINGKEYFRAME_H
#define SLAM_MAPPER_MAPCOMMANDPRUNETRACKINGKEYFRAME_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMap.h"

#include "AR/CV/Match/NCC.h"
#include "AR/Common/Map.h"
#include "AR/Common/Path.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {

class MapCommandPruneTrackingKeyframe : public MapCommand {
public:
    enum STATUS : uint8_t { UNSCORED = 0, PROCESSING = 1, TO_DISCARD = 2, TO_KEEP = 3 };

    struct KeyframeData {
        KeyframeData() : mScore(0.0f), mStatus(UNSCORED), mKeyframe(nullptr) {}
        float mScore;
        uint8_t mStatus;
        SourceKeyframe* mKeyframe;
    };
    // Ordered by unique id, then slot.
    struct KeyframeKey {
        KeyframeKey() {}
        explicit KeyframeKey(const KeyframeId& keyframeId) : id(keyframeId) {}
        bool operator<(const KeyframeKey& other) const {
            if (id.uniqueId.get() != other.id.uniqueId.get()) return id.uniqueId.get() < other.id.uniqueId.get();
            return id.slot.get() < other.id.slot.get();
        }
        KeyframeId id;
    };
    typedef AR::Common::Map<KeyframeKey, KeyframeData> KeyframeIdDataMap;

    // The defaults: weight by blur, no removal, results written, NCC
    // threshold 110, 50 matches, minimum score 0.
    MapCommandPruneTrackingKeyframe();

    SLAM_MAPPER_DECLARE_TYPE;

    AR::Common::String describeOutput(int result) override;
    AR::Common::String describe() override;
    unsigned int getProperties() const override;
    int execute(Mapper* mapper) override;

    bool initialiseProcessingData(SourceMap* map, KeyframeIdDataMap& data);
    bool selectTrackingKeyframeSubsetNCC(SourceMap* map, KeyframeIdDataMap& data);
    // avgScore: the truncated mean NCC (times 128) of the counted patches, -129 without any.
    bool computeAverageNCC(SourceMap* map, const KeyframeId& candidate, const KeyframeId& kept, int& avgScore,
                           int& count);
    KeyframeId selectNextBestKeyframe(KeyframeIdDataMap& data) const;
    void discardKeyframeBelowScore(KeyframeIdDataMap& data, float threshold) const;
    bool removeKeyframes(SourceMap* map, KeyframeIdDataMap& data) const;
    void printData(const KeyframeIdDataMap& data) const;
    void printBenchmarkingData(const KeyframeIdDataMap& data) const;
    bool writePruningResults(const AR::Common::Path& path, const KeyframeIdDataMap& data) const;

    const bool mWeightByBlur;
    const bool mRemoveKeyframes;
    const bool mWriteResults;
    const int32_t mNCCThreshold;
    const int32_t mMinMatchCount;
    const float mMinScore;

    // The discard rule of the selection for one comparison with a kept keyframe.
    static bool discards(int avgScore, int count, uint32_t numCandidateObservations, int32_t nccThreshold,
                         int32_t minMatchCount);

protected:
    // Other parameters, for derived commands.
    MapCommandPruneTrackingKeyframe(bool weightByBlur, bool removeKeyframes, bool writeResults, int32_t nccThreshold,
                                    int32_t minMatchCount, float minScore);

private:
    AR::CV::NCC ncc;
};

}  // namespace Mapper
}  // namespace SLAM

#endif

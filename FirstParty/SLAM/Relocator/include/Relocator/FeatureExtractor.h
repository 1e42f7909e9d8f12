// Turns 8-bit grey images into rotation-normalised 36-byte descriptors: around
// each point a 25x25 region gives an orientation (1024 units a full turn) from
// weighted symmetric pixel differences; a 17x17 patch is sampled from it turned
// back by that orientation through a precomputed fixed-point rotation table,
// and the vision library describes the patch.
//
// Camera side: the keypoints of a live pyramid become FeatureCam records, four
// worker-pool jobs per level. Database side: map-point observations in keyframe
// images become FeatureDB records, on the calling thread. The extractor keeps a
// pool of scratch images, so it serves one call at a time.
#ifndef RELOCATOR_FEATUREEXTRACTOR_H
#define RELOCATOR_FEATUREEXTRACTOR_H

#include "Relocator/FeatureCam.h"
#include "Relocator/FeatureDB.h"
#include "Relocator/IFeatureDatabase.h"
#include "Relocator/IndicesArray.h"
#include "Relocator/SourcePointStorage.h"

#include "AR/CV/Camera.h"
#include "AR/CV/FASTHarris.h"
#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/CV/Image/SmallImage.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Vector.h"
#include "AR/Common/VectorWithUniqueID.h"
#include "AR/Math/Vector.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMapPoint.h"

#include "kiwo.h"

#include <atomic>
#include <cstdint>

namespace Relocator {

class FeatureExtractor {
public:
    static constexpr int REGION_SIZE = 25;
    static constexpr int PATCH_SIZE = 17;
    static constexpr int NUM_PATCH_SAMPLES = PATCH_SIZE * PATCH_SIZE;
    static constexpr int DESC_ORI_MIN = 0;
    static constexpr int DESC_ORI_MAX = 1024;
    static constexpr int ROTATION_TABLE_SIZE = 256;
    // Rotation blocks for the row strides of a region, a 320-wide and a 640-wide image.
    static constexpr int NUM_ROTATION_BLOCKS = 3;
    static constexpr int ORIENTATION_THRESHOLD = 3000;
    static constexpr int NUM_JOBS = 4;

    // One sample of a rotated patch: the top-left neighbour's offset from the
    // region's top-left pixel and the bilinear weights in 1/256.
    struct SamplePos {
        int16_t offset;
        uint8_t fracX;
        uint8_t fracY;
    };
    static_assert(sizeof(SamplePos) == 4, "16-bit offset and two weights");

    // The 289 samples of one rotation, row by row.
    typedef SamplePos RotationSamples[NUM_PATCH_SAMPLES];
    typedef RotationSamples RotationTable[NUM_ROTATION_BLOCKS * ROTATION_TABLE_SIZE];

    typedef AR::CV::SmallImage<unsigned char, REGION_SIZE, REGION_SIZE> Region;
    typedef AR::CV::SmallImage<unsigned char, PATCH_SIZE, PATCH_SIZE> Patch;
    typedef AR::CV::Image<unsigned char> Image8;
    typedef AR::CV::ImagePyramid<unsigned char, 8> ImagePyramid;
    typedef AR::CV::Camera<float> Camera;
    typedef AR::Common::Vector<AR::Math::Vec2F> KeypointVector;
    typedef AR::Common::Vector<SLAM::SourceKeyframe::Observation> ObservationVector;
    typedef SLAM::SourceMapPointVectorWithUniqueId MapPointVector;

    // What the four jobs of one level share. The two counters are their only
    // shared writes; each job writes only the output records it claimed.
    struct FeatureExtractorCallbackData {
        kiwo_worker_pool_synctoken_t* token;
        std::atomic<int32_t>* nextKeypoint;
        std::atomic<int32_t>* outputCounter;
        const Image8* level;
        const Camera* camera;
        const KeypointVector* keypoints;
        float scale;
        FeatureCamVector* out;
        const Image8* blurred;
        const RotationSamples* table;
    };

    // Fills the rotation table; the image pool starts empty with room for 16.
    FeatureExtractor();
    ~FeatureExtractor();
    FeatureExtractor(const FeatureExtractor&) = delete;
    FeatureExtractor& operator=(const FeatureExtractor&) = delete;

    static void fillRotationLUT(RotationTable& table);
    // One rotation (orientation in 1024 units) for any row stride.
    static void fillRotationLUT(int orientation, RotationSamples& samples, int rowStride);

    // True and the orientation 0..1023 when the gradient around the point is
    // strong enough; else false, orientation unchanged. The image form reads
    // around centre (which must lie at least 4 pixels inside), the region form
    // around its pixel (12, 12).
    static bool findOrientation(const Image8& image, const AR::Math::Vec2I& centre, int& orientation, int threshold);
    static bool findOrientation(const Region& region, int& orientation, int threshold);

    // The patch of the 25x25 window at corner turned by orientation (negative
    // values count from 1024). The image's row stride must be 320 or 640; any
    // other is logged and refused, the patch untouched.
    static bool copyRotated(const Image8& image, AR::Math::Vec2I corner, Patch& patch, int orientation,
                            const RotationSamples* table);
    static bool copyRotated(const Region& region, Patch& patch, int orientation, const RotationSamples* table);

    // Orientation, rotated patch and descriptor of one region into feature;
    // false when the orientation or the descriptor fails.
    bool getDescriptor(const Region& region, uint32_t mapPointId, const AR::Math::Vector<unsigned short, 2>& pos,
                       float scale, FeatureDB& feature) const;

    // Detects keypoints on the pyramid and describes them on level 1 (scale
    // 0.5), then level 0; first level 2 (0.25) when extractLevel2 is set. False
    // for a pyramid of fewer than two levels.
    bool getFeaturesCam(const ImagePyramid& pyramid, const Camera& camera, AR::CV::FASTHarris& detector,
                        bool extractLevel2, FeatureCamVector& out);
    // Appends the features of the keypoints (level-0 pixels) described on one
    // level, in row-major order; only described keypoints give records, each
    // with its index as id.
    bool getFeaturesCam(const Image8& level, const Camera& camera, const KeypointVector& keypoints, float scale,
                        FeatureCamVector& out);

    // Appends the features of a keyframe's observations described on image
    // (the keyframe image at scale), storing the points' positions and their
    // feature indices for level. Always true.
    bool getFeaturesDB(const Image8& image, const ObservationVector& observations, const MapPointVector& mapPoints,
                       float scale, int level, MapPtIdIndicesMap& indices, FeatureDBVector& out,
                       SourcePointStorage& points);
    // The same for new-observation messages.
    bool getFeaturesDB(const Image8& image, const IFeatureDatabase::MsgObsNewArrayView& observations, float scale,
                       int level, MapPtIdIndicesMap& indices, FeatureDBVector& out);

    // A pooled scratch image of that width and height (row stride = width).
    Image8& getImageFromPool(const AR::Math::Vec2I& size);

    static void featureExtractorCallback(FeatureExtractorCallbackData* data);

    // The whole table: the region block, then the 320 and the 640 block.
    const RotationSamples* getRotationTable() const { return rotationTable; }

private:
    RotationSamples* rotationTable;
    AR::Common::Vector<AR::Common::SmartPtr<Image8> > imagePool;
    KeypointVector sortedKeypoints;
};

}  // namespace Relocator

#endif

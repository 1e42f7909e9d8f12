// The tracker's client of the vision accelerator. Per camera it owns a linear
// 8-bit pyramid in accelerator memory (the tracker builds its own pyramid in
// views on it), a ZBFC copy of every level made by the accelerator's
// down-scaler after each frame, and the engines that work on the ZBFC levels:
// Harris corners and 8x8 NCC search (tracking batches and stereo batches).
//
// The client takes no lock: one caller thread at a time. Accelerator
// completions only mark the level or detection they finish; a reader waits for
// the level it reads, and learns there whether the run failed.
#ifndef KVE_KVEPROCESSOR_H
#define KVE_KVEPROCESSOR_H

#include <cstddef>
#include <cstdint>

#include "AR/CV/FASTHarris.h"
#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/SmallImage.h"
#include "AR/Common/ArrayView.h"
#include "AR/Math/Vector.h"
#include "KVE/KveProcessorConfig.h"

namespace KVE {

typedef AR::CV::SmallImage<unsigned char, 8, 8> Patch;

// One match result.
struct Match {
    float x;  // pixels of the searched level, multiples of 0.25
    float y;
    float score;
    int32_t featureIdx;  // runNcc: the input slot; runStereo: the request's index
    // 0 good; 1 score below the minimum (runNcc: any slot that is not good);
    // 2 ambiguous; 3 outside the epipolar window or the image.
    uint8_t status;
};

// One stereo request.
struct StereoRightCamPix {
    int32_t featureIdx;
    AR::Math::Vec2I searchStart;  // predicted pixel in the right image
    AR::Math::Vec2F xRange;       // smallest and largest x of the search window
    AR::Math::Vec2F yRange;
    AR::Math::Vec2F rightCamMin;  // epipolar end points, normalised right-camera coordinates
    AR::Math::Vec2F rightCamMax;
    AR::Math::Vec2F rightCamInf;
};

class KveProcessor {
public:
    static constexpr int MAX_NCC_FEATURES = 400;
    static constexpr int MAX_STEREO_FEATURES = 750;

    struct NCCResult {
        int numGood;
        AR::Common::ArrayView<const Match> matches;  // one per input slot
    };

    struct StereoResult {
        StereoResult(int good, AR::Common::ArrayView<const Match> matchView,
                     AR::Common::ArrayView<const StereoRightCamPix> searchView);
        int numGood;
        AR::Common::ArrayView<const Match> matches;  // one per request, in batch order
        AR::Common::ArrayView<const StereoRightCamPix> searchInfo;
    };

    KveProcessor();
    ~KveProcessor();
    KveProcessor(const KveProcessor&) = delete;
    KveProcessor& operator=(const KveProcessor&) = delete;

    bool init(bool stereo, const KveProcessorConfig& config, AR::Math::Vec2I imageSize);
    const KveProcessorConfig& getConfig() const;

    // A view on a level of the camera's linear pyramid (accelerator memory).
    AR::CV::Image8 getPyramidImg(size_t camera, size_t level) const;
    // Converts every level of every camera into its ZBFC copy.
    bool runZbfcConverter();
    // Waits for the conversions the last runZbfcConverter started: until they end
    // the accelerator still reads the linear levels, so new pixels wait for this.
    void waitForZbfcConverter();

    void runHcdAsync(int nScale, int camIdx);
    // Harris corners of level nScale appended to keypoints (scores x 4); corners
    // on set mask pixels (level coordinates) are dropped. Returns the number appended.
    int runHcd(int nScale, AR::CV::FASTHarris::KeypointVector& keypoints, const AR::CV::Image8* mask,
               bool bIsCallerAsync, int camIdx);

    // The first nFeatures slots of the caller's blocks of 400 searched on level
    // nScale; positions are rewritten in place.
    NCCResult runNcc(int nScale, Patch* patches, AR::Math::Vec2I* positions, float minScore, int nFeatures,
                     int camIdx);
    StereoResult runStereo(int camIdx, int minScore);
    void clearStereoMatchData();
    void addStereoMatchData(int featureIdx, const Patch& patch, const AR::Math::Vec2I& searchStart,
                            const AR::Math::Vec2I& xRange, const AR::Math::Vec2I& yRange,
                            const AR::Math::Vec2F& rightCamMin, const AR::Math::Vec2F& rightCamMax,
                            const AR::Math::Vec2F& rightCamInf);
    size_t getBatchFeatureNumber() const;

    bool registerBuffer(int, void*, uint32_t);
    bool deregisterBuffer(int, void*, uint32_t);

    class PImpl;

private:
    PImpl* impl;
};

}  // namespace KVE

#endif

// The accelerator's NCC engine as the client uses it: 8x8 patches searched
// around predicted positions on one level (tracking) or in four windows along
// the row of the right image (stereo batches of up to 750 requests).
#ifndef KVE_KVENCC_H
#define KVE_KVENCC_H

#include <cstddef>
#include <cstdint>

#include "AR/Common/SmallVector.h"
#include "AR/Common/Vector.h"
#include "KVE/KveProcessor.h"
#include "KVE/KveProcessorConfig.h"
#include "kve.h"

namespace KVE {

class KveNcc {
public:
    static constexpr int NUM_LEVELS = 3;
    static constexpr int BATCH_CAPACITY = 750;
    static constexpr uint32_t SEARCH_INFO_BYTES = 12000;
    static constexpr uint32_t PATCH_BUFFER_BYTES = 48000;

    KveNcc();
    ~KveNcc();
    KveNcc(const KveNcc&) = delete;
    KveNcc& operator=(const KveNcc&) = delete;

    bool init(const kvePyramidImage& pyramid, size_t numCameras, const KveNccParam& params);
    bool run(const kveImage& image, const Patch* patches, AR::Math::Vec2I* positions, size_t count, int nScale,
             int camIdx);
    bool runStereo(const kveImage& image);
    void clearMatchingBatchData();
    void deInit();

    AR::Common::Vector<Match> mMatches;
    AR::Common::Vector<StereoRightCamPix> mStereoRightCamPix;
    const KveNccParam* mParams;
    AR::Common::SmallVector<Patch, BATCH_CAPACITY> mPatches;
    kveNccOutput mOutput;
    kveHandle mHandle[NUM_LEVELS];
    kveNccConfig mConfig;
    kveOutputMemReq mRequirement;
    kveSessionHandle mSession;
    kveNccSearchInfo* mSearchInfo;
    uint8_t* mPatchBuffer;
    size_t mNumCameras;
};

}  // namespace KVE

#endif

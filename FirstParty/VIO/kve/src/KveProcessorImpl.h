// The client's private part: the session, the configuration copy, the linear
// and ZBFC pyramids of every camera and the accelerator engines.
#ifndef KVE_KVEPROCESSORIMPL_H
#define KVE_KVEPROCESSORIMPL_H

#include <cstddef>

#include "AR/Common/Vector.h"
#include "KVE/KveProcessor.h"
#include "KveDownScaler.h"
#include "KveHcd.h"
#include "KveNcc.h"
#include "kve.h"

namespace KVE {

class KveProcessor::PImpl {
public:
    PImpl();
    ~PImpl();

    bool init(bool stereo, const KveProcessorConfig& config, AR::Math::Vec2I imageSize);
    bool setupPyramids(const kveImageInfo& info);
    void deInit();

    // Waits for the ZBFC conversion of a level when conversions run asynchronously,
    // between the caller's two INFO lines; false when that conversion failed.
    bool waitForLevel(int camera, int level, const char* before, const char* after);
    // The ZBFC level, null (reported) for a camera or level outside the pyramids.
    const kveImage* zbfcLevel(int camera, int level) const;
    int hcdThreshold(int level) const;

    size_t mNumCameras;
    kveSessionHandle mSession;
    KveProcessorConfig mConfig;
    // No pyramid-scaler engine exists here: bUseDownScaler false is refused at init.
    KveNcc mNccProcessor;
    KveDownScaler mDownScalerProcessor;
    KveHcd mHcdProcessor;
    AR::Common::Vector<kvePyramidImage> mPyImgs;
    AR::Common::Vector<kvePyramidImage> mPyImgsZbfc;

private:
    void freePyramids(AR::Common::Vector<kvePyramidImage>& pyramids);
};

}  // namespace KVE

#endif

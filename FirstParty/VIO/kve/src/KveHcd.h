// The accelerator's Harris engine as the client uses it: one handle per camera
// at the configured start level, a feature-point buffer per handle, and a
// completion mark per camera and level for asynchronous detections.
#ifndef KVE_KVEHCD_H
#define KVE_KVEHCD_H

#include <cstddef>
#include <cstdint>

#include "KVE/KveProcessorConfig.h"
#include "KveSynchronizer.h"
#include "kve.h"

namespace KVE {

class KveHcd {
public:
    static constexpr int MAX_HANDLES = 6;

    KveHcd();
    ~KveHcd();
    KveHcd(const KveHcd&) = delete;
    KveHcd& operator=(const KveHcd&) = delete;

    bool init(const kvePyramidImage& pyramid, size_t numCameras, const KveHcdParam& params);
    // The count of the run's feature-point buffer (output(level, camera)); 0 on failure.
    int run(const kveImage& image, int threshold, int level, bool bIsCallerAsync, int camera);
    int runAsync(const kveImage& image, int threshold, int level, int camera);
    void deInit();

    // Index of a camera and level, -1 (reported) outside the engine.
    int indexOf(int level, int camera) const;

    static void callback(int status, kveFeaturePointOutput* output, kveHandle handle, void* pSessionUserData,
                         void* pTaskUserData);

    KveSynchronizer mSynchronizers[MAX_HANDLES];
    const KveHcdParam* mParams;
    kveHandle mHandle[MAX_HANDLES];
    kveFeaturePointOutput mOutput[MAX_HANDLES];
    uint32_t mScoreShift[MAX_HANDLES];
    kveFeaturePointConfig mConfig;
    kveOutputMemReq mRequirement[MAX_HANDLES];
    kveSessionHandle mSession;
    int mOctaves;
    size_t mNumInputImages;
};

}  // namespace KVE

#endif

// The accelerator's down-scaler as the client uses it: converts a level of the
// linear pyramid into its ZBFC copy, synchronously through one handle or
// asynchronously through one handle and one completion mark per camera and level.
#ifndef KVE_KVEDOWNSCALER_H
#define KVE_KVEDOWNSCALER_H

#include <cstddef>

#include "KVE/KveProcessorConfig.h"
#include "KveSynchronizer.h"
#include "kve.h"

namespace KVE {

class KveDownScaler {
public:
    static constexpr size_t MAX_HANDLES = 6;

    KveDownScaler();
    ~KveDownScaler();
    KveDownScaler(const KveDownScaler&) = delete;
    KveDownScaler& operator=(const KveDownScaler&) = delete;

    bool init(size_t numCameras, const KveScalerParam& params);
    int runSingleOutput(const kveImage& source, kveImage& destination, int camera, int level);
    // Marks the level converted without running the accelerator (asynchronous mode only).
    void fakeZbfcConversion(const kveImage& source, kveImage& destination, int camera, int level);
    // True when the level's conversion finished without error.
    bool waitForLevel(int camera, int level);
    void deInit();

    static void callback(int status, kveImage* output, kveHandle handle, void* pSessionUserData,
                         void* pTaskUserData);

    KveSynchronizer* mSynchronizers;
    size_t mNumSynchronizers;
    const KveScalerParam* mParams;
    kveHandle mHandle[MAX_HANDLES];
    kveSessionHandle mSession;

private:
    // The mark of a camera and level, null (reported) outside the array.
    KveSynchronizer* synchronizer(int camera, int level);
};

}  // namespace KVE

#endif

// Settings of the vision-accelerator client, read with the filter parameters
// from the "SFConfig.KveConfig" keys; the client keeps its own copy.
#ifndef KVE_KVEPROCESSORCONFIG_H
#define KVE_KVEPROCESSORCONFIG_H

namespace KVE {

struct KveScalerParam {
    int octaves = 3;
    // Only halving is supported: any other ratio is reported at init.
    float ratio = 0.5f;
    bool bAsyncEnable = true;
};

struct KveNccParam {
    int StartLevel = 2;
    int ThresholdL0 = 85;
    int ThresholdL1 = 85;
    int ThresholdL2 = 85;
};

struct KveHcdParam {
    int StartLevel = 2;
    int ThresholdL0 = 11;
    int ThresholdL1 = 11;
    int ThresholdL2 = 0;
    bool bAsyncEnable = true;
};

struct KveStereoParam {
    int StereoMatchingThreshold = 95;
};

struct KveProcessorConfig {
    bool enable = false;
    KveScalerParam ScalerParams;
    KveNccParam NccParams;
    KveHcdParam HcdParams;
    KveStereoParam StereoParams;
    // No key: this system has no pyramid-scaler engine.
    bool bUseDownScaler = true;
};

}  // namespace KVE

#endif

// Warm-start parameters: the key=value warm-start text and the 232-byte record
// the host hands over, loaded (version and checksum checked) and applied to the
// default filter parameters.
#include "FuzzSupport.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/WarmStartParameters.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VIO::SensorFusionParameters parameters;
    VIO::WarmStartParams fromText;
    fromText.loadFromTextBuffer(data, size);
    VIO::WarmStartParameters holder;
    holder.load(&fromText, &parameters);

    // The bytes as the record itself.
    if (size >= sizeof(VIO::WarmStartParams)) {
        VIO::WarmStartParams record;
        std::memcpy(static_cast<void*>(&record), data, sizeof record);
        holder.load(&record, &parameters);
        holder.applyParams(&parameters);
        parameters.initWarmStart(&record);
    }
    return 0;
}

// The keyframe-creator call files as their replay reads them:
// KeyframeCreatorSerializer::execute_createInitialKeyframe and
// execute_addKeyframeWithoutDepthMap on the input as file 0 (no creator is
// called), and openFuncFileForReading with the input's tail as the caller's
// name format.
#include "FuzzSupport.h"

#include "SLAM/Mapper/KeyframeCreator/KeyframeCreatorSerializer.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    typedef SLAM::Mapper::KeyframeCreatorSerializer Serializer;
    VkFuzz::writeScratchFile("call_000.bin", data, size);
    const std::string format = VkFuzz::scratchDir() + "/call_%03zu.bin";
    size_t fileNumber = 0;
    Serializer::execute_createInitialKeyframe(SLAM::MapId(), fileNumber, format.c_str(), nullptr, SLAM::FrameInfo());
    fileNumber = 0;
    Serializer::execute_addKeyframeWithoutDepthMap(SLAM::MapId(), fileNumber, format.c_str(), nullptr,
                                                   SLAM::FrameInfo());
    // The bytes after the kind word as a name format (up to its first zero).
    if (size > 4) {
        const std::string name(reinterpret_cast<const char*>(data) + 4, size - 4);
        Serializer::FUNCTION_ID id = Serializer::CREATE_INITIAL_KEYFRAME;
        FILE* file = Serializer::openFuncFileForReading(fileNumber, name.c_str(), id, true);
        if (file != nullptr) std::fclose(file);
    }
    return 0;
}

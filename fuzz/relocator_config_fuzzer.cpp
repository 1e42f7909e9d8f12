// The relocaliser's configuration ("Vesko.Relocator") as the tracker-side
// relocator reads it: the built-in values, then the keys of the text; a record
// that reads initialises a relocaliser, whose feature extraction and
// relocalisation of one textured frame then run on the values read.
#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Common/String.h"
#include "FuzzSupport.h"
#include "Relocator/ConfigDefault.h"
#include "Relocator/ConfigFromXML.h"
#include "Relocator/Config_Vesko.h"
#include "Relocator/Relocator.h"

#include <cstdint>
#include <string>

namespace {

const uint32_t kWidth = 160;
const uint32_t kHeight = 120;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    VkFuzz::workInScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    AR::Common::ConfigNode root;
    if (!root.setFromXMLString(text.c_str())) return 0;

    Relocator::Config_Vesko config;
    Relocator::ConfigDefault().set(config);
    Relocator::ConfigFromXML fromXml;
    fromXml.setExternalConfigNode(&root);
    if (fromXml.set(config)) {
        Relocator::Relocator relocator;
        if (relocator.init(config)) {
            AR::CV::Camera<float> camera;
            camera.set(AR::Math::Vec2F(float(kWidth), float(kHeight)), AR::Math::Vec2F(120.0f, 120.0f),
                       AR::Math::Vec2F(79.5f, 59.5f), AR::CV::Camera<float>::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
            relocator.getCamera() = camera;
            AR::CV::Image8 image;
            image.allocPixels(AR::CV::PixelPos(int(kWidth), int(kHeight)), AR::Common::MEMORY_ALIGNMENT_16);
            VkFuzz::texture(image.pixels(), kWidth, kHeight, uint32_t(image.getStride()), 8, 0);
            AR::CV::ImagePyramid<unsigned char, 8> pyramid;
            pyramid.setNumLevels(3);
            if (pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16)) {
                relocator.createMap(AR::Common::String("SLAMMap"));
                relocator.relocate(pyramid);
                Relocator::FeatureCamVector features;
                relocator.getFeatureSet()->getFeaturesCam(pyramid, camera, false, features);
            }
        }
    }
    // The readers may set the logger's level from the text.
    VkFuzz::quietVerboseLogger();
    return 0;
}

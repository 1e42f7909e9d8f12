#include "VIO/features/IVIOMapping.h"

#include <cstring>
#include <new>

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Matrix.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/PointCloud.h"
#include "VIO/features/SLAMMapperData.h"

namespace VIO {

SLAMMapperData* IVIOMapping::allocMapperDataMemory() {
    void* memory = ::operator new(sizeof(SLAMMapperData), std::nothrow);
    if (!memory) return nullptr;
    // Zero bytes first, so that padding is deterministic in every copy made of it.
    std::memset(memory, 0, sizeof(SLAMMapperData));
    // Every slot in its empty state: map-point ids all ones with unset
    // measurements, anchors with id 0 at identity.
    SLAMMapperData* data = new (memory) SLAMMapperData();
    data->allocated = true;
    data->mapPointsDataOffset = SLAMMapperData::NONE_PUBLISHED;
    data->anchorDataOffset = SLAMMapperData::NONE_PUBLISHED;
    data->mapPointsDataSize = 0;
    data->anchorDataSize = 0;
    // The slots keep their empty state; the writer sets the counts when it publishes.
    data->mapPointsData.resize(0);
    data->anchorData.resize(0);
    return data;
}

void IVIOMapping::freeMapPointDataMemory(SLAMMapperData* data) {
    if (!data) return;
    data->mapPointsData.clear();
    data->anchorData.clear();
    delete data;
}

FeatureDataVIOtoSLAMVector* IVIOMapping::allocFeatureDataMemory() {
    FeatureDataVIOtoSLAMVector* data = new (std::nothrow) FeatureDataVIOtoSLAMVector();
    if (!data) return nullptr;
    // The element defaults are the empty slots (ids -1, +infinity inverse
    // depths); only the counts need setting.
    data->clear();
    for (FeatureDataVIOtoSLAM& camera : *data) camera.clear();
    return data;
}

void IVIOMapping::freeFeatureDataMemory(FeatureDataVIOtoSLAMVector* data) {
    if (!data) return;
    delete data;
}

bool IVIOMapping::init(const Attr_Init_In& in) {
    if (!in.config) {
        AR_LOG_ERROR("No configuration to load the camera calibration from");
        return false;
    }
    FullStereoCameraCalibration cameras;
    if (!FullStereoCameraCalibration::loadCamCalibration(cameras, *in.config)) return false;
    return init(in, cameras);
}

bool IVIOMapping::updatePointCloud(PointCloud&, const AR::Math::Matrix<float, 3, 3>&) { return false; }

}  // namespace VIO

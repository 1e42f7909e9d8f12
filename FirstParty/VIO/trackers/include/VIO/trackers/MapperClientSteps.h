// What the trackers' mapper clients do alike with the mapping side: the
// start-up record they hand it, the condition they ask of it, the size of the published map-point half,
// slice features made from its map points on the worker pool, and the
// published anchors in the form the front end reports.
#ifndef VIO_MAPPERCLIENTSTEPS_H
#define VIO_MAPPERCLIENTSTEPS_H

#include <cstdint>

#include "AR/Common/ArrayView.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Common/Vector.h"
#include "TrackerInterface/HeadTrackerInterface.h"
#include "VIO/features/IVIOMapping.h"
#include "VIO/features/Results.h"
#include "VIO/features/SLAMMapperData.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/features/SliceFeature.h"

namespace VIO {

// The mapping side's start-up record of a tracker: its pixel-noise variance,
// the largest of its tracking levels, its detection levels plus 1 and 1, and
// its configuration tree.
IVIOMapping::Attr_Init_In mappingInitInput(const SensorFusionParameters& params, const AR::Common::ConfigNode* config);

// Gives a client's previous exchange records back to the mapping side and
// takes both anew; false, with the message of the one that cannot be had (and
// for the mapper data the assertion report "mapperData"), when one is refused.
bool takeExchangeRecords(IVIOMapping& mapping, SLAMMapperData*& mapperData, FeatureDataVIOtoSLAMVector*& featureData,
                         const char* noMapperData, const char* noFeatureData);

// The mapping side's condition for a frame: asked with the inverse of the
// frame's camera pose and its should-reset-map flag, the answer preset to the
// defaults of the record with the client's mapper data.
IVIOMapping::Attr_GetMapperCondition_Out queryMapperCondition(IVIOMapping& mapping, const Results& results,
                                                              SLAMMapperData* mapperData);

// The published half's map points that lie inside the list; a size that would
// leave the list is reported and cut. 0 before the first publication.
uint32_t publishedMapPointCount(const SLAMMapperData& data);

// Features [0, n) cleared and initialised from points [0, n) on the worker
// pool, each index by exactly one of at most `workers` workers (the caller one
// of them). A feature that refuses its point is reported with failureMessage
// and the assertion "false", and stays cleared. The number refused.
uint32_t rebuildSliceFeatures(AR::Common::Vector<SliceFeature>& features, const SLAMMapPointData* points, uint32_t n,
                              uint32_t numCameras, uint32_t workers, const char* failureMessage);

// The published anchor half; empty before the first publication and for a
// half that would leave the list.
AR::Common::ArrayView<const AnchorPoint> publishedAnchors(const SLAMMapperData& data);
TrackerInterface::AnchorList toAnchorList(const AR::Common::ArrayView<const AnchorPoint>& anchors);

}  // namespace VIO

#endif

// The tracking-to-mapping bridge of the default tracker, as far as the tracker
// reaches it without a running map: the anchor operations and the hand-over of
// the relocator's feature database. With no map running, an anchor cannot be
// added (InvalidId) and removing one changes nothing.
#ifndef VIOMAP_VIOMAPPING_H
#define VIOMAP_VIOMAPPING_H

#include "AR/Math/SE3.h"

namespace VIOMap {

class VIOMapping {
public:
    VIOMapping() : relocatorFeatureDatabase(nullptr) {}
    VIOMapping(const VIOMapping&) = delete;
    VIOMapping& operator=(const VIOMapping&) = delete;

    // The new anchor's id, or SLAM::SourceAnchor::InvalidId when no map runs.
    int addAnchor(const AR::Math::SE3<float>& pose);
    void removeAnchor(unsigned int id);
    // Not owned.
    void setRelocatorFeatureDatabase(void* database) { relocatorFeatureDatabase = database; }
    bool isMapRunning() const { return false; }

private:
    void* relocatorFeatureDatabase;
};

}  // namespace VIOMap

#endif

// The one table of the SLAM configuration: every "Vesko.SLAM" key in read order
// with the field it sets, its type, its default and its handling, and the fields
// without a key with their defaults. SLAM::ConfigDefault writes the defaults
// from it and SLAM::ConfigFromXML reads the keys through it, so the two setters
// cannot drift apart.
#ifndef SLAM_CONFIGKEYTABLE_H
#define SLAM_CONFIGKEYTABLE_H

#include "AR/Common/ArrayView.h"
#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/String.h"
#include "AR/Math/Vector.h"
#include "SLAM/config/Config_Vesko.h"

namespace SLAM {
namespace ConfigKeyTable {

using AR::Common::ConfigKeyTable::Kind;
using AR::Common::ConfigKeyTable::Target;

// The reader's temporaries: keys read into them have no field of their own and
// their handling writes the fields they name.
struct Temporaries {
    AR::Common::String text;
    float number;
    AR::Math::Vec2F size;
    AR::Math::Vec2F focalLength;
    AR::Math::Vec2F principalPoint;
    AR::Math::Vec8F distortion;
    AR::Math::Vec6F pose;
    AR::Math::Vec3F translation;
    AR::Math::Vec3F rotation;
};

typedef AR::Common::ConfigKeyTable::ConfigKey<Config_Vesko, Temporaries> ConfigKey;
typedef AR::Common::ConfigKeyTable::Reading<Config_Vesko, Temporaries> Reading;

// Every row: the keys in ascending read order, each field without a key next
// to the key that writes it or to its group.
AR::Common::ArrayView<const ConfigKey> configKeys();

}  // namespace ConfigKeyTable
}  // namespace SLAM

#endif

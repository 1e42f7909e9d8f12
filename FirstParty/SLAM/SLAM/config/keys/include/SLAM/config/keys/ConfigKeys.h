// The "Vesko.SLAM" keys that parts below the SLAM map core read from a tree of
// their own, spelled here once for them and for the SLAM key table.
#ifndef SLAM_CONFIGKEYS_H
#define SLAM_CONFIGKEYS_H

namespace SLAM {
namespace ConfigKeys {

// The mapper runs its tasks in step with the tracker: the filter's post-track
// then runs in step too.
constexpr const char* MAPPER_SYNCHRONOUS_MODE = "Vesko.SLAM.Mapper.synchronousMode";

}  // namespace ConfigKeys
}  // namespace SLAM

#endif

// What a waiting loop asks to learn that its owner is stopping (the mapper's
// command queue polls it between its waits).
#ifndef SLAM_EXITNOTIFIER_H
#define SLAM_EXITNOTIFIER_H

namespace SLAM {

class ExitNotifier {
public:
    virtual bool shallExitASAP() const = 0;

protected:
    // Owners never delete through this face.
    ~ExitNotifier() {}
};

}  // namespace SLAM

#endif

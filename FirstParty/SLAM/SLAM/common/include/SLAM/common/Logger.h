// A text sink that the embedding code may hand to the mapper; the keyframe
// creator and the keyframe remover write to it.
#ifndef SLAM_LOGGER_H
#define SLAM_LOGGER_H

#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"

namespace SLAM {

class Logger : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::SmartPtr<Logger> Ptr;

    virtual void log(const char* text) = 0;
};

}  // namespace SLAM

#endif

/*
 * Puts the pose into one log line, with the rotation matrix shortened to the vector that
 * invRodrigues makes of it.
 */
#include "VIO/common/HRpose.h"

#include "VIO/common/InvRodrigues.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

AR::Common::String HRpose::toARString() const {
    return AR::Common::String("HRP state: time=") + VIO::toARString(timeStamp) + " Tsb=" + vecToString(Tsb) +
           " Omsb=" + vecToString(invRodrigues(Rsb)) + " Vsb=" + vecToString(Vsb);
}

}  // namespace VIO

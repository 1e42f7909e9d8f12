/*
 * Builds the log text of a frame id, such as "Time=1.500s Cam 0 ", with "?" in place of camera
 * index -1.
 */
#include "VIO/common/FrameId.h"

#include "VIO/common/VIOUtil.h"

namespace VIO {

AR::Common::String FrameId::toARString() const {
    AR::Common::String text = VIO::toARString(mTimestamp);
    if (mCamIdx == -1) {
        text.append(" Cam ? ");
    } else {
        text.append(" Cam ");
        text.append(VIO::toARString(int(mCamIdx)));
        text.append(" ");
    }
    return text;
}

}  // namespace VIO

#include "VIO/HRpose.h"

#include "VIO/InvRodrigues.h"
#include "VIO/VIOUtil.h"

namespace VIO {

AR::Common::String HRpose::toARString() const {
    return AR::Common::String("HRP state: time=") + VIO::toARString(timeStamp) + " Tsb=" + vecToString(Tsb) +
           " Omsb=" + vecToString(invRodrigues(Rsb)) + " Vsb=" + vecToString(Vsb);
}

}  // namespace VIO

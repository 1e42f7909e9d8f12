// The DSP clock vote of a running tracker: a DCVS vote with a forced voltage
// corner and vector-unit power, placed at the end of initialisation and
// withdrawn when the command thread stops. Settings come from "DspClocksCfg".
// The object's address is the client context of its requests.
#ifndef VIO_DSPDCVS_H
#define VIO_DSPDCVS_H

#include "AR/Common/ConfigNode.h"

#include <cstdint>

namespace VIO {

class DspDCVS {
public:
    struct DspClocksConfig {
        bool enabled = true;
        int32_t dcvsPolicy = 2;              // the platform's DCVS option, 0 to 2
        int32_t forceDcvsVoltageCorner = 4;  // the platform's voltage corner, 0 to 6

        // Reads and validates the child "DspClocksCfg"; false on an unparsable or invalid value.
        bool init(const AR::Common::ConfigNode& config);
    };

    // Reads the settings and places the vote; false (no request) on bad settings.
    bool initDCVS(const AR::Common::ConfigNode& config);
    // Withdraws a placed vote.
    void deinitDCVS();
    bool isVoted() const { return voted; }

private:
    bool voted = false;
};

}  // namespace VIO

#endif

// Test helper of the accelerator client's tests: the host accelerator's
// callbacks log from its worker thread, so the logger's level may only change
// (when a capture starts or ends) while no run is in flight.
#ifndef VIO_TESTS_KVETESTSUPPORT_H
#define VIO_TESTS_KVETESTSUPPORT_H

#include "AR/Common/Logger.h"
#include "VkTest/LogCapture.h"
#include "kve.h"

namespace KveTest {

struct WaitIdleFirst {
    WaitIdleFirst() { kve_host_wait_idle(); }
};

// A log capture that starts and ends with the host accelerator idle.
class IdleLogCapture : private WaitIdleFirst, public VkTest::LogCapture {
public:
    explicit IdleLogCapture(int level = AR::Common::Logger::LEVEL_VERBOSE) : VkTest::LogCapture(level) {}
    ~IdleLogCapture() override { kve_host_wait_idle(); }
};

}  // namespace KveTest

#endif

// The back-end KPI log: queue-change lines to the file from one and from four
// threads at once, in lines per second.
#include <benchmark/benchmark.h>

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/Mapper/Mapper/MapperKPILogger.h"

#include "AR/Common/Logger.h"
#include "AR/Common/SmartPtr.h"

#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// The static config and logger outlive each benchmark run, so the runs at both thread counts write
// through one logger. The first thread to arrive builds it inside call_once while any others wait
// there, so none sees a null pointer.
SLAM::Mapper::MapperKPILogger* sharedLogger() {
    static SLAM::Config_Vesko config;
    static AR::Common::SmartPtr<SLAM::Mapper::MapperKPILogger> logger;
    static std::once_flag once;
    std::call_once(once, [] {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        SLAM::ConfigDefault().set(config);
        config.KPILogger.enabled = true;
        config.KPILogger.targetMask = SLAM::Mapper::MapperKPILogger::TARGET_FILE;
        // The process id in the name keeps benchmark processes running at the same time from
        // writing to one file.
        const std::string path = "/tmp/bench_kpi_backend_" + std::to_string(getpid()) + ".txt";
        config.KPILogger.backEndFile = AR::Common::Path(path.c_str());
        logger = new SLAM::Mapper::MapperKPILogger(config);
    });
    return logger.get();
}

void BM_KPILoggerLines(benchmark::State& state) {
    SLAM::Mapper::MapperKPILogger* logger = sharedLogger();
    size_t i = 0;
    // Each thread has its own i; the mask cycles it through 0 to 15, so the 17th line logs 0
    // again.
    for (auto _ : state) logger->logMapExtensionQueueChanges(12.5, i++ & 15u, 1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KPILoggerLines)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

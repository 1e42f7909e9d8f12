// SLAM::ConfigFromXML::set over a tree that sets every "Vesko.SLAM" key, with
// the logger writing its "Configuration:" lines to a file: the cost of reading
// the SLAM configuration once at start-up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "SLAM/config/keytable/ConfigKeyTable.h"
#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/ConfigFromXML.h"
#include "SLAM/config/Config_Vesko.h"

namespace {

using SLAM::ConfigKeyTable::ConfigKey;
using SLAM::ConfigKeyTable::Kind;

// A parsable value of the key's type; enumerated keys take their first name.
std::string valueFor(const ConfigKey& row) {
    if (row.enumeration) return row.enumeration->names[0].name;
    switch (row.field.kind) {
        case Kind::Bool:
            return "true";
        case Kind::Int:
        case Kind::Unsigned:
            return "7";
        case Kind::Float:
            return "0.5";
        case Kind::String:
            return "console";
        case Kind::Path:
            return "folder/";
        case Kind::Vec2:
            return "640 480";
        case Kind::Vec3:
            return "0.1 0.2 0.3";
        case Kind::Vec4:
            return "0 0 1 0.5";
        case Kind::Vec6:
            return "0.1 0 0 0 0 0.5";
        case Kind::Vec8:
            return "0.1 0 0 0 0 0 0 0";
        default:
            return "";
    }
}

void BM_ConfigFromXMLSet(benchmark::State& state) {
    AR::Common::ConfigNode tree;
    int reads = 0;
    for (const ConfigKey& row : SLAM::ConfigKeyTable::configKeys()) {
        if (row.number == 0) continue;
        tree.setDescendentAttribute(row.key, valueFor(row).c_str());
        ++reads;
    }

    char logPath[] = "/tmp/slam_config_bench_XXXXXX";
    const int fd = mkstemp(logPath);
    if (fd < 0) {
        state.SkipWithError("no log file");
        return;
    }
    close(fd);
    AR::Common::Logger& logger = AR::Common::Logger::getInstance();
    logger.setFile(AR::Common::Path(logPath), false, false);

    SLAM::Config_Vesko cfg;
    SLAM::ConfigDefault().set(cfg);
    SLAM::ConfigFromXML reader;
    reader.setExternalConfigNode(&tree);
    int64_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.set(cfg));
        // Keep the file small: about 70 KB of lines per call.
        if (++calls % 256 == 0) {
            state.PauseTiming();
            logger.closeFile();
            logger.clearLogFile();
            state.ResumeTiming();
        }
    }
    logger.closeFile();
    logger.setFile(AR::Common::Path(""), true, false);
    std::remove(logPath);
    state.counters["reads"] = reads;
}
BENCHMARK(BM_ConfigFromXMLSet)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

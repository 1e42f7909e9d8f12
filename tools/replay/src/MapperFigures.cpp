/*
 * Gathers the mapper's figures from the library's log text and words them as one summary line.
 * Each log line is tested for three phrases in turn, and the first one found decides how it is
 * read. Results build up in the caller's object, so several files can be read into one.
 */
#include "MapperFigures.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace Replay {

namespace {

// The library's own texts (the map copier, the source map, the mapper thread).
const char* const kSourceHas = "(source has ";
const char* const kLoopClosed = "SourceMap::incMapRev(LoopCloser): rev is now at ";
const char* const kTaskRun = "Mapper::executeSynchronousTask(): Executed ";

}  // namespace

void addMapperLogLine(const std::string& line, MapperFigures& figures) {
    size_t at = line.find(kSourceHas);
    if (at != std::string::npos) {
        unsigned long keyframes = 0, points = 0;
        if (std::sscanf(line.c_str() + at + std::char_traits<char>::length(kSourceHas),
                        "%lu keyframes and %lu map-points", &keyframes, &points) == 2) {
            // Overwritten each time, not summed, so the last matching line gives the map's size at
            // the end.
            figures.mapSeen = true;
            figures.keyframes = keyframes;
            figures.points = points;
        }
        return;
    }
    if (line.find(kLoopClosed) != std::string::npos) {
        ++figures.loopClosures;
        return;
    }
    at = line.find(kTaskRun);
    if (at == std::string::npos) return;
    // "Executed NAME in 12.34ms": the name holds no blank.
    const size_t in = line.find(" in ", at + std::char_traits<char>::length(kTaskRun));
    double milliseconds = 0.0;
    char unit[3] = {};
    // The offset 4 skips " in ". From "12.34ms" this reads 12.34 and "ms"; "1.2s" yields the unit
    // "s" and is left out, so the list holds milliseconds only.
    if (in != std::string::npos && std::sscanf(line.c_str() + in + 4, "%lf%2s", &milliseconds, unit) == 2 &&
        std::string(unit) == "ms")
        figures.taskMilliseconds.push_back(milliseconds);
}

bool readMapperFigures(const std::string& path, MapperFigures& figures) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) addMapperLogLine(line, figures);
    // End of file also ends the loop, but only a read error sets bad().
    return !in.bad();
}

std::string mapperSummaryLine(const MapperFigures& figures) {
    if (!figures.mapSeen && figures.taskMilliseconds.empty())
        return "mapping      no figures: the library logs them at INFO (SFConfig.Logging.level 4)\n";
    std::vector<double> times = figures.taskMilliseconds;
    double median = 0.0, worst = 0.0;
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        const size_t n = times.size();
        // Runs of 1, 2, 4 and 9 ms give 0.5 * (2 + 4) = 3 ms; an odd count takes the middle run.
        median = n % 2 ? times[n / 2] : 0.5 * (times[n / 2 - 1] + times[n / 2]);
        worst = times.back();
    }
    char line[240];
    std::snprintf(line, sizeof(line),
                  "mapping      %zu keyframes and %zu points in the map at the end, %zu loop closure%s; mapper tasks "
                  "median %.2f ms, worst %.2f ms (%zu runs)\n",
                  figures.keyframes, figures.points, figures.loopClosures, figures.loopClosures == 1 ? "" : "s",
                  median, worst, times.size());
    return line;
}

}  // namespace Replay

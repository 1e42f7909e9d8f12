// replay: the SLAM mapper's figures of a replay with mapping, read back from the
// library's log once the library is done: the map's keyframes and points at the
// end (as the last map copy found the source map), the loop closures made (each
// closing raises the map's revision once for the loop closer), and the times of
// the mapper thread's synchronous task runs. The library writes these lines at
// INFO; at a lower log level there is nothing to read.
#ifndef REPLAY_MAPPERFIGURES_H
#define REPLAY_MAPPERFIGURES_H

#include <cstddef>
#include <string>
#include <vector>

namespace Replay {

struct MapperFigures {
    bool mapSeen = false;
    size_t keyframes = 0;
    size_t points = 0;
    size_t loopClosures = 0;
    std::vector<double> taskMilliseconds;
};

// Takes what one line of the log tells (its text, with or without the site in front).
void addMapperLogLine(const std::string& line, MapperFigures& figures);

// Every line of the log file; false when it cannot be read.
bool readMapperFigures(const std::string& path, MapperFigures& figures);

// The summary's line: "mapping      ..." and a line end.
std::string mapperSummaryLine(const MapperFigures& figures);

}  // namespace Replay

#endif

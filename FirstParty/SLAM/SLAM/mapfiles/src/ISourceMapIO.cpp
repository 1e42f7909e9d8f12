/*
 * Base state for map readers and writers, plus a factory returning a new, caller-owned
 * SourceMapIO, or null for any type but text.
 */
#include "SLAM/mapfiles/ISourceMapIO.h"

#include "SLAM/mapfiles/SourceMapIO.h"

namespace SLAM {

ISourceMapIO::ISourceMapIO() : userFlag(false), forceConstantMapPoints(false) {}

ISourceMapIO::~ISourceMapIO() { userValues.clear(); }

ISourceMapIO* ISourceMapIO::createDefaultType(DEFAULT_TYPE type, Config_Vesko& config) {
    if (type != SOURCE_MAP_IO_TEXT) return nullptr;
    return new SourceMapIO(config);
}

}  // namespace SLAM

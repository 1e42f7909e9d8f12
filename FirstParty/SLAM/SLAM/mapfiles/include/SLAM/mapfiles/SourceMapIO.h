// The text map directory, the format that really saves and loads maps: a
// directory named after the local save time holding a small XML header (the
// map's revision and the name of its data file), one comma-separated data file
// with a line per calibration, map point, keyframe and observation, and on
// request one image file per keyframe. Every saved map is also exported as an
// X3D scene.
//
// The loader reads the header and the data file back in one of three modes,
// chosen by an optional "MapLoadMode" line of the data file: a full load (0), a
// full load with every keyframe image (1), or a pass that only attaches images
// to keyframes already in the map (2). The data file and the keyframe images
// must be plain file names inside the header's own folder.
#ifndef SLAM_SOURCEMAPIO_H
#define SLAM_SOURCEMAPIO_H

#include "SLAM/mapfiles/ISourceMapIO.h"
#include "SLAM/mapfiles/SourceMapX3DExport.h"

#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"

#include <cstdint>

namespace SLAM {

class SourceMapIO : public ISourceMapIO {
public:
    explicit SourceMapIO(Config_Vesko& config);
    ~SourceMapIO() override;

    // Writes the directory SLAM_<local time> (or, for a reference map, the data
    // file reference_map_data.txt alone) below path; false for a map without
    // keyframes and when the header or the data file cannot be written.
    bool saveMap(const AR::Common::Path& path, const SourceMap& map, bool outputImages,
                 bool writeReferenceMap) override;
    // Writes the map's files named after name into directory.
    bool saveMap(const AR::Common::Path& directory, const AR::Common::String& name, const SourceMap& map,
                 bool outputImages, bool writeReferenceMap);
    // path names the XML header; name is not used.
    bool loadMap(const AR::Common::Path& path, const AR::Common::String& name, const Camera& camera,
                 SourceMap* map) override;
    // Writes the revision summary to the file named by fileNamePattern with the
    // map's revision; a pattern that does not take exactly one integer is
    // refused.
    bool logMapRevision(const char* fileNamePattern, const SourceMap* map) override;

    // Splits a line in place at commas and blanks into at most maxTokens
    // tokens; the last token keeps the rest of the line when the limit stops
    // the split. The number of tokens.
    static unsigned int parseCSV(char* line, unsigned int maxTokens, char** tokens);

    // The name of a save at a local time: SLAM_YYYYMMDD_hhmmss.
    static AR::Common::String formatMapName(uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                                            uint32_t minute, uint32_t second);

    // The keyframe images the last load read, with their full paths.
    const AR::Common::Vector<AR::Common::String>& getLoadedImagePaths() const { return loadedImagePaths; }
    SourceMapX3DExport& getX3DExport() { return x3dExport; }
    const Config_Vesko& getConfig() const { return config; }

private:
    Config_Vesko& config;
    SourceMapX3DExport x3dExport;
    AR::Common::Vector<AR::Common::String> loadedImagePaths;
};

namespace IO {

// Creates one directory: false (with a line) when it exists already or cannot
// be made.
bool createDirectory(const AR::Common::Path& path);

}  // namespace IO

}  // namespace SLAM

#endif

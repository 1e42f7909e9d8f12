// The binary map reader and the in-memory dumps of a map and of its anchors.
// A live map is turned into a SourceMapIOData record and back; the record's
// framed stream is read from a file, or serialised into memory for a caller
// that first asks for the size (compute) and then for the bytes (write).
// Saving the binary format to a file is not supported: both saves write nothing
// and return false.
//
// A dump is served again without serialising while the map, its revision, the
// dump kind and the image choice are those of the last serialisation. One
// object is used by one thread at a time.
#ifndef SLAM_SOURCEMAPBINARYIO_H
#define SLAM_SOURCEMAPBINARYIO_H

#include "SLAM/mapfiles/ISourceMapIO.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/common/MapId.h"
#include "SLAM/mapfiles/SourceMapIOData.h"

#include "AR/Common/ArrayView.h"

#include <cstdint>
#include <functional>
#include <string>

namespace SLAM {

class SourceMapBinaryIO : public ISourceMapIO {
public:
    SourceMapBinaryIO();
    ~SourceMapBinaryIO() override;

    // Write nothing and return false.
    bool saveMap(const AR::Common::Path& path, const SourceMap& map, bool outputImages,
                 bool writeReferenceMap) override;
    bool saveMap(const AR::Common::Path& path, const SourceMap& map, bool outputImages);
    // The whole file is checked before the map is touched: a file that cannot
    // be opened, a wrong check code, a short file or a size that does not fit
    // gives false with the map (and the cached record) as they were.
    bool loadMap(const AR::Common::Path& path, const AR::Common::String& name, const Camera& camera,
                 SourceMap* map) override;
    // Does nothing and returns false.
    bool logMapRevision(const char* fileNamePattern, const SourceMap* map) override;

    // Fills data from the map (with the first camera image level of every
    // keyframe when withImages); with anchorsOnly only the anchors.
    static bool createSourceMapIODataFromSourceMap(const SourceMap& map, SourceMapIOData& data, bool withImages,
                                                   bool anchorsOnly);
    // Rebuilds the map from data; true when it was built and passed its
    // integrity check. A record refused for any reason leaves the map as it was.
    static bool createSourceMapFromSourceMapIOData(const SourceMapIOData& data, const Camera& camera,
                                                   SourceMap& map);

    // How a record becomes a map's content; the text and the binary loaders
    // differ only in these.
    struct ContentOptions {
        // Starts every message; `tail` ends those of a refusal.
        const char* loader = "";
        const char* tail = "";
        // Marks every keyframe as loaded from a map file.
        bool markOffline = false;
        // Adds the record's anchors and sets its trajectory record.
        bool anchorsAndTrajectory = true;
        // Fills the pyramid of keyframe record i; without it, the record's image.
        std::function<void(uint32_t, ImagePyramid&)> pyramidOf;
    };
    // The map's content replaced by the record's, whose ids, counts and numbers
    // the caller has checked. The record is first built into a scratch map: when
    // that is refused (a keyframe that cannot be stored, a failed integrity
    // check, with its message) the map stays exactly as it was.
    static bool replaceContent(const SourceMapIOData& data, const Camera& camera, SourceMap& map,
                               const ContentOptions& options);

    unsigned int computeMapDumpSize(const SourceMap* map, bool withImages);
    // Copies the first min(buffer size, dump size) bytes; the count copied.
    unsigned int writeMapDump(const SourceMap* map, AR::Common::ArrayView<unsigned char>& buffer, bool withImages);
    unsigned int computeAnchorsDumpSize(const SourceMap* map);
    unsigned int writeAnchorsDump(const SourceMap* map, AR::Common::ArrayView<unsigned char>& buffer);

    const SourceMapIOData& getData() const { return data; }

private:
    enum DumpKind { DUMP_NONE, DUMP_MAP, DUMP_ANCHORS };

    // What the bytes in stream were made from.
    struct DumpKey {
        DumpKey() : kind(DUMP_NONE), revision(0), withImages(false) {}
        DumpKind kind;
        uint32_t revision;
        bool withImages;
        MapId mapId;
    };

    bool isDumpCurrent(const SourceMap& map, DumpKind kind, bool withImages) const;
    void keepDumpKey(const SourceMap& map, DumpKind kind, bool withImages);
    unsigned int copyDump(AR::Common::ArrayView<unsigned char>& buffer) const;

    SourceMapIOData data;
    std::string stream;
    DumpKey dumpKey;
};

}  // namespace SLAM

#endif

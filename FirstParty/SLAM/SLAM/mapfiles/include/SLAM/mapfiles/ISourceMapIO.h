// The one interface through which a source map is written to storage and read
// back. Two readers/writers implement it: SLAM::SourceMapIO (the text map
// directory, the format that really saves maps) and SLAM::SourceMapBinaryIO
// (the binary map stream; its file save writes nothing and reports false, and
// every caller must pass that false on).
#ifndef SLAM_ISOURCEMAPIO_H
#define SLAM_ISOURCEMAPIO_H

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"

#include "AR/Common/Path.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"

#include <cstdint>

namespace SLAM {

class SourceMap;

class ISourceMapIO : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::SmartPtr<ISourceMapIO> Ptr;

    // The kinds the factory makes: 0 is the text map directory.
    enum DEFAULT_TYPE : int32_t { SOURCE_MAP_IO_TEXT = 0 };

    // A new text reader/writer on config (kept by reference) for type 0; null,
    // allocating nothing, for any other type. The caller takes the first
    // reference.
    static ISourceMapIO* createDefaultType(DEFAULT_TYPE type, Config_Vesko& config);

    ISourceMapIO();
    ~ISourceMapIO() override;
    ISourceMapIO(const ISourceMapIO&) = delete;
    ISourceMapIO& operator=(const ISourceMapIO&) = delete;

    // Writes the map below the directory path; true only when it was written.
    virtual bool saveMap(const AR::Common::Path& path, const SourceMap& map, bool outputImages,
                         bool writeReferenceMap) = 0;
    // Reads a map into map; camera serves every keyframe whose own calibration
    // the file does not hold.
    virtual bool loadMap(const AR::Common::Path& path, const AR::Common::String& name, const Camera& camera,
                         SourceMap* map) = 0;
    // A human-readable summary of the map's current revision.
    virtual bool logMapRevision(const char* fileNamePattern, const SourceMap* map) = 0;

    // Loaded map points become constant whatever the file says.
    bool getForceConstantMapPoints() const { return forceConstantMapPoints; }
    void setForceConstantMapPoints(bool force) { forceConstantMapPoints = force; }

protected:
    // Kept for the interface's users outside the map core; nothing here reads
    // or writes them.
    bool userFlag;
    AR::Common::Vector<uint32_t> userValues;
    bool forceConstantMapPoints;
};

}  // namespace SLAM

#endif

/*
 * Saves a SLAM map as text files and loads it back. Saving writes a small XML file that names a
 * data file, then the data file itself with one tagged, comma-separated line per calibration,
 * point, keyframe and observation, and the keyframe images if asked for. Loading goes the other
 * way: the XML gives the data file name, a first scan finds the load mode and the wanted
 * keyframes, and a second scan fills a SourceMapIOData record that is checked before the map is
 * touched. Writer and reader agree only through field positions, so a column changed in
 * writeData() must change in loadMap() too. Paths of images read by the last load collect in
 * loadedImagePaths.
 */
#include "SLAM/mapfiles/SourceMapIO.h"

#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/mapfiles/SourceMapBinaryIO.h"
#include "SLAM/mapfiles/SourceMapIOData.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/CV/Image/ImageIO.h"
#include "AR/CV/Image/ImageStack.h"
#include "AR/Common/FileSystem.h"
#include "AR/Common/InFile.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/OutFile.h"
#include "AR/Common/PixelFormat.h"
#include "AR/Common/StringTool.h"
#include "AR/Common/XML.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/SO3.h"
#include "arTime.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace SLAM {

namespace {

using AR::Common::String;
using AR::Common::StringTool;

// Fixed base name for reference maps. Other maps get a name made from the local time.
const char* const kReferenceMapName = "reference_map";

const char* boolText(bool value) { return value ? "true" : "false"; }

// The caller owns the returned file and must give it to OutFile::destroy(). Callers test for null,
// which means the file could not be opened.
AR::Common::OutFile* openForWriting(const String& name) {
    return AR::Common::FileSystem::getInstance()->openFileForWriting(
        AR::Common::Path(name), AR::Common::FILE_OPEN_CREATE | AR::Common::FILE_OPEN_TEXT);
}

// The whole file, or false when it cannot be opened.
bool readWholeFile(const AR::Common::Path& path, std::string& bytes) {
    AR::Common::InFile* file = AR::Common::FileSystem::getInstance()->openFileForReading(path, 0, 0);
    if (!file) return false;
    // The buffer is sized from the reported length and then cut to what read() delivered, so a
    // short read leaves no padding of zero bytes at the end. An empty file never reaches
    // &bytes[0].
    bytes.resize(file->getSize());
    const unsigned int read = bytes.empty() ? 0 : file->read(&bytes[0], static_cast<unsigned int>(bytes.size()));
    bytes.resize(read);
    AR::Common::InFile::destroy(file);
    return true;
}

// Names read from a map file may only name files beside it: no folder part,
// no "..", nothing absolute.
bool isPlainFileName(const char* name) {
    // Both kinds of slash are refused on every platform. The ".." test looks anywhere in the name,
    // so "a..b.txt" is refused along with "..".
    if (!name || name[0] == 0 || std::strcmp(name, ".") == 0) return false;
    return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr &&
           std::strstr(name, "..") == nullptr;
}

// A plain name may still be a link inside the map's folder that leads out of
// it: an existing file must resolve to an entry directly in the resolved folder.
bool staysInFolder(const String& folder, const String& path) {
    // A file that does not exist has nothing to resolve and passes here; opening it is what fails
    // later.
    if (!AR::Common::FileSystem::doesFileExist(AR::Common::Path(path))) return true;
    String resolvedFolder, resolvedFile;
    // An empty folder means the map was named without a folder part, so it stands for the current
    // directory.
    if (!AR::Common::FileSystem::resolvePath(AR::Common::Path(folder.empty() ? String(".") : folder), resolvedFolder) ||
        !AR::Common::FileSystem::resolvePath(AR::Common::Path(path), resolvedFile))
        return false;
    const std::string dir(resolvedFolder.c_str());
    const std::string file(resolvedFile.c_str());
    // The closing slash keeps sibling folders apart: with the folder "/maps/a", the file
    // "/maps/ab/x" does not match the prefix "/maps/a/". The root already ends in a slash and must
    // not get a second one.
    const std::string prefix = dir == "/" ? dir : dir + "/";
    // There must be something after the prefix, and no further slash in it: "/maps/a/x" passes,
    // "/maps/a/sub/x" does not.
    return file.size() > prefix.size() && file.compare(0, prefix.size(), prefix) == 0 &&
           file.find('/', prefix.size()) == std::string::npos;
}

void logRefusedName(const char* name) {
    AR_LOG_ERROR("SourceMapIO::loadMap(): refused file name '%s': only a plain file name inside the map's folder "
                 "is accepted",
                 name);
}

// The lines of a data file read whole, whatever their length: comment lines
// and lines of fewer than two fields are passed over.
class LineReader {
public:
    // Only a reference to the text is kept, so the string must outlive the reader and stay
    // unchanged while lines are read.
    explicit LineReader(const std::string& text) : bytes(text), position(0) {}

    // Makes a second pass possible. Parsing cuts up a copy of each line, so the text itself is
    // still whole.
    void rewind() { position = 0; }

    // The fields of the next line that has at least two.
    bool next() {
        while (position < bytes.size()) {
            // A last line without a newline runs to the end of the text. Position then ends up one
            // past the size, which the loop condition also takes as the end.
            size_t end = bytes.find('\n', position);
            if (end == std::string::npos) end = bytes.size();
            line.assign(bytes, position, end - position);
            position = end + 1;
            // Only a '#' in the very first column marks a comment; after a leading space it would
            // be read as a field.
            if (!line.empty() && line[0] == '#') continue;
            // A line of n characters cannot hold more than n fields, so this size means parseCSV()
            // never stops early. The extra two keep the array non-empty for a blank line.
            tokens.resize(line.size() + 2);
            // The tokens point into the member line, so fields are valid only until the next call
            // of next().
            numTokens = SourceMapIO::parseCSV(&line[0], static_cast<unsigned int>(tokens.size()), tokens.data());
            if (numTokens >= 2) return true;
        }
        return false;
    }

    unsigned int size() const { return numTokens; }
    // Needs a preceding next() that returned true, since it reads the first token without a check.
    bool is(const char* tag) const { return std::strcmp(tokens[0], tag) == 0; }
    // A field past the end reads as an empty string, so integer() and number() give 0 for it
    // instead of reading a token left from an earlier line.
    const char* field(unsigned int i) const { return i < numTokens ? tokens[i] : ""; }
    // A minus sign is accepted by strtoul and wraps: "-1" becomes the largest unsigned long, which
    // the callers' cast to int turns back into -1. The tests for negative ids and counts in
    // loadMap() rest on this.
    unsigned long integer(unsigned int i) const { return std::strtoul(field(i), nullptr, 10); }
    // strtod also accepts "nan" and "inf", so a number from here may be non-finite until the
    // record has been checked.
    float number(unsigned int i) const { return static_cast<float>(std::strtod(field(i), nullptr)); }
    AR::Math::Vec3F vec3(unsigned int first) const {
        return AR::Math::Vec3F(number(first), number(first + 1), number(first + 2));
    }

private:
    // Tokens holds pointers into line, and numTokens says how many of them belong to the current
    // line; the rest of the vector is left over or null.
    const std::string& bytes;
    size_t position;
    std::string line;
    std::vector<char*> tokens;
    unsigned int numTokens = 0;
};

// The path of a keyframe image named in the data file, or false (reported) for
// a name that is not a plain file name inside the map's folder.
bool keyframeImagePath(const String& folder, const char* name, String& path) {
    if (!isPlainFileName(name)) {
        logRefusedName(name);
        return false;
    }
    // The name is appended directly, so folder must be empty or end with a separator.
    path = StringTool::format("%s%s", folder.c_str(), name);
    if (!staysInFolder(folder, path)) {
        logRefusedName(name);
        return false;
    }
    return true;
}

// The pyramid of a keyframe image, its path kept; an unreadable file gives an
// empty pyramid.
void readKeyframeImage(const String& path, AR::CV::Image8& image, ImagePyramid& pyramid,
                       AR::Common::Vector<String>& loadedImagePaths) {
    // One image object serves all keyframes of a load. Without this release, a failed read would
    // leave the previous keyframe's pixels to be put into this pyramid.
    image.deallocPixels();
    AR::CV::ImageIO::readPGM(AR::Common::Path(path), image);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    // The path is recorded whether or not the file could be read.
    loadedImagePaths.push_back(path);
}

bool isListed(const AR::Common::Vector<int>& ids, int id) {
    for (uint32_t j = 0; j < ids.size(); ++j) {
        if (ids[j] == id) return true;
    }
    return false;
}

// Copies a general image into a typed one. T must match the pixel size of the source format,
// because the bytes are only reinterpreted, not converted; the callers pick T from getFormat().
template <class T>
void copyCommonImage(const AR::Common::Image& source, AR::CV::Image<T>& target) {
    const AR::Common::Image::Size& size = source.getSize();
    // The stride is divided by the pixel size to get pixels per row. For 16-bit pixels, a stride
    // of 1344 bytes gives 672, even if the image is only 640 wide, so row padding is stepped over
    // correctly.
    target.copyPixels(reinterpret_cast<const T*>(source.getPixels()), size,
                      AR::CV::PixelPos(source.getStride() / static_cast<int>(sizeof(T)), size.getItem(1)),
                      AR::Common::MEMORY_ALIGNMENT_16);
}

// Writes up to three files that share one base path: the camera image as .pgm, depth as .zt and
// colour as .bmp. Without a usable camera image, depth and colour are not written either.
void writeKeyframeImages(const SourceKeyframe& keyframe, const String& base) {
    const SourceKeyframe::ImageStackPtr& stack = keyframe.getCameraImage();
    if (!stack) return;
    if (stack->size() == 0) {
        AR::Common::logError("cameraImage->size() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    // Only the first level of the stack is saved.
    const AR::CV::ImageStack::Level& level = (*stack)[0];
    if (level.size().getItem(0) * level.size().getItem(1) == 0) return;
    AR::CV::ImageIO::writePGM(AR::Common::Path(StringTool::format("%s.pgm", base.c_str())), level);
    if (keyframe.getDepthImage()) {
        const AR::Common::Image& depth = *keyframe.getDepthImage();
        const AR::Common::Path file(StringTool::format("%s.zt", base.c_str()));
        // Depth is either float or handled as 16-bit; any format other than DEPTH_FLOAT takes the
        // 16-bit branch.
        if (depth.getFormat() == AR::Common::PIXEL_FORMAT_DEPTH_FLOAT) {
            AR::CV::Image<float> pixels;
            copyCommonImage(depth, pixels);
            AR::CV::ImageIO::writeZT(file, pixels);
        } else {
            AR::CV::Image16 pixels;
            copyCommonImage(depth, pixels);
            AR::CV::ImageIO::writeZT(file, pixels);
        }
    }
    if (keyframe.getColorImage()) {
        const AR::Common::Image& color = *keyframe.getColorImage();
        const String file = StringTool::format("%s.bmp", base.c_str());
        // Only RGB565 is written. NV21 gives a warning, and other formats are passed over
        // silently.
        if (color.getFormat() == AR::Common::PIXEL_FORMAT_NV21) {
            AR_LOG_WARNING("Cannot save FORMAT_NV21 camera image to %s", file.c_str());
        } else if (color.getFormat() == AR::Common::PIXEL_FORMAT_RGB565) {
            AR::CV::Image16 pixels;
            copyCommonImage(color, pixels);
            AR::CV::ImageIO::writeBMP(AR::Common::Path(file), pixels, true);
        }
    }
}

// A format string: the revision and then the data file name, in that order. loadMap() looks up
// these same element names and the "value" attribute, so they must change together.
const char* const kXmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SLAMMap>\n\n  <Revision value=\"%d\" />\n\n"
    "  <DataFile value=\"%s\" />\n\n</SLAMMap>";

// Writes the data file in the order summary lines, calibrations, points, keyframes, observations.
// The lines starting with '#' are for people, as the loader skips them. The directory must end
// with a separator because image names are appended to it directly.
void writeData(AR::Common::OutFile& out, const SourceMap& map, const String& name, const String& directory,
               bool outputImages, bool writeReferenceMap) {
    const SourceKeyframeVectorWithUniqueId& keyframes = map.getKeyframeSet().getKeyframes();
    const SourceMapPointVectorWithUniqueId& points = map.getMapPointSet().getMapPoints();
    // Counted beforehand because the total goes into the summary line, ahead of the points
    // themselves.
    uint32_t numInliers = 0;
    for (SourceMapPointVectorWithUniqueId::const_iterator it = points.begin(); it != points.end(); ++it) {
        if ((*it)->isInlier()) ++numInliers;
    }
    out.writeFormated("#MapRevision, rev\n");
    out.writeFormated("MapRevision, %d\n\n", static_cast<int>(map.getMapRevision()));
    out.writeFormated("#MapScale, scale\n");
    out.writeFormated("MapScale, %f\n\n", map.getMapScaleFactor());
    out.writeFormated("#MapPointsInfo, num, hasGT, numInliers\n");
    out.writeFormated("MapPointsInfo, %d, %d, %d\n\n", static_cast<int>(points.size()), 0,
                      static_cast<int>(numInliers));
    out.writeFormated("#KeyframesInfo, num, hasGT\n");
    // The loader's first scan stops at this line and takes the keyframe count from it; a file
    // without it is refused.
    out.writeFormated("KeyframesInfo, %lu, %d\n\n", static_cast<unsigned long>(keyframes.size()), 0);

    out.writeFormated("#KeyframeCalibration, keyframeIndex, width, height, fX, fY, pcX, pcY, Distortions(8)\n");
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        const Camera* camera = (*it)->getIntrinsicCamera();
        // Stands in for a keyframe that has no camera of its own, so that each keyframe still gets
        // a calibration line.
        const Camera fallback;
        const Camera& c = camera ? *camera : fallback;
        // Tag, id, six intrinsics and eight distortion values make 16 fields, one of the two
        // lengths for which loadMap() reads distortion.
        out.writeFormated(
            "KeyframeCalibration, %lu, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f\n",
            static_cast<unsigned long>((*it)->getId().uniqueId.get()), c.imageSize.getItem(0), c.imageSize.getItem(1),
            c.focalLength.getItem(0), c.focalLength.getItem(1), c.principalPoint.getItem(0),
            c.principalPoint.getItem(1), c.distortion.getItem(0), c.distortion.getItem(1), c.distortion.getItem(2),
            c.distortion.getItem(3), c.distortion.getItem(4), c.distortion.getItem(5), c.distortion.getItem(6),
            c.distortion.getItem(7));
    }
    out.writeFormated("\n");

    out.writeFormated("#MapPoint, index, pos0, pos1, pos2, normal0, normal1, normal2, ");
    out.writeFormated("isInlier, isConstant, normalStatus, oriHistAvg0, oriHistAvg1, oriHistAvg2  ");
    out.writeFormated("GTpos0, GTpos1, GTpos2, GTnormal0, GTnormal1, GTnormal2\n");
    for (SourceMapPointVectorWithUniqueId::const_iterator it = points.begin(); it != points.end(); ++it) {
        const SourceMapPoint& point = **it;
        const AR::Math::Vec3F& p = point.getPosition();
        const AR::Math::Vec3F n = point.getPatchNormal();
        const AR::Math::Vec3F& a = point.getOrientationHistogram().getAverage();
        // These three writes form one line of 14 fields: index in field 1, position from 2, normal
        // from 5, the flags and status in 8 to 10, and the histogram average from 11. Only the
        // last write ends the line.
        out.writeFormated("MapPoint, %d, %f, %f, %f, %f, %f, %f", static_cast<int>(point.getId().uniqueId.get()),
                          p.getItem(0), p.getItem(1), p.getItem(2), n.getItem(0), n.getItem(1), n.getItem(2));
        out.writeFormated(", %d, %d, %d", point.isInlier() ? 1 : 0, point.isConstant() ? 1 : 0,
                          static_cast<int>(point.getNormalStatus()));
        out.writeFormated(", %f, %f, %f\n", a.getItem(0), a.getItem(1), a.getItem(2));
    }

    out.writeFormated("\n\n\n#Keyframe, imageTimeStamp, index, t1, t2, t3, r1, r2, r3, ");
    out.writeFormated("creationFrameIdx, creationTimeStamp, keyframeFile, isActive, ");
    out.writeFormated("tGT0, tGT1, tGT2, rGT0, rGT1, rGT2\n");
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        const SourceKeyframe& keyframe = **it;
        const unsigned int id = keyframe.getId().uniqueId.get();
        // The id is padded to three digits but never cut: id 7 gives "_007" and id 1234 gives
        // "_1234". The same base names the image in the keyframe line and the file on disk, so the
        // two stay in step.
        const String base = StringTool::format("%s_%03u", name.c_str(), id);
        const String imageName = StringTool::format("%s.pgm", base.c_str());
        const AR::Math::Vec3F& t = keyframe.getPose().translation();
        // The rotation is stored as its logarithm, the axis scaled by the angle in radians. A
        // quarter turn about z becomes (0, 0, 1.570796).
        const AR::Math::Vec3F r = AR::Math::SO3<float>::ln(keyframe.getPose().rotation());
        out.writeFormated("Keyframe, %lld, %d, %f, %f, %f, %f, %f, %f, ",
                          static_cast<long long>(keyframe.getImageTimeStamp().getAsNanoSeconds()),
                          static_cast<int>(id), t.getItem(0), t.getItem(1), t.getItem(2), r.getItem(0), r.getItem(1),
                          r.getItem(2));
        // Completes the keyframe line with fields 9 to 12. A reference map gets time 0 and "-" in
        // place of the image name, so its text depends neither on when the keyframes were made nor
        // on image files. The closing 1 marks the keyframe as active.
        out.writeFormated("%d, %llu, %s, %d\n", -1,
                          writeReferenceMap ? 0ull
                                            : static_cast<unsigned long long>(
                                                  keyframe.getCreationTimeStamp().getAsNanoSeconds()),
                          writeReferenceMap ? "-" : imageName.c_str(), 1);
        if (outputImages) writeKeyframeImages(keyframe, StringTool::format("%s%s", directory.c_str(), base.c_str()));
    }

    out.writeFormated("\n\n\n#Observation, mapIdx, keyframeIdx, posPix0, posPix1, ");
    out.writeFormated("posCam0, posCam1, dirCam0, dirCam1, dirCam2, inlier, invDepth\n");
    for (SourceMapPointVectorWithUniqueId::const_iterator it = points.begin(); it != points.end(); ++it) {
        const SourceMapPoint& point = **it;
        const SourceMapPoint::ObservationContainer& observations = point.getObservations();
        for (SourceMapPoint::ObservationContainer::const_iterator o = observations.begin(); o != observations.end();
             ++o) {
            const SourceMapPoint::Observation& observation = **o;
            // The viewing direction is the point on the plane z = 1, scaled to unit length. For
            // posCam (0.75, 0) the length is 1.25 and the ray is (0.6, 0, 0.8).
            AR::Math::Vec3F ray(observation.posCam.getItem(0), observation.posCam.getItem(1), 1.0f);
            const float length = AR::Math::length(ray);
            // With z fixed at 1 the length is at least 1 for ordinary input. Written as a
            // negation, the test also catches NaN, which would pass a plain "length <= 0".
            if (!(length > 0.0f)) {
                AR::Common::logError("length>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            } else {
                ray = ray / length;
            }
            // The ray in fields 7 to 9 can be worked out from posCam, and the loader does not read
            // it back; it still has to be counted when fields are moved.
            out.writeFormated("Observation, %d, %d, %f, %f, %f, %f, %f, %f, %f, %d, %f\n",
                              static_cast<int>(point.getId().uniqueId.get()),
                              static_cast<int>(observation.keyframeId.uniqueId.get()), observation.posPix.getItem(0),
                              observation.posPix.getItem(1), observation.posCam.getItem(0),
                              observation.posCam.getItem(1), ray.getItem(0), ray.getItem(1), ray.getItem(2),
                              observation.inlier ? 1 : 0, observation.invDepth);
        }
    }
}

// The status codes accepted from a file. The loader replaces any other value with 0, so a 3 in the
// file is stored as 0.
bool isKnownNormalStatus(unsigned long status) {
    return status == 0 || status == 1 || status == 2 || status == 5 || status == 7 || status == 10;
}

}  // namespace

namespace IO {

// True only when the directory was newly made. False covers both "already there" and "could not be
// made", so it is no error signal by itself; saveMap() ignores it and notices a missing directory
// when opening its files fails.
bool createDirectory(const AR::Common::Path& path) {
    if (AR::Common::FileSystem::doesFileExist(path)) {
        AR_LOG_INFO("Directory already exists\n");
        return false;
    }
    if (AR::Common::FileSystem::createDirectory(path)) {
        AR_LOG_INFO("Create map base directory succeeded: %s\n", path.getFull().c_str());
        return true;
    }
    AR_LOG_INFO("Create map base directory failed: %s\n", path.getFull().c_str());
    return false;
}

}  // namespace IO

SourceMapIO::SourceMapIO(Config_Vesko& configuration) : config(configuration), x3dExport(configuration) {}

SourceMapIO::~SourceMapIO() {}

// Fixed-width, zero-padded fields make names sort by time: 9 hours, 7 minutes, 2 seconds ends in
// "_090702". Two saves within the same second get the same name.
String SourceMapIO::formatMapName(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                                  uint32_t second) {
    return StringTool::format("SLAM_%04d%02d%02d_%02d%02d%02d", static_cast<int>(year), static_cast<int>(month),
                              static_cast<int>(day), static_cast<int>(hour), static_cast<int>(minute),
                              static_cast<int>(second));
}

// Splits a line in place at commas and spaces. Separators are overwritten with 0 and the tokens
// point into the line, so the buffer must be writable and outlive them. Returns the number of
// tokens, at most maxTokens; text beyond that stays unsplit.
unsigned int SourceMapIO::parseCSV(char* line, unsigned int maxTokens, char** tokens) {
    if (char* cr = std::strchr(line, '\r')) *cr = 0;
    if (char* nl = std::strchr(line, '\n')) *nl = 0;
    unsigned int count = 0;
    if (maxTokens == 0) return 0;
    char* p = line;
    // Each round skips commas first and then spaces. So "a,,b" gives two tokens, while "a, ,b"
    // gives three with an empty one in the middle, because the second comma comes after the
    // skipped space.
    for (;;) {
        while (*p == ',') ++p;
        while (*p == ' ') ++p;
        if (*p == 0) break;
        tokens[count++] = p;
        while (*p != 0 && *p != ',' && *p != ' ') ++p;
        // Stops before stepping past the terminator, and before a token that would not fit in the
        // array.
        if (count >= maxTokens || *p == 0) break;
        *p++ = 0;
    }
    return count;
}

// Chooses the name and folder, then hands over to the other overload. An ordinary map gets its own
// time-stamped folder below path; a reference map goes straight into path under its fixed name.
bool SourceMapIO::saveMap(const AR::Common::Path& path, const SourceMap& map, bool outputImages,
                          bool writeReferenceMap) {
    AR_LOG_INFO("SourceMapIO::saveMap: path '%s', outputImages %s, writeReferenceMap %s", path.getFull().c_str(),
                boolText(outputImages), boolText(writeReferenceMap));
    // An empty map is refused here because its file could not be loaded again: loadMap() rejects a
    // keyframe count of 0.
    if (map.getKeyframeSet().size() < 1) {
        AR_LOG_INFO("Exiting SourceMapIO::saveMap as trying to log empty map (num keyframes <1)");
        return false;
    }
    String name;
    if (writeReferenceMap) {
        name = kReferenceMapName;
    } else {
        uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        arTimeGetLocalTime(&year, &month, &day, &hour, &minute, &second);
        name = formatMapName(year, month, day, hour, minute, second);
    }
    // A reference map has no image names in its keyframe lines, so images are never written for
    // it.
    const bool images = outputImages && !writeReferenceMap;
    IO::createDirectory(path);
    AR::Common::Path directory;
    if (writeReferenceMap) {
        directory.set(StringTool::format("%s/", path.getFull().c_str()));
    } else {
        directory.set(StringTool::format("%s/%s/", path.getFull().c_str(), name.c_str()));
        IO::createDirectory(directory);
    }
    return saveMap(directory, name, map, images, writeReferenceMap);
}

// Writes the map into a given directory. A reference map gets only the data file and no XML, so
// loadMap(), which starts from the XML, cannot open it by itself. Returns false only when one of
// the files cannot be opened.
bool SourceMapIO::saveMap(const AR::Common::Path& directory, const String& name, const SourceMap& map,
                          bool outputImages, bool writeReferenceMap) {
    IO::createDirectory(directory);
    const String d = StringTool::format("%s/", directory.getFull().c_str());
    // The XML stores this bare name without a folder, as loadMap() accepts only names of files
    // beside the XML. The map's folder can therefore be moved as a whole.
    const String dataName = StringTool::format("%s_data.txt", name.c_str());
    AR::Common::OutFile* xml = nullptr;
    if (!writeReferenceMap) {
        const String xmlName = StringTool::format("%s%s_map.xml", d.c_str(), name.c_str());
        xml = openForWriting(xmlName);
        if (!xml) {
            AR_LOG_INFO("\nError opening file: %s to write Map", xmlName.c_str());
            return false;
        }
    }
    const String dataPath = StringTool::format("%s%s", d.c_str(), dataName.c_str());
    AR::Common::OutFile* data = openForWriting(dataPath);
    if (!data) {
        AR_LOG_INFO("\nError opening file: %s to write Map data", dataPath.c_str());
        AR::Common::OutFile::destroy(xml);
        return false;
    }
    // Written only once both files are open, so a failed data file never leaves an XML file that
    // names it.
    if (xml) xml->writeFormated(kXmlHeader, static_cast<int>(map.getMapRevision()), dataName.c_str());
    writeData(*data, map, name, d, outputImages, writeReferenceMap);
    x3dExport.exportMap(map, map.getMapRevision(), nullptr);
    AR::Common::OutFile::destroy(data);
    AR::Common::OutFile::destroy(xml);
    return true;
}

// Path names the XML file; the second parameter is not used. Mode 0 builds the map and reads
// images for listed keyframes only, mode 1 builds it and reads those of all active keyframes, and
// mode 2 only adds images to keyframes the map already holds. A false return before the map is
// changed leaves its content alone.
bool SourceMapIO::loadMap(const AR::Common::Path& path, const String&, const Camera& camera, SourceMap* map) {
    AR_LOG_INFO("SourceMapIO::loadMap(): Loading map '%s'", path.getFull().c_str());
    if (!map) {
        AR::Common::logError("map != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    // A mode 2 load leaves its ids in this list. Until they are taken out, another load is
    // refused, as it would overwrite work still waiting.
    if (map->getLoadedKeyframeIds().size() > 0) {
        AR_LOG_ERROR("SourceMapIO::loadMap(): Last loaded data has not been processed!");
        return false;
    }

    String dataFileName;
    {
        AR::Common::XmlDocument* document = AR::Common::XML::load(path, 0, nullptr);
        if (!document) {
            AR_LOG_INFO("Failed loading map xml file'%s'", path.getFull().c_str());
            return false;
        }
        const TiXmlElement* root = document->FirstChildElement("SLAMMap");
        const TiXmlElement* revision = root ? root->FirstChildElement("Revision") : nullptr;
        const TiXmlElement* dataFile = root ? root->FirstChildElement("DataFile") : nullptr;
        // The attribute texts belong to the document. The file name is therefore taken over before
        // XML::destroy(), and afterwards only the flag computed from the pointers is used.
        const char* revisionValue = revision ? revision->Attribute("value") : nullptr;
        const char* dataFileValue = dataFile ? dataFile->Attribute("value") : nullptr;
        if (!root) {
            AR_LOG_INFO("Can't find SLAMMap node in '%s'", path.getFull().c_str());
        } else if (!revisionValue) {
            AR_LOG_INFO("Can't find Revision node in '%s'", path.getFull().c_str());
        } else {
            // This revision is only logged. The one given to the map comes from the MapRevision
            // line of the data file.
            AR_LOG_INFO("Revision=%d", static_cast<int>(std::strtol(revisionValue, nullptr, 10)));
            if (!dataFileValue) {
                AR_LOG_INFO("Can't find DataFile node in '%s'", path.getFull().c_str());
            } else {
                AR_LOG_INFO("DataFile=%s", dataFileValue);
                dataFileName = dataFileValue;
            }
        }
        const bool complete = root && revisionValue && dataFileValue;
        AR::Common::XML::destroy(document);
        if (!complete) return false;
    }

    // Cleared only here, so a load refused earlier leaves the paths of the previous load in place.
    loadedImagePaths.clear();
    if (!isPlainFileName(dataFileName.c_str())) {
        logRefusedName(dataFileName.c_str());
        return false;
    }
    AR::Common::Path folderPath(path);
    // Leaves the folder of the XML file, to which the data file name and the image names are
    // appended.
    folderPath.removeLast(true);
    const String folder = folderPath.getFull();
    const String dataPath = StringTool::format("%s%s", folder.c_str(), dataFileName.c_str());
    if (!staysInFolder(folder, dataPath)) {
        logRefusedName(dataFileName.c_str());
        return false;
    }
    std::string bytes;
    if (!readWholeFile(AR::Common::Path(dataPath), bytes)) {
        AR_LOG_ERROR("SourceMapIO::loadMap(): Failed to open data file '%s'", dataPath.c_str());
        return false;
    }
    // Every line the saver writes ends in a newline: a file that does not was cut
    // short, and its last element may be cut too.
    if (!bytes.empty() && bytes.back() != '\n') {
        AR_LOG_ERROR("SourceMapIO::loadMap(): data file '%s' ends inside a line: it is cut short; the map is unchanged",
                     dataPath.c_str());
        return false;
    }
    LineReader lines(bytes);

    // Pre-scan: the load mode, the listed keyframes and the keyframe count.
    unsigned long mode = 0;
    AR::Common::Vector<int> ids;
    unsigned long numKeyframes = 0;
    bool keyframesInfo = false;
    // MapLoadMode and KeyframeID count only if they stand before KeyframesInfo, where this scan
    // ends. The saver writes neither, so a file as saved loads in mode 0 with no listed ids, and
    // none of its images is read.
    while (lines.next()) {
        if (lines.is("MapLoadMode")) {
            mode = lines.integer(1);
            if (mode > 2) {
                AR_LOG_ERROR("SourceMapIO::loadMap(): invalid load mode of %d", static_cast<int>(mode));
                return false;
            }
        } else if (lines.is("KeyframeID")) {
            // One line may list several ids, and there may be several such lines; repeated ids are
            // kept once.
            for (unsigned int i = 1; i < lines.size(); ++i) {
                const int id = static_cast<int>(lines.integer(i));
                if (id < 0) {
                    AR_LOG_ERROR("SourceMapIO::loadMap(): wrong keyframe id - %d", id);
                    return false;
                }
                if (!isListed(ids, id)) ids.push_back(id);
            }
        } else if (lines.is("KeyframesInfo")) {
            numKeyframes = lines.integer(1);
            // Leaves keyframesInfo false, so a count of 0 is refused below just like a missing
            // line.
            if (numKeyframes == 0) break;
            for (uint32_t j = 0; j < ids.size(); ++j) {
                // Listed ids must lie below the declared count: with 5 keyframes, 4 is accepted
                // and 5 is refused.
                if (static_cast<unsigned long>(ids[j]) >= numKeyframes) {
                    AR_LOG_ERROR("SourceMapIO::loadMap(): wrong keyframe id - %d", ids[j]);
                    return false;
                }
            }
            keyframesInfo = true;
            break;
        }
    }
    if (!keyframesInfo) {
        AR_LOG_INFO("SourceMapIO::loadMap(): no 'KeyframesInfo', wrong map file");
        return false;
    }
    // The whole file is read and checked before the map changes, so a refused
    // load leaves the map as it was: the elements go into the binary loader's
    // record first, with each keyframe's image file and whether it is read.
    lines.rewind();
    const char* const pathText = path.getFull().c_str();
    int revision = 0;
    float scale = 1.0f;
    int numMapPoints = 0;
    bool anyElement = false;
    SourceMapIOData record;
    // These two vectors run parallel to record.keyframes: entry i of each belongs to keyframe i of
    // the record, not to the keyframe with id i. An entry must be added to all three or to none.
    std::vector<std::string> imageFiles;
    std::vector<char> imageRead;
    while (lines.next()) {
        // The first scan has already dealt with these tags; without this line they would be
        // reported as unrecognized.
        if (lines.is("MapLoadMode") || lines.is("KeyframeID") || lines.is("KeyframesInfo")) continue;
        if (lines.is("MapRevision")) {
            revision = static_cast<int>(lines.integer(1));
            continue;
        }
        if (lines.is("MapScale")) {
            scale = lines.number(1);
            continue;
        }
        if (lines.is("MapPointsInfo")) {
            numMapPoints = static_cast<int>(lines.integer(1));
            continue;
        }
        if (lines.is("KeyframeCalibration")) {
            Camera::Vec8 coefficients(0, 0, 0, 0, 0, 0, 0, 0);
            // The line holds 8 fields ahead of the distortion, so 16 fields mean eight
            // coefficients and 13 mean five, with the other three left at 0. Any other length
            // leaves all of them at 0.
            if (lines.size() == 16 || lines.size() == 13) {
                const unsigned int count = lines.size() == 16 ? 8 : 5;
                for (unsigned int i = 0; i < count; ++i) coefficients.getItem(i) = lines.number(8 + i);
            }
            SourceMapIOData::KeyframeCalibration calibration;
            calibration.keyframeIndex = static_cast<uint16_t>(lines.integer(1));
            calibration.camera.set(Camera::Vec2(lines.number(2), lines.number(3)),
                                   Camera::Vec2(lines.number(4), lines.number(5)),
                                   Camera::Vec2(lines.number(6), lines.number(7)), coefficients, false);
            record.calibrations.push_back(calibration);
            continue;
        }
        const bool element = lines.is("MapPoint") || lines.is("Keyframe") || lines.is("Observation");
        if (!element) {
            // An unknown tag is reported and skipped; it does not fail the load.
            AR_LOG_ERROR("SourceMapIO::loadMap(): Unrecognized tag");
            continue;
        }
        anyElement = true;
        if (lines.is("MapPoint")) {
            SourceMapIOData::MapPoint point;
            point.index = static_cast<uint32_t>(lines.integer(1));
            // The member forceConstantMapPoints overrides the file: when set, every loaded point
            // becomes constant.
            point.isConstant = forceConstantMapPoints || lines.integer(9) != 0;
            point.pos = lines.vec3(2);
            point.normal = lines.vec3(5);
            point.oriHistAvg = lines.vec3(11);
            const unsigned long status = lines.integer(10);
            point.normalStatus = isKnownNormalStatus(status) ? static_cast<uint8_t>(status) : 0;
            record.mapPoints.push_back(point);
        } else if (lines.is("Keyframe")) {
            SourceMapIOData::Keyframe keyframe;
            keyframe.index = static_cast<uint16_t>(lines.integer(2));
            keyframe.t = lines.vec3(3);
            keyframe.r = lines.vec3(6);
            // Takes the creation time in field 10, not the image time in field 1. It is read as 64
            // bits because nanoseconds soon outgrow 32.
            keyframe.timeStamp = std::strtoull(lines.field(10), nullptr, 10);
            record.keyframes.push_back(keyframe);
            const bool active = lines.integer(12) != 0;
            const bool listed = isListed(ids, static_cast<int>(keyframe.index));
            imageFiles.push_back(lines.field(11));
            // An inactive keyframe never has its image read. Mode 1 takes every active one; modes
            // 0 and 2 also want it listed. With only id 1 listed, active keyframe 3 is read in
            // mode 1 alone.
            imageRead.push_back(mode == 2 ? listed && active : active && (mode == 1 || listed));
        } else {
            SourceMapIOData::Observation observation;
            observation.mapIdx = static_cast<uint32_t>(lines.integer(1));
            observation.keyframeIdx = static_cast<uint16_t>(lines.integer(2));
            observation.posPix = AR::Math::Vec2F(lines.number(3), lines.number(4));
            observation.posCam = AR::Math::Vec2F(lines.number(5), lines.number(6));
            observation.inlier = lines.integer(10) != 0;
            observation.invDepth = lines.number(11);
            record.observations.push_back(observation);
        }
    }
    const char* const loader = "SourceMapIO::loadMap()";
    const String tail = StringTool::format(" Loading map '%s' failed", pathText);
    // Runs before the ids are used to look up keyframes in the map.
    if (!record.checkIds(loader, tail.c_str())) return false;

    SourceKeyframeSet& keyframes = map->getKeyframeSet();
    if (mode == 2) {
        // Images for keyframes the map holds already: every listed one must exist.
        for (uint32_t i = 0; i < record.keyframes.size(); ++i) {
            const int id = static_cast<int>(record.keyframes[i].index);
            if (!isListed(ids, id)) continue;
            const SourceKeyframe* keyframe =
                keyframes.getKeyframe(KeyframeId(KeyframeId::UniqueId(static_cast<uint16_t>(id))));
            if (!keyframe) {
                AR_LOG_ERROR("SourceMapIO::loadMap(): the keyframe id for loading does not exist - %d", id);
                return false;
            }
            // A keyframe that has its image keeps it: its file is not read.
            if (!keyframe->isCamerImageEmpty()) imageRead[i] = false;
        }
    } else if (anyElement && (revision < 0 || numMapPoints < 0 || static_cast<int>(numKeyframes) < 0)) {
        // A map that cannot be cleared must not be merged into.
        AR_LOG_ERROR("SourceMapIO::loadMap(): revision %d, %d map points and %d keyframes cannot be prepared",
                     revision, numMapPoints, static_cast<int>(numKeyframes));
        return false;
    }
    // A file with fewer elements than its summary lines declare was cut short; a
    // number that is not finite spoils the map it would give.
    record.revision = revision;
    record.scale = scale;
    record.numMapPoints = static_cast<uint32_t>(numMapPoints);
    record.numKeyframes = static_cast<uint32_t>(numKeyframes);
    if (!record.checkCounts() || !record.checkNumbers(loader)) return false;
    std::vector<String> imagePaths(record.keyframes.size());
    for (uint32_t i = 0; i < record.keyframes.size(); ++i) {
        // Every path that will be read is checked before the map changes, so one bad name refuses
        // the whole load. Images that are not wanted keep an empty path and their names are not
        // checked.
        if (imageRead[i] && !keyframeImagePath(folder, imageFiles[i].c_str(), imagePaths[i])) return false;
    }

    // Nothing below refuses a load in mode 2; reading an image cannot fail it (an
    // unreadable file gives an empty pyramid).
    AR::CV::Image8 image;
    if (mode == 2) {
        map->setLoadedKeyframeCount(static_cast<uint32_t>(numKeyframes));
        // Filling this list is what makes the check at the top refuse another load until the ids
        // have been processed.
        map->getLoadedKeyframeIds() = ids;
        for (uint32_t i = 0; i < record.keyframes.size(); ++i) {
            const uint16_t id = static_cast<uint16_t>(record.keyframes[i].index);
            if (!isListed(ids, id)) continue;
            SourceKeyframe* keyframe = keyframes.getKeyframe(KeyframeId(KeyframeId::UniqueId(id)));
            if (!keyframe || !keyframe->isCamerImageEmpty()) continue;
            ImagePyramid pyramid;
            // A listed keyframe that is inactive still reaches cloneCameraImage(), with a
            // four-level pyramid that was given no image.
            pyramid.setNumLevels(4);
            if (imageRead[i]) readKeyframeImage(imagePaths[i], image, pyramid, loadedImagePaths);
            keyframe->cloneCameraImage(pyramid);
        }
        AR_LOG_INFO("SourceMapIO::loadMap(): Map '%s' successfully loaded", pathText);
        return true;
    }

    // Built into a scratch map first: a map the build or its integrity check
    // refuses stays as it was.
    SourceMapBinaryIO::ContentOptions options;
    options.loader = loader;
    // Points into the local tail string, which must live until replaceContent() returns.
    options.tail = tail.c_str();
    options.markOffline = true;
    options.anchorsAndTrajectory = false;
    // The index is the position in record.keyframes, matching imageRead and imagePaths. The lambda
    // captures locals by reference, so it may be called only while this function is running.
    options.pyramidOf = [&](uint32_t i, ImagePyramid& pyramid) {
        if (imageRead[i]) readKeyframeImage(imagePaths[i], image, pyramid, loadedImagePaths);
    };
    if (!SourceMapBinaryIO::replaceContent(record, camera, *map, options)) return false;
    // Set only after the new content is in place, so a refused build does not change the count.
    map->setLoadedKeyframeCount(static_cast<uint32_t>(numKeyframes));
    AR_LOG_INFO("SourceMapIO::loadMap(): Map '%s' successfully loaded", pathText);
    return true;
}

// Writes a readable dump of camera poses and points to a file whose name is made from the
// revision: "rev_%d.txt" at revision 12 gives "rev_12.txt". loadMap() cannot read this format.
bool SourceMapIO::logMapRevision(const char* fileNamePattern, const SourceMap* map) {
    if (!map) {
        AR::Common::logError("map != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    // The pattern is used as a printf format, so anything other than a single integer argument
    // would make snprintf read arguments that were never passed.
    if (!StringTool::isSingleArgumentTemplate(fileNamePattern, StringTool::TemplateArgument::Integer)) {
        AR_LOG_ERROR("SourceMapIO::logMapRevision(): file name pattern \"%.300s\" refused: it must take exactly one "
                     "integer (%%d)",
                     fileNamePattern ? fileNamePattern : "");
        return false;
    }
    // Room for 255 characters and the terminator; snprintf cuts a longer name to fit.
    char fileName[256];
    // The pattern was checked above: it takes exactly one integer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(fileName, sizeof(fileName), fileNamePattern, static_cast<int>(map->getMapRevision()));
#pragma GCC diagnostic pop
    AR::Common::OutFile* out = openForWriting(String(fileName));
    if (!out) return false;
    out->writeFormated("Map revision: %d\n", static_cast<int>(map->getMapRevision()));
    const SourceKeyframeVectorWithUniqueId& keyframes = map->getKeyframeSet().getKeyframes();
    // Cameras and points are numbered by their position in the set, not by the ids used in the
    // data file.
    unsigned long counter = 0;
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end();
         ++it, ++counter) {
        const AR::Math::Vec3F& t = (*it)->getPose().translation();
        const AR::Math::Vec3F r = AR::Math::SO3<float>::ln((*it)->getPose().rotation());
        out->writeFormated("Camera: %lu\n", counter);
        out->writeFormated("Translation: %0.4f  %0.4f  %0.4f\n", t.getItem(0), t.getItem(1), t.getItem(2));
        out->writeFormated("Rotation: %0.4f  %0.4f  %0.4f\n", r.getItem(0), r.getItem(1), r.getItem(2));
    }
    const SourceMapPointVectorWithUniqueId& points = map->getMapPointSet().getMapPoints();
    int index = 0;
    for (SourceMapPointVectorWithUniqueId::const_iterator it = points.begin(); it != points.end(); ++it, ++index) {
        const AR::Math::Vec3F& p = (*it)->getPosition();
        const AR::Math::Vec3F n = (*it)->getPatchNormal();
        out->writeFormated("Point: %d   ", index);
        out->writeFormated("Coordinates: %0.4f  %0.4f  %0.4f     ", p.getItem(0), p.getItem(1), p.getItem(2));
        // The status is reduced to a flag: 5, 7 and 10 print as 1, while 0, 1 and 2 print as 0.
        out->writeFormated("Normal: %0.4f  %0.4f  %0.4f;  status = %d\n", n.getItem(0), n.getItem(1), n.getItem(2),
                           (*it)->getNormalStatus() > 4 ? 1 : 0);
    }
    AR::Common::OutFile::destroy(out);
    return true;
}

}  // namespace SLAM

/*
 * Writes binary PNM files: a header text, then the pixel rows one at a time, so that padding
 * between rows stays out of the file. The grey PGM function formats the header, turns the path
 * into the file layer's form and hands both to the general writer.
 */
#include "PnmWriter.h"

#include "AR/Common/FileSystem.h"
#include "ImageFileSupport.h"

#include <cstdio>
#include <cstring>

namespace AR {
namespace CV {

const char* const kPGMHeader = "P5\n# Created by Talvena\n%d %d\n255\n";

PnmWrite writePnm(const ARFilePath& path, const char* header, const uint8_t* pixels, uint64_t rowBytes, int rows,
                  ptrdiff_t pitch) {
    imagefile::File file(path.path, imagefile::File::WRITE);
    if (!file.get()) return PnmWrite::NOT_OPENED;
    const uint32_t headerBytes = uint32_t(std::strlen(header));
    bool ok = arFileWrite(file.get(), header, 1, headerBytes) == int(headerBytes);
    for (int y = 0; ok && rowBytes > 0 && y < rows; ++y) {
        // The count comes back as an int: compared in 32 bits.
        ok = uint32_t(arFileWrite(file.get(), pixels + ptrdiff_t(y) * pitch, 1, uint32_t(rowBytes))) == rowBytes;
    }
    // Closed even after a failed write, and before the result is formed, because a failed close
    // also counts as FAILED.
    const bool closed = file.close();
    return ok && closed ? PnmWrite::WRITTEN : PnmWrite::FAILED;
}

bool writeGreyPGM(const Common::Path& path, const uint8_t* pixels, int width, int height, ptrdiff_t pitch) {
    char header[96];
    if (std::snprintf(header, sizeof(header), kPGMHeader, width, height) <= 0) return false;
    ARFilePath info;
    Common::Path::TYPE type;
    if (!Common::FileSystem::createFilePathInfo(path, info, type)) return false;
    const PnmWrite result =
        writePnm(info, header, pixels, uint64_t(width > 0 ? width : 0), pixels && height > 0 ? height : 0, pitch);
    // Released on success and failure alike, once the writer has finished with the path.
    Common::FileSystem::deleteFilePathInfo(info);
    return result == PnmWrite::WRITTEN;
}

}  // namespace CV
}  // namespace AR

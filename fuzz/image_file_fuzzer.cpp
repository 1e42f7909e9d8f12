// Image files of every format the library reads (PGM, PPM, PNG, JPEG, PFM, ZT),
// from memory through the image-buffer layer and from files through ImageIO.
// The first byte picks the reader (modulo 18), the rest is the file.
#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageFile.h"
#include "AR/CV/Image/ImageIO.h"
#include "AR/Common/Path.h"
#include "FuzzSupport.h"
#include "arMemory.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using AR::Common::Path;
using AR::CV::ImageIO;

// Header first, then the pixels into a buffer of exactly the size the header
// reported, as callers of the layer do; with allocate, the layer's own block.
void loadFromMemory(const uint8_t* data, size_t size, AR::CV::ARenum type, bool allocate) {
    // Header-only pass, asked for by the final true. Zeroed first so that no field starts out
    // indeterminate, and any result other than 0 ends the run before a pixel decode is tried.
    ARImageBuffer header{};
    if (AR::CV::arImageLoadFromBuffer(&header, data, size, type, false, 1, true) != 0) return;
    ARImageBuffer image{};
    if (allocate) {
        // The block belongs to this function only after a result of 0, so the release sits inside
        // the check. It is requested with 16-byte alignment and goes back through the aligned
        // free, not through free or delete.
        if (AR::CV::arImageLoadFromBuffer(&image, data, size, type, true, 16, false) == 0)
            arMemoryFreeAligned(image.data);
        return;
    }
    // A header whose pixels would not fit a fuzz run is not worth decoding.
    if (header.bufferSize == 0 || header.bufferSize > (64u << 20)) return;
    // At this point the size is between 1 and 67108864 bytes (64 MiB). A separate heap block of
    // exactly that length leaves no slack, so a decoder writing one byte too many is already
    // outside the allocation.
    std::vector<uint8_t> pixels(header.bufferSize);
    // The second call starts from the fields the first one filled in. The data pointer has to be
    // set after this copy, which would otherwise overwrite it.
    image = header;
    image.data = pixels.data();
    AR::CV::arImageLoadFromBuffer(&image, data, size, type, false, 1, false);
}

// Runs three passes over one scratch file: type detection, a full load into a block the layer
// allocates, then a header-only load. Each pass runs whatever the one before it returned.
void loadFromFile(const uint8_t* data, size_t size, const char* name, AR::CV::ARenum type) {
    const std::string path = VkFuzz::writeScratchFile(name, data, size);
    // Holds a bare pointer into path, so path must stay alive and unchanged until the last load
    // below.
    ARFilePath filePath{path.c_str(), nullptr};
    AR::CV::detectTypeFromFile(path.c_str());
    ARImageBuffer image{};
    if (AR::CV::arImageLoadFromFile(&image, &filePath, type, true, 16, false) == 0) arMemoryFreeAligned(image.data);
    ARImageBuffer header{};
    AR::CV::arImageLoadFromFile(&header, &filePath, type, false, 1, true);
}

// Reader is any callable that takes a Path. The file is written before it is called, and whatever
// it returns is dropped, so a refused file is a normal outcome.
template <class Reader>
void readFile(const uint8_t* data, size_t size, const char* name, Reader reader) {
    const Path path(VkFuzz::writeScratchFile(name, data, size).c_str(), Path::FILE_SYSTEM);
    reader(path);
}

// The readers that choose the format by extension get the one the bytes look like.
template <class Reader>
void readNamed(const uint8_t* data, size_t size, Reader reader) {
    // Also the name for empty input, where the size checks keep data[0] from being read. Bytes
    // starting with "P6" become read.pgm, as do those starting with "P5".
    const char* name = "read.jpg";
    if (size >= 1 && data[0] == 0x89) name = "read.png";
    if (size >= 1 && data[0] == 'P') name = "read.pgm";
    readFile(data, size, name, reader);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a first byte there is no mode. A single byte is enough: the chosen reader then gets
    // an empty file.
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    // For example, byte 21 gives 21 % 18 = 3, type detection alone, and byte 35 gives 17, which
    // lands in the default branch.
    switch (mode % 18) {
        case 0:
            loadFromMemory(data, size, AR::CV::AR_IMAGE_FILE_DETECT, true);
            break;
        case 1:
            loadFromMemory(data, size, AR::CV::AR_IMAGE_FILE_PNG, false);
            break;
        case 2:
            loadFromMemory(data, size, AR::CV::AR_IMAGE_FILE_JPEG, false);
            break;
        case 3:
            AR::CV::detectTypeFromBuffer(data, size);
            break;
        case 4:
            loadFromFile(data, size, "image.pgm", AR::CV::AR_IMAGE_FILE_PGM);
            break;
        case 5:
            loadFromFile(data, size, "image.ppm", AR::CV::AR_IMAGE_FILE_PPM);
            break;
        case 6:
            loadFromFile(data, size, "image.bin", AR::CV::AR_IMAGE_FILE_DETECT);
            break;
        case 7:
            // The image lives inside the lambda, so every input starts with a fresh one and its
            // pixels are gone before the next.
            readFile(data, size, "read.pgm", [](const Path& p) {
                AR::CV::Image8 i;
                ImageIO::readPGM(p, i);
            });
            break;
        case 8:
            readFile(data, size, "read.png", [](const Path& p) {
                AR::CV::Image8 i;
                ImageIO::readPNG(p, i);
            });
            break;
        case 9:
            readFile(data, size, "read.png", [](const Path& p) {
                // The 16-bit image type is what selects a different readPNG overload from the case
                // above.
                AR::CV::Image16 i;
                ImageIO::readPNG(p, i);
            });
            break;
        case 10:
            readFile(data, size, "read.zt", [](const Path& p) {
                AR::CV::Image<float> i;
                ImageIO::readZT(p, i);
            });
            break;
        case 11:
            readFile(data, size, "read.zt", [](const Path& p) {
                AR::CV::Image16 i;
                ImageIO::readZT(p, i);
            });
            break;
        case 12:
            readFile(data, size, "read.pfm", [](const Path& p) {
                AR::CV::Image<float> i;
                float scale = 0.0f;
                ImageIO::readPFM(p, i, scale);
            });
            break;
        case 13:
            readNamed(data, size, [](const Path& p) {
                AR::CV::Image8 i;
                ImageIO::readLuminanceImage(p, i);
            });
            break;
        case 14:
            readNamed(data, size, [](const Path& p) {
                AR::CV::Image24 i;
                ImageIO::readRGB24Image(p, i);
            });
            break;
        case 15:
            readNamed(data, size, [](const Path& p) {
                AR::CV::Image<AR::CV::Pixel32> i;
                ImageIO::readRGBA32Image(p, i);
            });
            break;
        case 16:
            readNamed(data, size, [](const Path& p) {
                AR::CV::Image8 i;
                ImageIO::readImageConvertToLuminance(p, i);
            });
            break;
        // Reached only by remainder 17, since 0 to 16 have their own cases.
        default:
            readNamed(data, size, [](const Path& p) {
                AR::CV::Image24 i;
                ImageIO::readImageConvertToRGB24(p, i);
            });
            break;
    }
    return 0;
}

// Test helpers of the image-file tests: small files written byte by byte or
// through libpng directly.
#ifndef AR_CV_TESTS_IMAGEFILETESTSUPPORT_H
#define AR_CV_TESTS_IMAGEFILETESTSUPPORT_H

#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace CVTest {

// Binary mode keeps line-break bytes as they are on every platform. An existing file is emptied
// first, so a loop can reuse one path without leftovers from a longer case.
inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// No terminating zero is added: the file is as long as the text, and an empty text gives an empty
// file.
inline void writeText(const std::string& path, const std::string& text) {
    writeBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// A file that cannot be opened yields an empty vector and no error, so check the size before
// indexing.
inline std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A PNG written by libpng itself: colour type, depth, rows of raw bytes, and an
// optional palette of RGB triples.
inline bool writeRawPNG(const std::string& path, int width, int height, int colorType, int depth,
                        const std::vector<unsigned char>& pixels, const std::vector<unsigned char>& palette = {}) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callbacks given, libpng reports a failure by jumping back here, so this must
    // be set before the writing calls below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    // Six palette bytes give entries at 0 and 3; an incomplete last triple is dropped.
    for (size_t i = 0; i + 2 < palette.size(); i += 3) pal.push_back(png_color{palette[i], palette[i + 1], palette[i + 2]});
    // The palette has to be set before png_write_info, which writes it out.
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), int(pal.size()));
    png_write_info(png, info);
    // Assumes rows of equal length without padding: 4 bytes over 2 rows give 2 each.
    const size_t rowBytes = pixels.size() / size_t(height);
    for (int y = 0; y < height; ++y) png_write_row(png, pixels.data() + size_t(y) * rowBytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return true;
}

}  // namespace CVTest

#endif

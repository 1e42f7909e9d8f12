// JPEG through libjpeg: decoded from memory, encoded to a file or to memory.
#include "AR/CV/Image/ImageFile.h"

#include "ImageFileSupport.h"
#include "arMemory.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace AR {
namespace CV {

using namespace imagefile;

namespace {

// The manager must stay the first member: libjpeg hands back a pointer to it, and my_error_exit
// casts that pointer to the whole struct to reach the jump target.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// The stock libjpeg handler ends the process. This one prints the message and jumps back to the
// setjmp of the function that owns cinfo. It must not return, because libjpeg does not expect to
// continue after an error.
extern "C" void my_error_exit(j_common_ptr cinfo) {
    JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->output_message)(cinfo);
    longjmp(err->jump, 1);
}

// libjpeg reports truncated or corrupt data as warnings and fills in grey:
// a loader takes them as failures.
extern "C" void jpeg_warning_is_error(j_common_ptr cinfo, int msgLevel) {
    // Negative levels are warnings and zero or above are trace messages, which are dropped. Going
    // through error_exit gives a warning the same message and jump as a real error.
    if (msgLevel < 0) (*cinfo->err->error_exit)(cinfo);
}

// Installed for in-memory encoding, where libjpeg's text goes to the log instead of stderr. The
// text is passed as an argument, so a percent sign in it is not read as a format.
extern "C" void pelundi_jpeg_output_message(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    logImageError("%s", text);
}

// Judged on the decoder's output space: libjpeg turns YCbCr files into RGB by default, so they
// count as RGB888. CMYK and other spaces have no match and make the decode fail.
uint32_t formatFromJpeg(J_COLOR_SPACE space) {
    if (space == JCS_GRAYSCALE) return Common::PIXEL_FORMAT_GRAYSCALE;
    if (space == JCS_RGB) return Common::PIXEL_FORMAT_RGB888;
    return Common::PIXEL_FORMAT_UNKNOWN;
}

// Decodes the header; fills the fields (before the format is judged). False
// on a library error, an unknown format or a byte count beyond 32 bits.
// allocate/target: null target = header only.
bool jpegDecode(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size, bool headerOnly, ARboolean allocate,
                ARenum alignment) {
    // libjpeg takes the size as unsigned long, which has 32 bits on some platforms.
    if (!bytes || size == 0 || size > 0xFFFFFFFFull) return false;
    jpeg_decompress_struct cinfo;
    JpegError err;
    // The error manager and the jump target have to be in place before jpeg_create_decompress,
    // because that call can already fail.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = my_error_exit;
    err.mgr.emit_message = jpeg_warning_is_error;
    // The pointer itself is volatile because it changes after setjmp; an ordinary local would have
    // an indeterminate value after the jump, and the handler could not tell whether there is a
    // block to free.
    uint8_t* volatile own = nullptr;
    // A libjpeg error in the calls below lands here. A block supplied by the caller is not freed,
    // but its pixels may be partly written and the size fields may already be changed.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (own) arMemoryFreeAligned(own);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(bytes), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (!withinPixelBound(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Every 8x8 block of every component takes at least one bit of the stream (its
    // DC code), so a declared size needs that many bits before any buffer for it
    // (libjpeg's whole-image coefficients of a progressive file included) is made.
    uint64_t blocks = 0;
    // For example, a grey image of 1600x1600 has 200 * 200 = 40000 blocks, so a file under 5000
    // bytes is refused.
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += uint64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
    if (blocks > 8 * uint64_t(size)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The output size and component count are final after this call, which is why stride and total
    // are worked out below it.
    jpeg_start_decompress(&cinfo);
    // Rows are packed without padding: 640x480 RGB gives a stride of 1920 and a total of 921600.
    // The 64-bit product is tested before it is narrowed.
    const uint64_t stride = uint64_t(cinfo.output_components) * cinfo.output_width;
    const uint64_t total = stride * cinfo.output_height;
    const uint32_t format = formatFromJpeg(cinfo.out_color_space);
    if (!fitsBufferSize(total)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    buffer->imgInfo.size.x = int32_t(cinfo.output_width);
    buffer->imgInfo.size.y = int32_t(cinfo.output_height);
    buffer->imgInfo.format = Common::PIXEL_FORMAT(format);
    buffer->stride = uint32_t(stride);
    buffer->bufferSize = uint32_t(total);
    // No scanline has been read yet, and jpeg_finish_decompress would raise an error for that, so
    // the decompression is aborted instead.
    if (format == Common::PIXEL_FORMAT_UNKNOWN || headerOnly) {
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return format != Common::PIXEL_FORMAT_UNKNOWN;
    }
    uint8_t* target;
    if (allocate) {
        own = validAlignment(alignment) ? static_cast<uint8_t*>(arMemoryAllocAligned(uint32_t(total), alignment))
                                        : nullptr;
        if (!own) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        target = own;
    } else {
        // The capacity cannot be tested here, since bufferSize was overwritten above with the size
        // needed. _ar_image_loadJPEG compares it before calling.
        target = static_cast<uint8_t*>(buffer->data);
        if (!target) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
    }
    // One row from libjpeg's image pool; destroying cinfo releases it, on the error path too.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                JDIMENSION(stride), 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row number is taken before the
        // call.
        const JDIMENSION y = cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, row, 1);
        memcpy(target + uint64_t(y) * stride, row[0], stride);
    }
    // This can still fail and jump, so own remains set until then and buffer->data is assigned
    // after it. A failed decode thus does not leave a freed pointer in the buffer.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    buffer->data = target;
    return true;
}

// RGB888 rows for the JPEG encoders; 0 components for formats that cannot be
// compressed meaningfully.
struct JpegInput {
    int components = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    // Bytes a source pixel takes; the row converter reads no further.
    int sourceBytes = 0;
};

// Compresses the buffer; dest set up by the caller through setup(). Returns
// false (never ends the process) on any library error.
template <class Setup>
bool jpegCompress(const ARImageBuffer* buffer, int quality, bool encoderFormats, Setup setup, bool logJump) {
    // Saving to a file passes encoderFormats as false and gets grey and RGB888; arImageEncode
    // passes true and adds RGB8888 and RGB565, which are converted to RGB row by row.
    const uint32_t format = buffer->imgInfo.format;
    JpegInput in;
    if (format == Common::PIXEL_FORMAT_GRAYSCALE) {
        in = {1, JCS_GRAYSCALE, 1};
    } else if (format == Common::PIXEL_FORMAT_RGB888) {
        in = {3, JCS_RGB, 3};
    } else if (encoderFormats && format == Common::PIXEL_FORMAT_RGB8888) {
        in = {3, JCS_RGB, 4};
    } else if (encoderFormats && format == Common::PIXEL_FORMAT_RGB565) {
        in = {3, JCS_RGB, 2};
    } else {
        return false;
    }
    const int width = buffer->imgInfo.size.x;
    if (!bufferHolds(buffer, uint64_t(width) * uint64_t(in.sourceBytes))) return false;
    // A row needs converting when its pixels differ in size from the encoder's: 4 bytes to 3 for
    // RGB8888, 2 to 3 for RGB565. The scratch row is reused for the whole image and built before
    // setjmp, so the error return still destroys it.
    const bool convert = in.sourceBytes != in.components;
    std::vector<uint8_t> scratch(convert ? size_t(width) * 3u : 0u);

    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = my_error_exit;
    if (encoderFormats) err.mgr.output_message = pelundi_jpeg_output_message;
    if (setjmp(err.jump)) {
        if (logJump) logImageError("Long jumped out of some trouble!");
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // The destination goes in after creation, which clears the struct, and before
    // jpeg_start_compress, which uses it.
    setup(cinfo);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(buffer->imgInfo.size.y);
    cinfo.input_components = in.components;
    cinfo.in_color_space = in.space;
    // Reads in_color_space to choose the file's colour space, so the input fields come first. It
    // also installs default quantisation tables, so the quality has to be set afterwards.
    jpeg_set_defaults(&cinfo);
    if (encoderFormats) jpeg_default_colorspace(&cinfo);
    // libjpeg clamps the quality to 1 to 100, so zero or a negative value acts as 1. TRUE keeps
    // the table entries within 8 bits, as baseline JPEG needs.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const uint8_t* data = static_cast<const uint8_t*>(buffer->data);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The source advances by the buffer's stride, so padded rows are read correctly, and
        // next_scanline is moved on by jpeg_write_scanlines.
        const uint8_t* src = data + uint64_t(cinfo.next_scanline) * buffer->stride;
        JSAMPROW row;
        if (convert) {
            convertJpegRow(src, scratch.data(), width, format);
            row = scratch.data();
        } else {
            row = const_cast<JSAMPROW>(src);
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Flushes the remaining data; for a memory destination this is also where the final pointer
    // and size reach the caller's variables.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

// The alignment of 1 has no effect, as a header-only decode allocates no pixels.
bool _ar_image_loadJPEGHeaderOnly(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size) {
    return buffer && jpegDecode(buffer, bytes, size, true, false, 1);
}

bool _ar_image_loadJPEG(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size, ARboolean allocate,
                        ARenum alignment) {
    if (!buffer) return false;
    if (!allocate) {
        // The caller's block must hold what the header says.
        ARImageBuffer header = *buffer;
        // Decoding the header into a copy keeps the caller's bufferSize, which states the
        // capacity. The next line can then compare it with the size needed, before the real decode
        // overwrites it.
        if (!jpegDecode(&header, bytes, size, true, false, 1)) return false;
        if (!buffer->data || buffer->bufferSize < header.bufferSize) return false;
    }
    return jpegDecode(buffer, bytes, size, false, allocate, alignment);
}

// The format is checked before the file is opened for writing, so an unsupported image does not
// touch a file already at that path.
bool _ar_image_saveJPEG(const ARImageBuffer* buffer, const ARFilePath* path, int8_t quality) {
    if (!buffer || !path) return false;
    const uint32_t format = buffer->imgInfo.format;
    if (format == Common::PIXEL_FORMAT_RGB565 || format == AR_IMAGE_FORMAT_GRAY16 ||
        format == AR_IMAGE_FORMAT_GRAY16_B) {
        logImageError("Can't write to %s\n, unsupported or invalid color space", path->path ? path->path : "");
        return false;
    }
    if (format != Common::PIXEL_FORMAT_GRAYSCALE && format != Common::PIXEL_FORMAT_RGB888) {
        logImageError("Can't write to %s\n, invalid image format", path->path ? path->path : "");
        return false;
    }
    File file(path->path, File::WRITE);
    if (!file.get()) {
        logImageError("Can't write to %s\n", path->path ? path->path : "");
        return false;
    }
    FILE* f = file.get();
    const bool ok =
        jpegCompress(buffer, quality, false, [f](jpeg_compress_struct& c) { jpeg_stdio_dest(&c, f); }, false);
    // The close comes first in the expression so that it also runs after a failed compression, and
    // a failed close counts as a failed save.
    return file.close() && ok;
}

// On success the caller receives an array made with new[] and must release it with delete[]. On
// failure neither output is written.
ARResult arImageEncode(const ARImageBuffer* buffer, ARenum fileType, ARchar** output, ARsize* outputSize,
                       uint32_t quality) {
    if (fileType != AR_IMAGE_FILE_JPEG) {
        logImageError("Only JPEG encode is supported currently");
        return -1;
    }
    if (!outputSize) {
        logImageError("Size [output] parameter cannot be a null pointer");
        return -1;
    }
    if (!output) {
        logImageError("pointer to the output buffer pointer cannot be null");
        return -1;
    }
    if (!buffer) {
        logImageError("input image buffer is null");
        return -1;
    }
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    const bool ok = jpegCompress(buffer, int(quality), true,
                                 [&mem, &memSize](jpeg_compress_struct& c) { jpeg_mem_dest(&c, &mem, &memSize); },
                                 true);
    if (!ok) {
        free(mem);
        return -1;
    }
    // libjpeg allocates its output with malloc, so it is copied into a new[] array for the caller
    // and then released with free.
    ARchar* out = new ARchar[memSize];
    memcpy(out, mem, memSize);
    free(mem);
    *output = out;
    *outputSize = ARsize(memSize);
    return 0;
}

}  // namespace CV
}  // namespace AR

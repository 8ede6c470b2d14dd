#include "PartialJpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to DecodeJpegPrefix.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void ErrorExit(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(errors->jump, 1);
}

void NoMessage(j_common_ptr, int) {}
void NoOutput(j_common_ptr) {}

// A source that holds all the bytes there are. When the decoder wants more,
// there is none yet: it suspends, which tells the caller where the data ends.
void InitSource(j_decompress_ptr) {}
boolean FillInputBuffer(j_decompress_ptr) { return FALSE; }
void SkipInputData(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* source = info->src;
    if (static_cast<size_t>(count) <= source->bytes_in_buffer) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= static_cast<size_t>(count);
    } else {
        // Past the end: nothing more will come, so leave the source empty.
        source->next_input_byte += source->bytes_in_buffer;
        source->bytes_in_buffer = 0;
    }
}
void TermSource(j_decompress_ptr) {}

// The decoding itself, apart so that nothing with a destructor lives in the
// frame that setjmp returns to twice. Returns the rows finished.
int Decode(jpeg_decompress_struct* info, ErrorManager* errors, const QByteArray& bytes, QImage* image,
           bool* header) {
    jpeg_source_mgr source{};
    source.init_source = InitSource;
    source.fill_input_buffer = FillInputBuffer;
    source.skip_input_data = SkipInputData;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = TermSource;
    source.next_input_byte = reinterpret_cast<const JOCTET*>(bytes.constData());
    source.bytes_in_buffer = static_cast<size_t>(bytes.size());

    volatile int rows = 0;
    if (setjmp(errors->jump)) {
        // A damaged file: keep the rows finished before the damage.
        return rows;
    }
    jpeg_create_decompress(info);
    info->src = &source;
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return 0;
    if (info->image_width == 0 || info->image_height == 0 || info->image_width > 16384 ||
        info->image_height > 16384)
        return 0;
    info->out_color_space = JCS_EXT_BGRX;  // QImage::Format_RGB32 in memory on little-endian
    *header = true;
    *image = QImage(static_cast<int>(info->image_width), static_cast<int>(info->image_height),
                    QImage::Format_RGB32);
    if (image->isNull()) return 0;
    // A progressive file suspends here until all of it is there: its rows are
    // only final at the end.
    if (!jpeg_start_decompress(info)) return 0;
    if (info->output_components != 4) return 0;
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = image->scanLine(static_cast<int>(info->output_scanline));
        if (jpeg_read_scanlines(info, &row, 1) == 0) break;  // suspended: the data ends here
        rows = static_cast<int>(info->output_scanline);
    }
    return rows;
}

}  // namespace

PartialPicture DecodeJpegPrefix(const QByteArray& bytes, QColor field) {
    PartialPicture result;
    if (bytes.isEmpty()) return result;
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = ErrorExit;
    errors.base.emit_message = NoMessage;
    errors.base.output_message = NoOutput;
    QImage image;
    bool header = false;
    const int rows = Decode(&info, &errors, bytes, &image, &header);
    jpeg_destroy_decompress(&info);

    result.header = header && !image.isNull();
    if (!result.header) return result;
    result.rows = rows;
    result.complete = rows >= image.height();
    // Rows the bytes did not reach hold whatever memory had: a plain field.
    const QRgb fill = field.rgb();
    for (int y = rows; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(line, line + image.width(), fill);
    }
    result.image = std::move(image);
    return result;
}

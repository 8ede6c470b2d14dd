/*
 * Works out which pixel rows of a BMP icon lie in the zero-filled tail of its file, and hatches
 * that band on the loaded image. MissingIconRows reads little-endian header fields at fixed
 * offsets, derives the row size and row count, and returns the lost rows as a share of the height.
 * MissingIconRowsOfFile feeds it the file's first 64 bytes and current size. HatchRows paints the
 * band it gets.
 */
#include "CutIcon.h"

#include <QFile>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// BMP file header (14 bytes), then the info header: offsets in the file.
constexpr qsizetype kPixelOffsetAt = 10;
constexpr qsizetype kInfoSizeAt = 14;
constexpr qsizetype kWidthAt = 18;
constexpr qsizetype kHeightAt = 22;
constexpr qsizetype kBitCountAt = 28;
constexpr qsizetype kCompressionAt = 30;
constexpr qsizetype kHeaderBytes = 34;  // through the compression field
constexpr std::uint32_t kUncompressed = 0;
constexpr std::uint32_t kBitFields = 3;

std::uint32_t Le32(const QByteArray& b, qsizetype at) {
    std::uint32_t v = 0;
    // Little-endian: the byte at at + 3 is shifted in first, so it ends up the most significant.
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<std::uint8_t>(b[at + k]);
    return v;
}

std::uint16_t Le16(const QByteArray& b, qsizetype at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

}  // namespace

RowBand MissingIconRows(const QByteArray& header, std::size_t fileSize, std::size_t missingBytes) {
    if (missingBytes == 0) return {};
    // Nothing of the file arrived, so the whole height counts as missing, whatever the header
    // says.
    if (missingBytes >= fileSize) return {0, 1};
    const std::size_t present = fileSize - missingBytes;
    // Only uncompressed rows of the info headers that have these fields
    // (40 bytes and later versions) can be counted.
    if (header.size() < kHeaderBytes || header[0] != 'B' || header[1] != 'M' || Le32(header, kInfoSizeAt) < 40)
        return {};
    const std::uint32_t compression = Le32(header, kCompressionAt);
    if (compression != kUncompressed && compression != kBitFields) return {};
    const std::int64_t width = static_cast<std::int32_t>(Le32(header, kWidthAt));
    const std::int64_t height = static_cast<std::int32_t>(Le32(header, kHeightAt));
    const std::int64_t bits = Le16(header, kBitCountAt);
    const std::int64_t rows = std::llabs(height);
    // Each row is padded to 4 bytes: width 10 at 24 bits is 240 bits, rounded up to 256, so the
    // stride is 32 bytes while the pixels take 30.
    const std::int64_t stride = (std::llabs(width) * bits + 31) / 32 * 4;
    if (rows == 0 || stride == 0) return {};
    const std::uint64_t offset = Le32(header, kPixelOffsetAt);
    // A row is whole once its pixels arrived; its padding carries nothing.
    const std::uint64_t pixels = static_cast<std::uint64_t>((std::llabs(width) * bits + 7) / 8);
    // Row k (counting from 0) is whole once offset + k * stride + pixels bytes are present: with
    // offset 54, stride 32, pixels 30 and 212 bytes present, (212 - 54 - 30) / 32 + 1 = 5 whole
    // rows, so half of 10 rows is lost.
    const std::int64_t whole =
        present < offset + pixels
            ? 0
            : static_cast<std::int64_t>(std::min<std::uint64_t>((present - offset - pixels) / stride + 1, rows));
    const std::int64_t lost = rows - whole;
    if (lost <= 0) return {};
    const double share = static_cast<double>(lost) / static_cast<double>(rows);
    // Bottom row first: the rows that did not arrive are the top ones.
    return height > 0 ? RowBand{0, share} : RowBand{1 - share, 1};
}

RowBand MissingIconRowsOfFile(const QString& path, std::size_t missingBytes) {
    if (missingBytes == 0) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const std::size_t size = static_cast<std::size_t>(file.size());
    return MissingIconRows(file.read(64), size, missingBytes);
}

QImage HatchRows(QImage image, const RowBand& band) {
    if (image.isNull() || band.Empty()) return image;
    // QPainter can't paint on every format (indexed ones among them); this conversion gives it one
    // it can, with alpha for the veil.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int top = static_cast<int>(band.top * image.height());
    // Top rounds down and bottom rounds up, with at least one row, so a thin band never vanishes:
    // {0, 0.3} on 32 rows covers rows 0 to 9.
    const int bottom = std::max(top + 1, static_cast<int>(band.bottom * image.height() + 0.999));
    const QRect area(0, top, image.width(), bottom - top);
    QPainter painter(&image);
    painter.fillRect(area, QColor(60, 60, 60, 140));
    painter.fillRect(area, QBrush(QColor(220, 40, 40), Qt::BDiagPattern));
    return image;
}

// An icon whose frame ended before its last byte: the decoder writes the
// file at its full length with zeros for what did not arrive, so its last
// rows of pixel data are black. Which rows those are follows from the BMP
// header: pixel rows are stored one after another (bottom row first for a
// positive height, the usual case; top row first for a negative one), each
// padded to a multiple of 4 bytes. So a view can hatch exactly the rows
// that never arrived, and leave the file as written.
#pragma once

#include <QImage>
#include <QString>

#include <cstddef>

// Part of a picture's height, 0 at the top and 1 at the bottom.
struct RowBand {
    double top = 0;
    double bottom = 0;
    bool Empty() const { return bottom <= top; }
};

// The rows of BMP file `header` (its first bytes, 54 will do) that lie in
// its last `missingBytes` bytes, out of `fileSize`. Empty when none does,
// or when the header can't tell (a compressed BMP, no BMP at all) and the
// file is not wholly missing either.
RowBand MissingIconRows(const QByteArray& header, std::size_t fileSize, std::size_t missingBytes);

// The same for the file at `path`, read as it is now.
RowBand MissingIconRowsOfFile(const QString& path, std::size_t missingBytes);

// `image` with `band` hatched in the warning colour: diagonal lines over a
// darker veil, so the black rows read as "not received", not as a picture.
QImage HatchRows(QImage image, const RowBand& band);

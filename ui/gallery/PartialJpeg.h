// Draws as much of a JPEG file as a beginning of it holds.
//
// A thumbnail travels in 200-byte chunks, the start of the file first; the
// chunks received from the first one down to the first gap are a beginning
// of the file. libjpeg's suspending input tells how many rows such a
// beginning decodes: the decoder stops where the data ends and backs up to
// the start of the unit it could not finish, so every row it reports done
// is final and equals the same row of the whole picture.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>

struct PartialPicture {
    QImage image;        // the picture's full size once the header is read; rows past `rows` hold `field`
    int rows = 0;        // rows finished (decoded from the given bytes alone)
    bool header = false; // the header was read: width and height are known
    bool complete = false;  // every row was decoded
};

// Decodes what `bytes` (a beginning of a JPEG file) holds. Rows not decoded
// are filled with `field`. Never reads past `bytes`; a broken file gives what
// was decoded before the damage.
PartialPicture DecodeJpegPrefix(const QByteArray& bytes, QColor field = QColor(200, 200, 200));

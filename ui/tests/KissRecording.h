// Builds small KISS recordings for the window tests, frame by frame.
//
// A frame is FEND, the command byte 0x00, the payload with FEND and FESC
// escaped (C0 -> DB DC, DB -> DB DD), FEND. Payload layouts (the first four
// bytes are never read, so they carry filler):
//   icon         type 02, length N big-endian, N bytes of BMP file
//   description  type 05, length L little-endian, L bytes of text
//   thumbnail    type 04, 4 identifier bytes, 3 unused bytes, chunk number
//                little-endian, 200 bytes of JPEG file; chunks go out highest
//                number first and chunk 1 completes the picture
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>

namespace kiss {

inline QByteArray Frame(const QByteArray& payload, char command = 0x00) {
    QByteArray frame;
    frame.append('\xC0');
    frame.append(command);
    for (char byte : payload) {
        if (byte == '\xC0') frame.append("\xDB\xDC", 2);
        else if (byte == '\xDB') frame.append("\xDB\xDD", 2);
        else frame.append(byte);
    }
    frame.append('\xC0');
    return frame;
}

inline QByteArray Filler() { return QByteArray("\x11\x22\x33\x44", 4); }

inline QByteArray IconFrame(const QByteArray& bmp) {
    QByteArray payload = Filler();
    payload.append('\x02');
    payload.append(static_cast<char>(bmp.size() >> 8));
    payload.append(static_cast<char>(bmp.size() & 0xFF));
    payload.append(bmp);
    return Frame(payload);
}

inline QByteArray DescriptionFrame(const QByteArray& text) {
    QByteArray payload = Filler();
    payload.append('\x05');
    payload.append(static_cast<char>(text.size() & 0xFF));
    payload.append(static_cast<char>(text.size() >> 8));
    payload.append(text);
    return Frame(payload);
}

// All chunk frames of one thumbnail, but those numbered in `lost`; the
// picture is padded with zero bytes to whole chunks, as a sender does.
inline QByteArray ThumbnailFrames(quint32 identifier, QByteArray jpeg, const QList<int>& lost = {}) {
    constexpr int kChunk = 200;
    if (jpeg.isEmpty() || jpeg.size() % kChunk != 0) jpeg.append(QByteArray(kChunk - jpeg.size() % kChunk, '\0'));
    const int chunks = static_cast<int>(jpeg.size() / kChunk);
    QByteArray frames;
    for (int number = chunks; number >= 1; --number) {
        if (lost.contains(number)) continue;
        QByteArray payload = Filler();
        payload.append('\x04');
        for (int shift = 24; shift >= 0; shift -= 8) payload.append(static_cast<char>((identifier >> shift) & 0xFF));
        payload.append("\x00\x00\x00", 3);
        payload.append(static_cast<char>(number & 0xFF));
        payload.append(static_cast<char>(number >> 8));
        payload.append(jpeg.mid((chunks - number) * kChunk, kChunk));
        frames.append(Frame(payload));
    }
    return frames;
}

// A reception time frame: command 0x09, milliseconds since 1970-01-01 UTC
// in 8 bytes, most significant first.
inline QByteArray TimeFrame(qint64 msSinceEpoch) {
    QByteArray payload;
    for (int shift = 56; shift >= 0; shift -= 8) payload.append(static_cast<char>((msSinceEpoch >> shift) & 0xFF));
    return Frame(payload, 0x09);
}

// A picture of `width` x `height` in one colour with a darker corner, as a
// file of the given format ("BMP", "JPEG").
inline QByteArray Picture(int width, int height, const char* format, QColor colour = QColor(200, 60, 60)) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    image.setPixelColor(0, 0, colour.darker());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace kiss

// The rows a beginning of a JPEG file decodes, checked from outside the
// code under test: against libjpeg's own djpeg run on the same truncated
// bytes, and against the colours of a picture the test drew itself.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>

#include "PartialJpeg.h"

namespace {

// Bands of 16 rows, one colour each, red, green, blue and white again and
// again, with a little grain so that the file is long enough to arrive in
// many chunks.
const QRgb kBands[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
constexpr int kBandRows = 16;
constexpr int kGrain = 8;

QRgb BandColour(int y) { return kBands[(y / kBandRows) % 4]; }

QByteArray Jpeg(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

QImage Bands() {
    QImage image(320, kBandRows * 32, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int grain = (x * 7 + y * 3) % (2 * kGrain + 1) - kGrain;
            const QRgb c = BandColour(y);
            image.setPixel(x, y, qRgb(std::clamp(qRed(c) + grain, 0, 255), std::clamp(qGreen(c) + grain, 0, 255),
                                      std::clamp(qBlue(c) + grain, 0, 255)));
        }
    return image;
}

// A picture with detail in every block: a pattern that changes per pixel.
QImage Pattern() {
    QImage image(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x * 7 + y) & 255, (x ^ y) & 255, (y * 3) & 255));
    return image;
}

bool Near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

}  // namespace

class PartialJpegTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // djpeg's picture of `bytes` (it decodes what a truncated file holds and
    // warns); null when it could not read even the header.
    QImage Djpeg(const QByteArray& bytes) {
        const QString path = dir_.filePath(QStringLiteral("prefix.jpg"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
        file.close();
        QProcess djpeg;
        djpeg.start(QStringLiteral("djpeg"), {QStringLiteral("-ppm"), path});
        if (!djpeg.waitForFinished(30000)) return {};
        QImage image;
        image.loadFromData(djpeg.readAllStandardOutput(), "PPM");
        return image.convertToFormat(QImage::Format_RGB32);
    }

private slots:
    void djpegIsThere() {
        QProcess djpeg;
        djpeg.start(QStringLiteral("djpeg"), {QStringLiteral("-version")});
        QVERIFY2(djpeg.waitForFinished(10000) && djpeg.exitStatus() == QProcess::NormalExit,
                 "djpeg (Debian package libjpeg-turbo-progs, tools/install-deps.sh) is needed");
    }

    // Every beginning of the file at a chunk boundary: the rows it says are
    // finished are djpeg's rows of the same bytes, pixel for pixel.
    void finishedRowsAreDjpegsRows_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("pattern") << Jpeg(Pattern());
        QTest::newRow("bands") << Jpeg(Bands());
    }
    void finishedRowsAreDjpegsRows() {
        QFETCH(QByteArray, file);
        int partial = 0;
        for (qsizetype length = 200; length < file.size() + 200; length += 200) {
            const QByteArray prefix = file.left(length);
            const PartialPicture picture = DecodeJpegPrefix(prefix);
            if (picture.rows == 0) continue;
            const QImage reference = Djpeg(prefix);
            QVERIFY2(!reference.isNull(), qPrintable(QStringLiteral("djpeg read nothing of %1 bytes").arg(length)));
            QCOMPARE(picture.image.size(), reference.size());
            for (int y = 0; y < picture.rows; ++y)
                for (int x = 0; x < reference.width(); ++x)
                    if (picture.image.pixel(x, y) != reference.pixel(x, y))
                        QFAIL(qPrintable(QStringLiteral("%1 bytes: pixel %2,%3 is %4, djpeg has %5")
                                             .arg(length)
                                             .arg(x)
                                             .arg(y)
                                             .arg(picture.image.pixel(x, y), 8, 16)
                                             .arg(reference.pixel(x, y), 8, 16)));
            partial += picture.rows < picture.image.height();
        }
        QVERIFY(partial >= 1);  // some beginnings really held part of the picture
    }

    // The colours the test drew come back in their bands, and rows not yet
    // decoded are the field colour.
    void rowsShowTheColoursDrawn() {
        const QByteArray file = Jpeg(Bands());
        const QColor field(1, 2, 3);
        bool sawPartial = false;
        for (qsizetype length = 200; length < file.size() + 200; length += 200) {
            const PartialPicture picture = DecodeJpegPrefix(file.left(length), field);
            if (picture.rows == 0) continue;
            for (int y = 0; y < picture.image.height(); ++y) {
                // Away from the edges between bands, where JPEG blurs.
                if (y % kBandRows < 3 || y % kBandRows > kBandRows - 4) continue;
                const QRgb pixel = picture.image.pixel(48, y);
                if (y < picture.rows)
                    QVERIFY2(Near(pixel, BandColour(y), 40),
                             qPrintable(QStringLiteral("row %1: %2").arg(y).arg(pixel, 8, 16)));
                else
                    QCOMPARE(pixel, field.rgb());
            }
            sawPartial = sawPartial || picture.rows < picture.image.height();
        }
        QVERIFY(DecodeJpegPrefix(file).complete);
        QVERIFY(sawPartial);
    }
};

QTEST_GUILESS_MAIN(PartialJpegTest)
#include "PartialJpegTest.moc"

// An icon whose frame ended early: the file keeps its length with zeros for
// what never arrived. The gallery marks it, says how many bytes it lacks,
// and hatches exactly the pixel rows those bytes held; BMP files made here
// by hand (24 bits, rows padded to 4 bytes) tell which rows that is.
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "CutIcon.h"
#include "GalleryModel.h"
#include "GalleryWindow.h"
#include "LargeView.h"
#include "RunReport.h"

namespace {

void Put32(QByteArray& b, qsizetype at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
}
void Put16(QByteArray& b, qsizetype at, std::uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}

// A BMP file of `width` x `height` in one colour: 24 bits per pixel,
// bottom row first unless `topDown`, `bits` per pixel in the header.
QByteArray Bmp(int width, int height, QColor colour, bool topDown = false, std::uint16_t bits = 24,
               std::uint32_t compression = 0) {
    const int stride = (width * bits + 31) / 32 * 4;
    QByteArray b(54 + stride * height, '\0');
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<std::uint32_t>(b.size()));
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<std::uint32_t>(width));
    Put32(b, 22, static_cast<std::uint32_t>(topDown ? -height : height));
    Put16(b, 26, 1);
    Put16(b, 28, bits);
    Put32(b, 30, compression);
    if (bits == 24)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const qsizetype at = 54 + y * stride + x * 3;
                b[at] = static_cast<char>(colour.blue());
                b[at + 1] = static_cast<char>(colour.green());
                b[at + 2] = static_cast<char>(colour.red());
            }
    return b;
}

}  // namespace

class CutIconTest : public QObject {
    Q_OBJECT

private slots:
    void missingRowsFollowTheHeader_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("missingBytes");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("bottom");
        // 10 x 10, rows of 30 bytes padded to 32: 374 bytes.
        const QByteArray up = Bmp(10, 10, Qt::red);
        QTest::newRow("whole") << up << 0 << 0.0 << 0.0;
        QTest::newRow("padding only") << up << 2 << 0.0 << 0.0;
        QTest::newRow("half the rows, bottom row first: the top half") << up << 160 << 0.0 << 0.5;
        QTest::newRow("one pixel byte into a row loses the row") << up << 35 << 0.0 << 0.2;
        QTest::newRow("a row and the padding of the one before") << up << 34 << 0.0 << 0.1;
        QTest::newRow("top row first: the bottom rows") << Bmp(10, 10, Qt::red, true) << 96 << 0.7 << 1.0;
        QTest::newRow("into the header: every row") << up << 330 << 0.0 << 1.0;
        QTest::newRow("the whole file") << up << 374 << 0.0 << 1.0;
        QTest::newRow("8 bits, rows of 12 bytes") << Bmp(10, 5, Qt::red, false, 8) << 24 << 0.0 << 0.4;
        QTest::newRow("run-length coded: rows can't be told") << Bmp(10, 10, Qt::red, false, 8, 1) << 50 << 0.0 << 0.0;
        QTest::newRow("no BMP") << QByteArray(100, 'x') << 50 << 0.0 << 0.0;
    }
    void missingRowsFollowTheHeader() {
        QFETCH(QByteArray, file);
        QFETCH(int, missingBytes);
        QFETCH(double, top);
        QFETCH(double, bottom);
        const RowBand band = MissingIconRows(file.left(64), static_cast<std::size_t>(file.size()),
                                             static_cast<std::size_t>(missingBytes));
        if (bottom <= top) {
            QVERIFY2(band.Empty(), qPrintable(QStringLiteral("%1..%2").arg(band.top).arg(band.bottom)));
            return;
        }
        QCOMPARE(band.top, top);
        QCOMPARE(band.bottom, bottom);
    }

    // The gallery shows a cut icon marked, with its missing bytes said and
    // its lost rows hatched in the large view; the rows that arrived are
    // drawn as they are. A recording that gave nothing is named on the
    // count line once its pass is over.
    void aCutIconIsMarkedAndItsLostRowsHatched() {
        QTemporaryDir dir;
        const QColor red(200, 20, 20);
        QByteArray file = Bmp(10, 10, red);
        file.replace(file.size() - 160, 160, QByteArray(160, '\0'));  // the top five rows never came
        const QString path = dir.filePath(QStringLiteral("icon_1.bmp"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        out.close();

        GalleryWindow gallery;
        gallery.show();
        RunReport report;
        PassReport pass;
        pass.running = true;
        report.pass = pass;
        PictureReport icon;
        icon.name = QStringLiteral("icon_1.bmp");
        icon.path = path;
        icon.time = std::numeric_limits<std::int64_t>::min();
        icon.missingBytes = 160;
        report.pictures.push_back(icon);
        RecordingReport empty;
        empty.path = dir.filePath(QStringLiteral("empty.kss"));
        report.recordings.push_back(empty);
        gallery.Apply(report);
        RunReport end;
        pass.running = false;
        end.pass = pass;
        gallery.Apply(end);

        const QModelIndex tile = gallery.Model()->index(0);
        QVERIFY(tile.data(GalleryModel::IsIncompleteRole).toBool());
        QVERIFY(tile.data(Qt::ToolTipRole).toString().contains(QStringLiteral("icon_1.bmp: 160 bytes missing")));
        const QString count = gallery.findChild<QLabel*>(QStringLiteral("GalleryCount"))->text();
        QVERIFY2(count.endsWith(QStringLiteral("no pictures found in empty.kss: it is empty")), qPrintable(count));

        gallery.OpenRow(0);
        LargeView* large = gallery.Large();
        QCOMPARE(large->findChild<QLabel*>(QStringLiteral("LargeViewMissing"))->text(),
                 QStringLiteral("icon_1.bmp: 160 bytes missing"));
        const QImage shown = large->Shown();
        QCOMPARE(shown.size(), QSize(10, 10));
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const QColor c = shown.pixelColor(x, y);
                if (y >= 5)
                    QCOMPARE(c.rgb(), red.rgb());
                else  // hatched: no longer the zeros' black
                    QVERIFY2(c.red() > 20, qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
            }
    }
};

QTEST_MAIN(CutIconTest)
#include "CutIconTest.moc"

// One-line labels: what they show of a text and what their tooltip holds.
#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QtTest>

#include "ElidedText.h"
#include "Look.h"

namespace {

const QString kEllipsis(QChar(0x2026));

// What a tooltip reads as, with its markup rendered.
QString ToolTipText(const QString& tip) {
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

QString Words(int count) {
    QStringList words;
    for (int i = 1; i <= count; ++i) words.append(QStringLiteral("word%1").arg(i));
    return words.join(QLatin1Char(' '));
}

}  // namespace

class ElidedTextTest : public QObject {
    Q_OBJECT

private:
    // The description label as the main window has it.
    static std::unique_ptr<QLabel> DescriptionLabel() {
        auto label = std::make_unique<QLabel>();
        label->setFont(ClassicFont(QStringLiteral("MS Sans Serif"), 8.25));
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(0, 0, 337, 17);
        return label;
    }

private slots:
    void showsWhatFitsAndTheRestInTheToolTip_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");    // null: cut to the width, ending with the ellipsis
        QTest::addColumn<QString>("toolTip");  // as it reads; empty: no tooltip
        QTest::newRow("fits") << "Harbour at dusk" << "Harbour at dusk" << "";
        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("too wide") << Words(80) << QString() << Words(80);
        QTest::newRow("CR LF") << "Harbour\r\nat dusk" << "Harbour" + kEllipsis << "Harbour\nat dusk";
        QTest::newRow("every kind of line break")
            << QStringLiteral("a\nb\rc\u2028d\u2029e\u0085f") << "a" + kEllipsis << "a\nb\nc\nd\ne\nf";
        QTest::newRow("too wide, then another line") << Words(80) + "\nlast" << QString() << Words(80) + "\nlast";
        QTest::newRow("markup stays text") << "<b>Harbour</b>\n&amp; dusk" << "<b>Harbour</b>" + kEllipsis
                                           << "<b>Harbour</b>\n&amp; dusk";
        QTest::newRow("spaces kept") << "a    b\n  c" << "a    b" + kEllipsis << "a    b\n  c";
        // Text drawing would take U+009C for the end of the text.
        QTest::newRow("control characters shown")
            << QStringLiteral("abc\u009Cdef\u0001") << QStringLiteral("abc\uFFFDdef\uFFFD") << "";
        QTest::newRow("tab") << "a\tb" << "a b" << "";
    }
    void showsWhatFitsAndTheRestInTheToolTip() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, toolTip);
        const auto label = DescriptionLabel();
        label->setToolTip(QStringLiteral("left over from before"));

        SetElidedText(label.get(), text);

        const QString line = label->text();
        QVERIFY(label->fontMetrics().horizontalAdvance(line) <= 337);
        if (shown.isNull()) {
            QVERIFY2(line.endsWith(kEllipsis), qPrintable(line));
            QVERIFY(line.size() > 20);  // cut near the end of the width, not at its start
            QVERIFY(text.startsWith(line.chopped(1)));
        } else {
            QCOMPARE(line, shown);
        }
        QCOMPARE(label->toolTip().isEmpty(), toolTip.isEmpty());
        if (!toolTip.isEmpty()) QCOMPARE(ToolTipText(label->toolTip()), toolTip);
        QCOMPARE(label->geometry(), QRect(0, 0, 337, 17));
        // A screen reader reads the whole text, as the tooltip has it.
        QCOMPARE(label->accessibleName(), toolTip.isEmpty() ? shown : toolTip);
    }

    void detailsAreTheToolTipWhetherTheTextFitsOrNot() {
        const auto label = DescriptionLabel();
        SetElidedText(label.get(), QStringLiteral("short"), QStringLiteral("first <failure>\nsecond"));
        QCOMPARE(label->text(), QStringLiteral("short"));
        QCOMPARE(ToolTipText(label->toolTip()), QStringLiteral("first <failure>\nsecond"));

        SetElidedText(label.get(), Words(80), QStringLiteral("details"));
        QVERIFY(label->text().endsWith(kEllipsis));
        QCOMPARE(ToolTipText(label->toolTip()), QStringLiteral("details"));
    }
};

QTEST_MAIN(ElidedTextTest)
#include "ElidedTextTest.moc"

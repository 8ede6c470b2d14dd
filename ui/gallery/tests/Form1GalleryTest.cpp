// The main window's way to the gallery, and the names a screen reader reads
// for its lists and status line.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QTest>

#include "Form1.h"
#include "GalleryWindow.h"

class Form1GalleryTest : public QObject {
    Q_OBJECT
private slots:
    void picturesCommandShowsTheGallery() {
        Form1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* pictures = form.findChild<QAction*>(QStringLiteral("MnuPictures"));
        QVERIFY(pictures);
        QCOMPARE(pictures->text(), QStringLiteral("Pictures"));
        QVERIFY(!form.Gallery()->isVisible());
        QTest::keyClick(&form, Qt::Key_G, Qt::ControlModifier);
        QTRY_VERIFY(form.Gallery()->isVisible());
        QCOMPARE(form.Gallery()->windowTitle(), QStringLiteral("Pictures"));
    }

    void listsAndStatusLineHaveAccessibleNames() {
        Form1 form;
        form.show();
        const struct {
            const char* object;
            const char* name;
        } cases[] = {{"List4", "Icons"}, {"List6", "Thumbnails"}, {"Label3", "Status"}};
        for (const auto& c : cases) {
            QWidget* widget = form.findChild<QWidget*>(QString::fromLatin1(c.object));
            QVERIFY2(widget, c.object);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), QString::fromLatin1(c.name));
        }
    }
};

QTEST_MAIN(Form1GalleryTest)
#include "Form1GalleryTest.moc"

// The main window's way to the gallery, and the names a screen reader reads
// for its lists and status line.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QTemporaryDir>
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
        } cases[] = {{"List4", "Icons"}, {"List6", "Thumbnails"}, {"Image1", "Icon preview"},
                     {"Image2", "Thumbnail preview"}};
        for (const auto& c : cases) {
            QWidget* widget = form.findChild<QWidget*>(QString::fromLatin1(c.object));
            QVERIFY2(widget, c.object);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), QString::fromLatin1(c.name));
        }
        // The status line is read by what it says, and described as the status.
        auto* status = form.findChild<QLabel*>(QStringLiteral("Label3"));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(status);
        QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("Status"));
        QTemporaryDir output;
        form.SetOutputDirectory(output.path().toStdString());
        // A path typed with ".." in it is said without.
        form.OpenFiles({QStringLiteral("/nowhere/../nowhere/at all.kss")});
        QTRY_VERIFY(!form.Busy());
        QVERIFY2(status->text().startsWith(QStringLiteral("Could not process /nowhere/at all.kss: ")),
                 qPrintable(status->text()));
        QCOMPARE(accessible->text(QAccessible::Name), status->text());
    }
};

QTEST_MAIN(Form1GalleryTest)
#include "Form1GalleryTest.moc"

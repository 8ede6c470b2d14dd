// The main window with the program's own dialogs (no stand-in): Qt's file
// dialog and message box really open, and a timer finds the open one and
// works it as a user would, by typing names and clicking its buttons. This covers what the other window tests replace: the dialog's
// filters, multiple selection, cancelling, the split of the chosen paths into
// folder and names, and the message box.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "Dialogs.h"
#include "Form1.h"
#include "KissRecording.h"

namespace {

// Works the modal dialogs that open while a command runs, one step per
// dialog, in order. Each step must close its dialog. A dialog that is still
// open after ten seconds is closed, so a test never hangs.
class ModalDriver : public QObject {
public:
    using Step = std::function<void(QWidget*)>;

    explicit ModalDriver(QList<Step> steps) : steps_(std::move(steps)) {
        connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
        timer_.start(20);
        clock_.start();
    }

    // Steps that never found their dialog, and dialogs that had to be closed.
    QStringList problems() const {
        QStringList all = problems_;
        if (!steps_.isEmpty()) all.append(QStringLiteral("%1 dialog(s) never opened").arg(steps_.size()));
        return all;
    }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (clock_.elapsed() > 10000) {
            if (modal) {
                problems_.append(QStringLiteral("%1 left open").arg(modal->metaObject()->className()));
                if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
                else modal->close();
            }
            return;
        }
        // A dialog a step has closed is hidden at once; the next one shown is new.
        if (!modal || !modal->isVisible() || steps_.isEmpty()) return;
        const Step step = steps_.takeFirst();
        step(modal);
    }

    QList<Step> steps_;
    QStringList problems_;
    QTimer timer_;
    QElapsedTimer clock_;
};

template <class T>
T* As(QWidget* widget) {
    auto* typed = qobject_cast<T*>(widget);
    if (!typed) qWarning("expected a %s, found a %s", T::staticMetaObject.className(), widget->metaObject()->className());
    return typed;
}

// The file dialog's name field, where a user types the names to open.
QLineEdit* NameField(QFileDialog* dialog) { return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

}  // namespace

class RealDialogsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> in_;
    std::unique_ptr<QTemporaryDir> out_;
    std::unique_ptr<Form1> window_;

    QString InPath(const QString& name) const { return in_->path() + QLatin1Char('/') + name; }
    std::string InBytes(const QString& name) const { return QFile::encodeName(InPath(name)).toStdString(); }

    QLabel* Label(const char* name) const { return window_->findChild<QLabel*>(QString::fromLatin1(name)); }
    QListView* List(const char* name) const { return window_->findChild<QListView*>(QString::fromLatin1(name)); }
    int Count(const char* name) const { return List(name)->model()->rowCount(); }

    // Opens the file dialog with the menu command and lets `steps` work it.
    void Open(QList<ModalDriver::Step> steps) {
        ModalDriver driver(std::move(steps));
        window_->findChild<QAction*>(QStringLiteral("MnuOpenKISSFile"))->trigger();
        QVERIFY2(driver.problems().isEmpty(), qPrintable(driver.problems().join(QStringLiteral("; "))));
        QVERIFY(!QApplication::activeModalWidget());
        // The pass runs on a thread of its own; the lists fill when it ends.
        QTRY_VERIFY_WITH_TIMEOUT(!window_->Busy(), 30000);
    }

    // A step that checks how the dialog is set up, goes to the recordings
    // folder, types `names` into the name field and clicks Open.
    ModalDriver::Step Type(const QString& names) const {
        const QString folder = in_->path();
        return [folder, names](QWidget* widget) {
            auto* dialog = As<QFileDialog>(widget);
            if (!dialog) return;
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
            QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
            QCOMPARE(dialog->nameFilters(),
                     QStringList({QStringLiteral("KISS Files (*.kss)"), QStringLiteral("All Files (*.*)")}));
            QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("KISS Files (*.kss)"));
            QLineEdit* field = NameField(dialog);
            QVERIFY(field);
            QVERIFY(field->text().isEmpty());
            // Go to the folder and let the dialog list it: while it fills its
            // list, it moves the focus and selects entries by itself.
            dialog->setDirectory(folder);
            auto* files = dialog->findChild<QFileSystemModel*>();
            QVERIFY(files);
            const int shown = static_cast<int>(
                QDir(folder).entryList({QStringLiteral("*.kss")}, QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot).size());
            QTRY_COMPARE(files->rowCount(files->index(folder)), shown);
            // Into the name field, as a user clicks it: while it has the
            // focus, the dialog doesn't rewrite it to match its file list.
            dialog->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            QTest::mouseClick(field, Qt::LeftButton);
            QTRY_VERIFY(field->hasFocus());
            // Long selections are pasted; short ones typed key by key.
            if (names.size() > 200) {
                field->setText(names);
            } else {
                for (const QChar c : names)
                    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
            QCOMPARE(field->text(), names);
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            QVERIFY(buttons && buttons->button(QDialogButtonBox::Open));
            QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
            QVERIFY(!dialog->isVisible());
        };
    }

    static ModalDriver::Step Cancel() {
        return [](QWidget* widget) {
            auto* dialog = As<QFileDialog>(widget);
            QVERIFY(dialog);
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            QVERIFY(buttons && buttons->button(QDialogButtonBox::Cancel));
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            QVERIFY(!dialog->isVisible());
        };
    }

    QStringList Entries(const char* list) const {
        QStringList entries;
        for (int i = 0; i < Count(list); ++i) entries.append(List(list)->model()->index(i, 0).data().toString());
        return entries;
    }

    void SaveScreenshot(const QString& name) const {
        // KSS_SCREENSHOTS names a folder for pictures of what the user sees.
        const QString folder = qEnvironmentVariable("KSS_SCREENSHOTS");
        if (!folder.isEmpty()) window_->grab().save(folder + QLatin1Char('/') + name);
    }

private slots:
    void init() {
        in_ = std::make_unique<QTemporaryDir>();
        out_ = std::make_unique<QTemporaryDir>();
        QVERIFY(in_->isValid() && out_->isValid());
        window_ = std::make_unique<Form1>();  // the program's own dialogs
        window_->SetOutputDirectory(QFile::encodeName(out_->path()).toStdString());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanup() {
        window_.reset();
        out_.reset();
        in_.reset();
    }

    // Recordings, each one icon of its own width, chosen in the dialog.
    void chosenFilesAreDecodedInTheSelectionsOrder_data() {
        QTest::addColumn<QStringList>("recordings");  // icon i is i + 2 pixels wide
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("order");  // the selection, as names in the folder
        QTest::newRow("two files in one folder")
            << QStringList{"b.kss", "A.kss"} << QStringLiteral("\"b.kss\" \"A.kss\"") << QStringList{"A.kss", "b.kss"};
        QTest::newRow("one file") << QStringList{"one.kss"} << QStringLiteral("one.kss") << QStringList{"one.kss"};
        // A name without an extension is taken as a recording's.
        QTest::newRow("a name typed without an extension")
            << QStringList{"pictures.kss"} << QStringLiteral("pictures") << QStringList{"pictures.kss"};
        QTest::newRow("names typed without extensions")
            << QStringList{"b.kss", "A.kss", "c.v2.kss"} << QStringLiteral("\"b\" \"c.v2.kss\" \"A\"")
            << QStringList{"A.kss", "b.kss", "c.v2.kss"};
        QTest::newRow("a file in a folder below")
            << QStringList{"z.kss", "sub/m.kss"} << QStringLiteral("\"z.kss\" \"sub/m.kss\"")
            << QStringList{"sub/m.kss", "z.kss"};
        // Folded, both begin "übertragung"; then " " comes before ".".
        QTest::newRow("names beyond ASCII")
            << QStringList{QStringLiteral("\u00DCbertragung.kss"), QStringLiteral("\u00FCbertragung 2.kss")}
            << QStringLiteral("\"\u00DCbertragung.kss\" \"\u00FCbertragung 2.kss\"")
            << QStringList{QStringLiteral("\u00FCbertragung 2.kss"), QStringLiteral("\u00DCbertragung.kss")};
    }
    void chosenFilesAreDecodedInTheSelectionsOrder() {
        QFETCH(QStringList, recordings);
        QFETCH(QString, typed);
        QFETCH(QStringList, order);
        // Each also has a thumbnail with its name for a description.
        for (int i = 0; i < recordings.size(); ++i) {
            QVERIFY(QDir(in_->path()).mkpath(QFileInfo(InPath(recordings[i])).path()));
            QVERIFY(kiss::WriteFile(InPath(recordings[i]),
                                    kiss::IconFrame(kiss::Picture(i + 2, 4, "BMP")) +
                                        kiss::DescriptionFrame("from " + recordings[i].toLatin1()) +
                                        kiss::ThumbnailFrames(0x100u + i, kiss::Picture(32, 24, "JPEG"))));
        }

        Open({Type(typed)});

        std::vector<std::string> expected;
        for (const QString& name : order) expected.push_back(InBytes(name));
        QCOMPARE(window_->Selection(), expected);
        QCOMPARE(Count("List4"), order.size());
        for (int row = 0; row < order.size(); ++row) {
            List("List4")->setCurrentIndex(List("List4")->model()->index(row, 0));
            QCOMPARE(Label("Image1")->pixmap().width(), recordings.indexOf(order[row]) + 2);
            List("List6")->setCurrentIndex(List("List6")->model()->index(row, 0));
            QCOMPARE(Label("Label2")->text(), QStringLiteral("from ") + order[row]);
        }
        QCOMPARE(Label("Label3")->text(), InPath(order.last()));
        QVERIFY(!Label("Label3")->text().startsWith(QStringLiteral("Could not process ")));
        if (QTest::currentDataTag() == QByteArray("names beyond ASCII")) {
            List("List6")->setCurrentIndex(List("List6")->model()->index(0, 0));
            SaveScreenshot(QStringLiteral("selection-order.png"));
        }
    }

    void cancelChangesNothing() {
        QVERIFY(kiss::WriteFile(InPath("a.kss"), kiss::IconFrame(kiss::Picture(3, 3, "BMP"))));
        Open({Cancel()});
        QCOMPARE(Count("List4"), 0);
        QVERIFY(window_->Selection().empty());

        Open({Type(QStringLiteral("a.kss"))});
        Open({Cancel()});
        QCOMPARE(Entries("List4"), QStringList{"icon_1.bmp"});
        QCOMPARE(window_->Selection(), std::vector<std::string>{InBytes("a.kss")});
        QCOMPARE(Label("Label3")->text(), InPath("a.kss"));
    }

    // Nine names of 230 characters in one folder take more than the 2048
    // characters the dialog may use to name them.
    void tooManyFilesShowTheMessage() {
        QVERIFY(kiss::WriteFile(InPath("a.kss"), kiss::IconFrame(kiss::Picture(3, 3, "BMP"))));
        Open({Type(QStringLiteral("a.kss"))});

        QStringList quoted;
        for (int i = 1; i <= 9; ++i) {
            const QString name = QString(226, QLatin1Char('a' + i)) + QStringLiteral(".kss");
            QVERIFY(kiss::WriteFile(InPath(name), kiss::IconFrame(kiss::Picture(5, 5, "BMP"))));
            quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
        }
        QString message, title;
        QMessageBox::Icon icon = QMessageBox::Warning;
        QList<QAbstractButton*> buttons;
        Open({Type(quoted.join(QLatin1Char(' '))), [&](QWidget* widget) {
                  auto* box = As<QMessageBox>(widget);
                  QVERIFY(box);
                  message = box->text();
                  title = box->windowTitle();
                  icon = box->icon();
                  buttons = box->buttons();
                  QVERIFY(box->button(QMessageBox::Ok));
                  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
              }});

        QCOMPARE(message, QStringLiteral("Es wurden zu viele Dateien ausgew\u00E4hlt!"));
        QCOMPARE(title, QStringLiteral("Kelvora Image Decoder"));
        QCOMPARE(icon, QMessageBox::NoIcon);
        QCOMPARE(buttons.size(), 1);
        // Nothing changed and no pass ran.
        QCOMPARE(window_->Selection(), std::vector<std::string>{InBytes("a.kss")});
        QCOMPARE(Entries("List4"), QStringList{"icon_1.bmp"});
    }

    // The connect dialog: a TCP host and port, or a serial device and its
    // baud rate, starting from the last choice; Connect only with what the
    // chosen kind needs.
    void connectDialogChoosesTcpOrSerial() {
        QtDialogs dialogs;
        TncAddress suggested;
        suggested.host = QStringLiteral("radio.local");
        suggested.port = 8100;
        suggested.device = QStringLiteral("/dev/ttyUSB7");
        suggested.baud = 1200;

        // As suggested, TCP: Connect takes host and port.
        TncAddress tcp;
        {
            ModalDriver driver({[](QWidget* widget) {
                auto* dialog = As<QDialog>(widget);
                QVERIFY(dialog);
                QVERIFY(dialog->findChild<QLineEdit*>(QStringLiteral("TncHost"))->isVisible());
                QVERIFY(!dialog->findChild<QComboBox*>(QStringLiteral("TncDevice"))->isVisible());
                auto* box = dialog->findChild<QDialogButtonBox*>();
                QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
            }});
            tcp = dialogs.AskTncAddress(nullptr, suggested);
            QVERIFY2(driver.problems().isEmpty(), qPrintable(driver.problems().join(QStringLiteral("; "))));
        }
        QVERIFY(tcp.accepted);
        QCOMPARE(tcp.kind, TncAddress::Kind::Tcp);
        QCOMPARE(tcp.host, QStringLiteral("radio.local"));
        QCOMPARE(tcp.port, quint16(8100));

        // Serial: a device typed (the list has what the system knows), a
        // baud rate; an empty device can't be connected to.
        TncAddress serial;
        bool emptyRefused = false;
        {
            ModalDriver driver({[&emptyRefused](QWidget* widget) {
                auto* dialog = As<QDialog>(widget);
                QVERIFY(dialog);
                auto* kind = dialog->findChild<QComboBox*>(QStringLiteral("TncKind"));
                kind->setCurrentIndex(1);
                auto* device = dialog->findChild<QComboBox*>(QStringLiteral("TncDevice"));
                QVERIFY(device->isVisible());
                QVERIFY(!dialog->findChild<QLineEdit*>(QStringLiteral("TncHost"))->isVisible());
                QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
                device->lineEdit()->clear();
                emptyRefused = !ok->isEnabled();
                QTest::keyClicks(device->lineEdit(), QStringLiteral("/dev/rfcomm0"));
                auto* baud = dialog->findChild<QComboBox*>(QStringLiteral("TncBaud"));
                baud->lineEdit()->clear();
                QTest::keyClicks(baud->lineEdit(), QStringLiteral("19200"));
                QVERIFY(ok->isEnabled());
                QTest::mouseClick(ok, Qt::LeftButton);
            }});
            serial = dialogs.AskTncAddress(nullptr, suggested);
            QVERIFY2(driver.problems().isEmpty(), qPrintable(driver.problems().join(QStringLiteral("; "))));
        }
        QVERIFY(emptyRefused);
        QVERIFY(serial.accepted);
        QCOMPARE(serial.kind, TncAddress::Kind::Serial);
        QCOMPARE(serial.device, QStringLiteral("/dev/rfcomm0"));
        QCOMPARE(serial.baud, 19200);
    }
};

QTEST_MAIN(RealDialogsTest)
#include "RealDialogsTest.moc"

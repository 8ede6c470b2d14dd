/*
 * Implements the static helpers that every Dialogs shares, the Qt-backed file chooser, message box
 * and TNC address dialog, and the base class's output-folder dialog. JoinPath and
 * SelectionTextLength rebuild and measure the folder-plus-names form that ChooseFiles hands back.
 * StartFolder and RememberStartFolder share one QSettings key, so the folder is kept across runs.
 * Each dialog is built on the stack and run modally, and its widgets are parented to it. Each
 * method returns its default "cancelled" or "not accepted" result unless the dialog was accepted.
 */
#include "Dialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

// ChooseFiles makes the first filter in this list the active one, so the KISS filter must stay
// first.
const QStringList Dialogs::kFileFilters = {
    QStringLiteral("KISS Files (*.kss)"),
    QStringLiteral("All Files (*.*)"),
};
const QString Dialogs::kTooManyFiles = QStringLiteral("Es wurden zu viele Dateien ausgewählt!");
const QString Dialogs::kMergeFilesTitle = QStringLiteral("Merge Recordings");
const QString Dialogs::kMergeFolderTitle = QStringLiteral("Merge Recordings into Folder");

namespace {

// The settings key of the folder the last recording was opened from.
const QString kOpenFolderKey = QStringLiteral("OpenFolder");

}  // namespace

// A separator is added only when the folder doesn't already end with one. For example, "C:\rec"
// with "a.kss" gives "C:\rec/a.kss", while "C:\rec\" gives "C:\rec\a.kss". An empty folder gives
// the name alone.
QString Dialogs::JoinPath(const QString& directory, const QString& name) {
    if (directory.isEmpty() || directory.endsWith(QLatin1Char('/')) || directory.endsWith(QLatin1Char('\\')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

// With more than one name, each name adds itself plus one separator. For example, folder "/d" (2
// characters) with "a.kss" and "b.kss" gives 2 + 6 + 6 = 14.
qsizetype Dialogs::SelectionTextLength(const FileSelection& selection) {
    if (selection.names.size() == 1) return JoinPath(selection.directory, selection.names.first()).size();
    qsizetype length = selection.directory.size();
    for (const QString& name : selection.names) length += 1 + name.size();
    return length;
}

// A stored folder that is empty or is no longer a directory falls back to the home folder.
QString Dialogs::StartFolder() {
    const QString folder = QSettings().value(kOpenFolderKey).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
    return QDir::homePath();
}

// The folder stored is the one that holds the recording, and it is stored only when that folder
// exists.
void Dialogs::RememberStartFolder(const QString& recording) {
    const QFileInfo file(recording);
    if (file.absoluteDir().exists()) QSettings().setValue(kOpenFolderKey, file.absolutePath());
}

FileSelection QtDialogs::ChooseFiles(QWidget* parent, const QStringList& nameFilters,
                                     const QString& startFolder, const QString& title) {
    QFileDialog dialog(parent);
    if (!title.isEmpty()) dialog.setWindowTitle(title);
    if (!startFolder.isEmpty()) dialog.setDirectory(startFolder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(nameFilters);
    if (!nameFilters.isEmpty()) dialog.selectNameFilter(nameFilters.first());
    // Clears the name field so the dialog opens with no file name in it.
    dialog.selectFile(QString());
    // A name typed without an extension means the recording of that name:
    // the dialog neither lists nor accepts a name its filter doesn't match.
    dialog.setDefaultSuffix(QStringLiteral("kss"));

    FileSelection result;
    // A rejected dialog returns the default outcome, Cancelled, with no folder and no names.
    if (dialog.exec() != QDialog::Accepted) return result;  // Cancelled

    const QStringList paths = dialog.selectedFiles();
    // An accepted dialog that reports no paths is also treated as Cancelled.
    if (paths.isEmpty()) return result;

    // QFileDialog answers with full paths; split them into the folder and
    // the names in it, which is what the window measures and joins again.
    // A name typed as a path into another folder stays a relative path.
    const QDir directory(dialog.directory());
    result.outcome = FileSelection::Outcome::Chosen;
    result.directory = QDir::toNativeSeparators(directory.absolutePath());
    // Names are made relative to the dialog's folder. For example, with folder /home/u/rec, the
    // path /home/u/rec/a.kss becomes "a.kss" and /home/u/other/b.kss becomes "../other/b.kss".
    for (const QString& path : paths)
        result.names.append(QDir::toNativeSeparators(directory.relativeFilePath(path)));
    return result;
}

void QtDialogs::ShowMessage(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

// This is defined on the base class, so QtDialogs uses it as it is.
FolderChoice Dialogs::ChooseOutputFolder(QWidget* parent, const QString& title, const QString& suggested) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("OutputFolderDialog"));
    dialog.setWindowTitle(title);
    auto* path = new QLineEdit(QDir::toNativeSeparators(suggested), &dialog);
    path->setObjectName(QStringLiteral("OutputFolderPath"));
    path->setAccessibleName(QStringLiteral("Output folder"));
    path->setMinimumWidth(420);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), &dialog);
    browse->setObjectName(QStringLiteral("OutputFolderBrowse"));
    browse->setAccessibleName(QStringLiteral("Browse for a folder"));
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialog, path] {
        // Start where the typed folder is, or in the nearest folder above it
        // that exists (the suggested folder is made only on acceptance).
        QString start = QDir::fromNativeSeparators(path->text().trimmed());
        // Each pass takes the parent path. When path() no longer shortens the text, start becomes
        // empty, which ends the loop and leaves the folder dialog at its own default start.
        while (!start.isEmpty() && !QFileInfo(start).isDir()) {
            const QString up = QFileInfo(start).path();
            start = up == start ? QString() : up;
        }
        const QString chosen = QFileDialog::getExistingDirectory(&dialog, QStringLiteral("Choose a Folder"), start);
        if (!chosen.isEmpty()) path->setText(QDir::toNativeSeparators(chosen));
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName(QStringLiteral("OutputFolderButtons"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Only an edit re-checks the text: a blank or whitespace-only path disables OK.
    QObject::connect(path, &QLineEdit::textChanged, &dialog, [buttons](const QString& text) {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.trimmed().isEmpty());
    });
    auto* label = new QLabel(QStringLiteral("Write into the folder (made when missing):"), &dialog);
    label->setBuddy(path);
    auto* row = new QHBoxLayout;
    row->addWidget(path, 1);
    row->addWidget(browse);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addLayout(row);
    layout->addWidget(buttons);

    FolderChoice result;
    // On cancel, accepted stays false and path stays empty.
    if (dialog.exec() != QDialog::Accepted) return result;
    result.accepted = true;
    // The path is returned trimmed and with '/' separators; the caller resolves it and creates the
    // folder.
    result.path = QDir::fromNativeSeparators(path->text().trimmed());
    return result;
}

TncAddress QtDialogs::AskTncAddress(QWidget* parent, const TncAddress& suggested) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Connect to TNC"));

    auto* kind = new QComboBox(&dialog);
    kind->setObjectName(QStringLiteral("TncKind"));
    kind->addItem(QStringLiteral("Network (KISS over TCP)"));
    kind->addItem(QStringLiteral("Serial port"));

    auto* host = new QLineEdit(suggested.host, &dialog);
    host->setObjectName(QStringLiteral("TncHost"));
    auto* port = new QSpinBox(&dialog);
    port->setObjectName(QStringLiteral("TncPort"));
    port->setRange(1, 65535);
    // A suggested port of 0 means none was stored, so 8001 is offered instead; the spin box itself
    // allows only 1 to 65535.
    port->setValue(suggested.port == 0 ? 8001 : suggested.port);

    // The devices the system knows of now; any other path may be typed
    // (a device that is plugged in later, a pseudo-terminal).
    auto* device = new QComboBox(&dialog);
    device->setObjectName(QStringLiteral("TncDevice"));
    device->setEditable(true);
    device->setInsertPolicy(QComboBox::NoInsert);
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QString label = info.systemLocation();
        if (!info.description().isEmpty()) label += QStringLiteral("  (") + info.description() + QLatin1Char(')');
        device->addItem(label, info.systemLocation());
    }
    // Set after the list is filled, so a suggested device that isn't listed still appears in the
    // field.
    device->setEditText(suggested.device);
    // Choosing a listed entry puts its path in the field, without the note.
    QObject::connect(device, &QComboBox::activated, &dialog, [device](int index) {
        device->setEditText(device->itemData(index).toString());
    });
    auto* baud = new QComboBox(&dialog);
    baud->setObjectName(QStringLiteral("TncBaud"));
    baud->setEditable(true);
    // Typed rates are limited to the range 50 to 4000000; the list offers the standard rates.
    baud->setValidator(new QIntValidator(50, 4000000, baud));
    for (const qint32 rate : QSerialPortInfo::standardBaudRates()) baud->addItem(QString::number(rate));
    // A stored baud rate of 0 or less falls back to 9600.
    baud->setEditText(QString::number(suggested.baud > 0 ? suggested.baud : 9600));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Connect"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* form = new QFormLayout(&dialog);
    // Each field's label is its buddy, and the field is named by it: a
    // screen reader says "Device" for an editable list whose own text is a
    // path.
    const auto addRow = [&](const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, &dialog);
        label->setBuddy(field);
        // chopped(1) drops the trailing colon, so "Baud rate:" becomes the accessible name "Baud
        // rate".
        field->setAccessibleName(caption.chopped(1));
        form->addRow(label, field);
    };
    addRow(QStringLiteral("Connection:"), kind);
    addRow(QStringLiteral("Host:"), host);
    addRow(QStringLiteral("Port:"), port);
    addRow(QStringLiteral("Device:"), device);
    addRow(QStringLiteral("Baud rate:"), baud);
    form->addRow(buttons);

    // Only the fields of the chosen kind are shown, and Connect needs them.
    const auto update = [=] {
        // Index 1 is "Serial port", following the order of the addItem calls above.
        const bool serial = kind->currentIndex() == 1;
        form->setRowVisible(host, !serial);
        form->setRowVisible(port, !serial);
        form->setRowVisible(device, serial);
        form->setRowVisible(baud, serial);
        // toInt gives 0 for empty or non-numeric text, which keeps Connect disabled.
        const bool complete = serial ? !device->currentText().trimmed().isEmpty() && baud->currentText().toInt() > 0
                                     : !host->text().trimmed().isEmpty();
        buttons->button(QDialogButtonBox::Ok)->setEnabled(complete);
    };
    QObject::connect(kind, &QComboBox::currentIndexChanged, &dialog, update);
    QObject::connect(host, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(device, &QComboBox::editTextChanged, &dialog, update);
    QObject::connect(baud, &QComboBox::editTextChanged, &dialog, update);
    // When the suggestion is TCP the index is already 0, so no change signal fires. The explicit
    // update() call below is what sets the rows and Connect's state the first time.
    kind->setCurrentIndex(suggested.kind == TncAddress::Kind::Serial ? 1 : 0);
    update();

    TncAddress result;
    if (dialog.exec() != QDialog::Accepted) return result;
    result.accepted = true;
    // Every field is returned whatever the kind; the caller reads only the fields of the chosen
    // kind.
    result.kind = kind->currentIndex() == 1 ? TncAddress::Kind::Serial : TncAddress::Kind::Tcp;
    result.host = host->text().trimmed();
    result.port = static_cast<quint16>(port->value());
    result.device = device->currentText().trimmed();
    result.baud = baud->currentText().toInt();
    return result;
}

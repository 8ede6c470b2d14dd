#include "Dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

FileSelection QtDialogs::ChooseFiles(QWidget* parent, const QStringList& nameFilters,
                                     const QString& startFolder) {
    QFileDialog dialog(parent);
    if (!startFolder.isEmpty()) dialog.setDirectory(startFolder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(nameFilters);
    if (!nameFilters.isEmpty()) dialog.selectNameFilter(nameFilters.first());
    dialog.selectFile(QString());
    // A name typed without an extension means the recording of that name:
    // the dialog neither lists nor accepts a name its filter doesn't match.
    dialog.setDefaultSuffix(QStringLiteral("kss"));

    FileSelection result;
    if (dialog.exec() != QDialog::Accepted) return result;  // Cancelled

    const QStringList paths = dialog.selectedFiles();
    if (paths.isEmpty()) return result;

    // QFileDialog answers with full paths; split them into the folder and
    // the names in it, which is what the window measures and joins again.
    // A name typed as a path into another folder stays a relative path.
    const QDir directory(dialog.directory());
    result.outcome = FileSelection::Outcome::Chosen;
    result.directory = QDir::toNativeSeparators(directory.absolutePath());
    for (const QString& path : paths)
        result.names.append(QDir::toNativeSeparators(directory.relativeFilePath(path)));
    return result;
}

void QtDialogs::ShowMessage(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

TncAddress QtDialogs::AskTncAddress(QWidget* parent, const TncAddress& suggested) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Connect to TNC"));
    auto* host = new QLineEdit(suggested.host, &dialog);
    host->setObjectName(QStringLiteral("TncHost"));
    auto* port = new QSpinBox(&dialog);
    port->setObjectName(QStringLiteral("TncPort"));
    port->setRange(1, 65535);
    port->setValue(suggested.port == 0 ? 8001 : suggested.port);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Connect"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // No host, no connection.
    QObject::connect(host, &QLineEdit::textChanged, &dialog, [buttons](const QString& text) {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.trimmed().isEmpty());
    });
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!suggested.host.trimmed().isEmpty());
    auto* form = new QFormLayout(&dialog);
    form->addRow(QStringLiteral("Host:"), host);
    form->addRow(QStringLiteral("Port:"), port);
    form->addRow(buttons);

    TncAddress result;
    if (dialog.exec() != QDialog::Accepted) return result;
    result.accepted = true;
    result.host = host->text().trimmed();
    result.port = static_cast<quint16>(port->value());
    return result;
}

#include "Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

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

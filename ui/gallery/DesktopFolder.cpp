#include "DesktopFolder.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

QString FolderHandlerProblem() {
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) return {};
    QProcess query;
    query.setProcessChannelMode(QProcess::SeparateChannels);
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory")});
    // A shell script that reads a few lists: it answers at once, and a
    // query that hangs must not hang the window.
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return {};
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return {};
    const QString application = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
    if (application.isEmpty()) return QStringLiteral("no application is set to open folders");
    // The answer is a desktop entry's id; one in a subfolder of an
    // applications folder has its '/' written as '-' (kde4-dolphin.desktop
    // is kde4/dolphin.desktop).
    const auto installed = [](const QString& id) {
        return !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id).isEmpty();
    };
    QString nested = application;
    if (const qsizetype dash = nested.indexOf(QLatin1Char('-')); dash > 0) nested[dash] = QLatin1Char('/');
    if (installed(application) || installed(nested)) return {};
    return QStringLiteral("%1, the application set to open folders, is not installed").arg(application);
}

QString ShowFolder(const QString& folder, const std::function<bool(const QUrl&)>& open) {
    QString reason = FolderHandlerProblem();
    if (reason.isEmpty()) {
        const QUrl url = QUrl::fromLocalFile(folder);
        if (open ? open(url) : QDesktopServices::openUrl(url)) return {};
        reason = QStringLiteral("no file manager answered");
    }
    return QStringLiteral("Could not show the folder %1: %2").arg(QDir::toNativeSeparators(folder), reason);
}

// Desktops made for a test: whether an application is set to open folders
// (the MIME type inode/directory), as xdg-mime and xdg-open look it up in
// the XDG data and configuration folders. Each call replaces the last
// desktop for the rest of the test program; the folders live as long as
// the object.
#pragma once

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>

class FolderHandlers {
public:
    // A desktop where `application` (a desktop entry's id) is set to open
    // folders, installed or not; an empty id sets none.
    void Set(const QString& application, bool installed = true) {
        dir_ = std::make_unique<QTemporaryDir>();
        const QString data = dir_->filePath(QStringLiteral("data"));
        const QString config = dir_->filePath(QStringLiteral("config"));
        QDir().mkpath(data + QStringLiteral("/applications"));
        QDir().mkpath(config);
        if (!application.isEmpty()) {
            // defaults.list, which the lookup takes as it stands (a
            // mimeapps.list entry counts only while its program is there).
            Write(data + QStringLiteral("/applications/defaults.list"),
                  "[Default Applications]\ninode/directory=" + application.toUtf8() + "\n");
            if (installed)
                Write(data + QStringLiteral("/applications/") + application,
                      "[Desktop Entry]\nType=Application\nName=Files\nExec=true %U\nMimeType=inode/directory;\n");
        }
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(data));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(config));
        // The generic lookup, whatever desktop the tests were started from.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"})
            qunsetenv(name);
    }

    // Whether the desktop's own lookup is there to ask (package xdg-utils).
    static bool CanAsk() { return !QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty(); }

    // PATH without xdg-mime and xdg-open for as long as the object lives.
    class WithoutXdgUtils {
    public:
        WithoutXdgUtils() : path_(qgetenv("PATH")) { qputenv("PATH", QFile::encodeName(empty_.path())); }
        ~WithoutXdgUtils() { qputenv("PATH", path_); }

    private:
        QTemporaryDir empty_;
        QByteArray path_;
    };

private:
    static void Write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("can't write %s", qPrintable(path));
    }

    std::unique_ptr<QTemporaryDir> dir_;
};

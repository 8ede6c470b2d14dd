/*
 * Decides whether a folder may hold the pictures. Resolved turns any folder into the absolute path
 * the system sees. IsSystemFolder matches that path against fixed system trees, and MayWriteInto
 * asks both the system and the permission bits. Choose keeps the program's folder only when it
 * passes both tests, and otherwise builds a folder under the pictures folder. RefuseExplicit runs
 * the same tests on a folder given on the command line and turns the first failure into a message.
 */
#include "OutputFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include "FilePaths.h"

namespace OutputFolder {

namespace {

// The folder as the system sees it: links resolved where it exists,
// otherwise at least cleaned of "." and "..".
QString Resolved(const QString& folder) {
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    // canonicalFilePath gives an empty string for a path that does not exist, which is the case
    // the fallback covers.
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    return canonical.isEmpty() ? absolute : canonical;
}

bool IsBelow(const QString& path, const QString& top) {
    // The added slash keeps a sibling such as "/usrlocal" from counting as below "/usr".
    return path == top || path.startsWith(top + QLatin1Char('/'));
}

}  // namespace

bool IsSystemFolder(const QString& folder) {
    const QString path = Resolved(folder);
    if (path == QStringLiteral("/")) return true;
    static const QStringList kSystemTrees = {
        QStringLiteral("/usr"),  QStringLiteral("/bin"),   QStringLiteral("/sbin"),  QStringLiteral("/lib"),
        QStringLiteral("/lib32"), QStringLiteral("/lib64"), QStringLiteral("/libx32"), QStringLiteral("/etc"),
        QStringLiteral("/boot"), QStringLiteral("/snap"),  QStringLiteral("/var/lib"),
    };
    for (const QString& top : kSystemTrees)
        if (IsBelow(path, top)) return true;
    if (IsBelow(path, QStringLiteral("/opt"))) {
        // /opt/NAME/bin and the like: where a package puts a program.
        static const QStringList kProgramParts = {QStringLiteral("bin"), QStringLiteral("sbin"),
                                                  QStringLiteral("lib"), QStringLiteral("libexec")};
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // "/opt/x" splits into ["opt", "x"], two parts, so it is caught here.
        if (parts.size() <= 2) return true;  // /opt itself, or /opt/NAME
        // The parts after "opt" and NAME are checked: "/opt/x/lib/x" has "lib" and counts,
        // "/opt/x/share" does not.
        for (const QString& part : parts.mid(2))
            if (kProgramParts.contains(part)) return true;
    }
    return false;
}

bool MayWriteInto(const QString& folder) {
    const std::string path = PathBytes(Resolved(folder));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (::access(path.c_str(), W_OK | X_OK) != 0) return false;  // also: read-only mounts
    // A folder with mode 0555 thus fails for root, although access() let root through.
    if (::geteuid() == 0) return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return true;
}

QString Choose(const QString& programFolder, const QString& picturesFolder, const QString& programName) {
    // A folder that does not exist fails stat() in MayWriteInto, so it also leads to the pictures
    // folder.
    if (!IsSystemFolder(programFolder) && MayWriteInto(programFolder)) return programFolder;
    const QString pictures =
        picturesFolder.isEmpty() ? QDir::homePath() + QStringLiteral("/Pictures") : picturesFolder;
    return QDir::cleanPath(pictures + QLatin1Char('/') + programName);
}

QString RefuseExplicit(const QString& folder) {
    if (folder.isEmpty()) return QStringLiteral("the output folder has no name");
    if (IsSystemFolder(folder)) return QStringLiteral("%1 is a system folder; choose another").arg(folder);
    const QFileInfo info(folder);
    // A missing folder passes both checks and is accepted.
    if (info.exists() && !info.isDir()) return QStringLiteral("%1 is not a folder").arg(folder);
    if (info.exists() && !MayWriteInto(folder)) return QStringLiteral("%1 may not be written").arg(folder);
    return QString();
}

}  // namespace OutputFolder

// Showing a folder in the desktop's file manager, with a word when that
// can't happen.
//
// QDesktopServices hands a folder to xdg-open, which it starts and leaves to
// itself: the call reports success as soon as xdg-open runs, whether or not
// a file manager ever opens. xdg-open opens a folder with the application
// the desktop sets for the type inode/directory, so a desktop without one
// (a bare window manager, a server with X forwarding) is known beforehand
// by asking xdg-mime, the same tool's query, what that application is.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Why no file manager can show a folder on this desktop, or an empty text
// when one can, or when it can't be told (xdg-mime is not installed, or
// doesn't answer).
QString FolderHandlerProblem();

// Hands `folder` to the desktop through `open` (QDesktopServices::openUrl
// unless a test stands in) once FolderHandlerProblem finds nothing against
// it. Returns an empty text when it was handed over, else the line that
// says why not: "Could not show the folder FOLDER: REASON".
QString ShowFolder(const QString& folder, const std::function<bool(const QUrl&)>& open = {});

// Where the window writes its pictures.
//
// The pictures go into the program's own folder wherever that can serve: a
// build folder, or any folder the user may write. A program installed by a
// package sits in a system folder (/usr/bin, /opt/NAME/bin, ...), and
// writing icon_1.bmp there would litter the system, or fail; root could even
// succeed. Then the pictures go into a folder named after the program in the
// user's pictures folder instead.
#pragma once

#include <QString>

namespace OutputFolder {

// True for a folder that belongs to the system rather than to a user: the
// root folder, anything below /usr, /bin, /sbin, /lib*, /etc, /boot, /snap
// and /var/lib, and /opt with the bin, sbin, lib and libexec folders of the
// programs below it. Symbolic links are followed first.
bool IsSystemFolder(const QString& folder);

// True when the running user may write into `folder`: the system allows it
// (a read-only mount doesn't) and the folder's own permission bits grant it.
// Root passes every permission check, so for root a folder that grants
// nobody the right to write counts as read-only, as its owner meant.
bool MayWriteInto(const QString& folder);

// The output folder for a program in `programFolder`: that folder itself,
// or `picturesFolder`/`programName` when it is a system folder or may not be
// written. An empty `picturesFolder` (no home to find one in) stands for the
// home folder's "Pictures".
QString Choose(const QString& programFolder, const QString& picturesFolder, const QString& programName);

// Why `folder` given on the command line can't be the output folder, or an
// empty text when it can. A folder that does not exist yet is made on first
// use.
QString RefuseExplicit(const QString& folder);

}  // namespace OutputFolder

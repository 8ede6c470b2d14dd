// Roles a screen reader can't learn from a plain QWidget. A window made of
// one reads as a "filler", a piece of some other window: the program's own
// windows (the gallery, the large view, the merge window, Info) read as
// frames, as the main window does. A widget that paints a picture reads as
// a picture.
#pragma once

#include <QAccessible>
#include <QList>
#include <QString>

class QShortcut;
class QWidget;

// Makes `widget` read with `role`. Call in its constructor, before anything
// asks for its accessible interface.
void SetAccessibleRole(QWidget* widget, QAccessible::Role role);

// Makes `window` read as a frame.
inline void ReadAsFrame(QWidget* window) { SetAccessibleRole(window, QAccessible::Window); }

// Escape and Ctrl+W close `window`, as they close every window of the
// program's own: the two shortcuts, named `name`.
QList<QShortcut*> AddCloseKeys(QWidget* window, const QString& name);

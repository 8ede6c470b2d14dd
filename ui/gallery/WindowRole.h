// A window made of a plain QWidget reads to a screen reader as a "filler",
// a piece of some other window. The program's own windows (the gallery, the
// large view, the merge window, Info) read as frames, as the main window
// does.
#pragma once

class QWidget;

// Makes `window` read as a frame. Call in its constructor, before anything
// asks for its accessible interface.
void ReadAsFrame(QWidget* window);

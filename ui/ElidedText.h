// One-line labels whose text may be longer than the label: a file path on
// the status line, a description under the thumbnail.
#pragma once

#include <QString>

class QLabel;

// Shows `text` on the one line of `label`. Text that doesn't fit (too wide,
// or more than one line) is cut and ends with an ellipsis, and the label's
// tooltip then holds the whole text with its line breaks; text that fits is
// shown as it is, with no tooltip. A non-empty `details` is the tooltip in
// either case (it must tell at least what the line leaves out).
// The label's accessible name is the whole text, so that a screen reader
// reads what the line cuts off. The label keeps its size and font; set
// both before calling.
void SetElidedText(QLabel* label, const QString& text, const QString& details = QString());

// What SetElidedText shows for `text` in `width` pixels of `label`'s font.
QString ElideToOneLine(const QLabel* label, const QString& text, int width);

// A tooltip that shows `text` literally: markup in it stays text, line
// breaks (LF, CR LF, CR, Unicode line and paragraph separators) break lines.
QString PlainToolTip(const QString& text);

// Things both windows share: the program's title, its fonts and the way a
// window is placed on the screen.
#pragma once

#include <QFont>
#include <QString>

class QIcon;
class QPixmap;
class QWidget;

// Used as the title of the program's message boxes.
inline const QString kProgramTitle = QStringLiteral("Kelvora Image Decoder");

// The font `family` at `points`. The windows were laid out for the classic
// Windows fonts; where the system lacks them the nearest sans-serif font
// stands in, so the texts still fit their labels.
QFont ClassicFont(const QString& family, qreal points);

// Moves a top-level window so that its frame is centred on its screen.
void CentreOnScreen(QWidget* window);

// The program's icon, drawn at start-up: a photo card with radio waves.
QIcon ProgramIcon();

// The picture of the Info window, 300 x 217 pixels.
QPixmap InfoPicture();

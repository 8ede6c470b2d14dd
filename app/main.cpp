// Kelvora Image Decoder: shows the main window; everything else starts there.
#include <QApplication>

#include "Form1.h"
#include "Look.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(kProgramTitle);
    QApplication::setWindowIcon(ProgramIcon());

    Form1 window;
    window.show();
    return QApplication::exec();
}

// Kelvora Image Decoder: reads the command line, makes sure one window runs
// per user, chooses where the pictures go and shows the main window.
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include <cstdio>

#include "FilePaths.h"
#include "Form1.h"
#include "Look.h"
#include "ProgramVersion.h"
#include "SingleInstance.h"
#include "Startup.h"

namespace {

void Describe(QCoreApplication& app) {
    app.setApplicationName(kProgramTitle);
    app.setApplicationVersion(QStringLiteral(KSS_VERSION));
    app.setOrganizationName(QStringLiteral("Kelvora"));
    app.setOrganizationDomain(QStringLiteral("example.org"));
}

// A later start can't move the running window's output folder, and its
// files written anywhere but where it asked would be a surprise: with
// --output it hands nothing over and says why, on standard error and, when
// there is a display, in a message box.
int RefuseOutput(int argc, char* argv[], const Startup::Options& options) {
    const QString why = QStringLiteral(
                            "A window of Kelvora Image Decoder is already running, and it writes into its own "
                            "output folder. It can't write into %1 as well.")
                            .arg(options.outputFolder);
    const QString what = QStringLiteral("Close that window and start again with --output, or start without "
                                        "--output to hand your files to it.");
    std::fprintf(stderr, "kelvora-image-decoder: %s %s\n", qPrintable(why), qPrintable(what));
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!display || qgetenv("QT_QPA_PLATFORM") == "offscreen") return 2;
    QApplication app(argc, argv);
    Describe(app);
    QMessageBox box(QMessageBox::Warning, kProgramTitle, why + QStringLiteral("\n\n") + what, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("OutputRefused"));
    box.exec();
    return 2;
}

// Never a second window beside a busy one: both would write the same files.
int Busy() {
    std::fputs("kelvora-image-decoder: a window of this program is running but did not take the files; "
               "try again when it has finished its work\n",
               stderr);
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    Startup::Options options;
    bool refuseOutput = false;
    {
        // --help and --version answer without a display to show a window on.
        QCoreApplication core(argc, argv);
        Describe(core);
        QString text;
        switch (Startup::ParseCommandLine(core.arguments(), options, text)) {
            case Startup::Outcome::Answered:
                std::fputs(qPrintable(text), stdout);
                return 0;
            case Startup::Outcome::Refused:
                std::fputs(qPrintable(text), stderr);
                return 2;
            case Startup::Outcome::Run:
                break;
        }
        // A later start hands its files to the window that runs already,
        // without a display of its own.
        if (!options.outputFolder.isEmpty() && SingleInstance().WindowRuns()) {
            refuseOutput = true;
        } else {
            switch (SingleInstance().HandOver(options.files)) {
                case SingleInstance::Delivery::Taken:
                    return 0;
                case SingleInstance::Delivery::NoAnswer:
                    return Busy();
                case SingleInstance::Delivery::NoWindow:
                    break;
            }
        }
    }

    if (refuseOutput) return RefuseOutput(argc, argv, options);

    QApplication app(argc, argv);
    Describe(app);
    QGuiApplication::setDesktopFileName(Startup::kDesktopId);
    QApplication::setWindowIcon(ProgramIcon());

    SingleInstance instance;
    switch (instance.Start(options.files)) {
        case SingleInstance::Role::HandedOver:
            return 0;
        case SingleInstance::Role::Busy:
            return Busy();
        case SingleInstance::Role::Alone:
            std::fprintf(stderr, "kelvora-image-decoder: can't listen on %s; later starts will open "
                                 "windows of their own\n",
                         qPrintable(SingleInstance::DefaultSocketPath()));
            break;
        case SingleInstance::Role::First:
            break;
    }

    Form1 window;
    window.SetOutputDirectory(PathBytes(Startup::OutputFolderFor(options, QApplication::applicationDirPath())));
    Startup::ReceiveHandOvers(instance, window);
    Startup::ShowWindow(window, options.files);
    return QApplication::exec();
}

// Kelvora Image Decoder: reads the command line, makes sure one window runs
// per user, chooses where the pictures go and shows the main window.
#include <QApplication>
#include <QCoreApplication>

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

int HandedOver(const Startup::Options& options) {
    if (!options.outputFolder.isEmpty())
        std::fputs("kelvora-image-decoder: the window that is already running keeps its own output "
                   "folder; --output was not used\n",
                   stderr);
    return 0;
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
        switch (SingleInstance().HandOver(options.files)) {
            case SingleInstance::Delivery::Taken:
                return HandedOver(options);
            case SingleInstance::Delivery::NoAnswer:
                return Busy();
            case SingleInstance::Delivery::NoWindow:
                break;
        }
    }

    QApplication app(argc, argv);
    Describe(app);
    QGuiApplication::setDesktopFileName(Startup::kDesktopId);
    QApplication::setWindowIcon(ProgramIcon());

    SingleInstance instance;
    switch (instance.Start(options.files)) {
        case SingleInstance::Role::HandedOver:
            return HandedOver(options);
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

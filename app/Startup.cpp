/*
 * Connects the command line to the window. ParseCommandLine turns the arguments into Options or
 * into a text to print. OutputFolderFor picks where the pictures go, ShowWindow queues the
 * command-line files for the event loop, and ReceiveHandOvers routes files from later starts into
 * the same window. ParseCommandLine needs no window; the other three need the Form1, and
 * ReceiveHandOvers also needs a SingleInstance that lives as long as the window.
 */
#include "Startup.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include "Form1.h"
#include "Look.h"
#include "OutputFolder.h"
#include "ProgramVersion.h"
#include "SingleInstance.h"

namespace Startup {

Outcome ParseCommandLine(const QStringList& arguments, Options& options, QString& text) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Recovers BMP icons, JPEG thumbnails and their descriptions from recorded KISS "
                       "streams (.kss files).\n\nThe pictures go into the program's own folder, or, when "
                       "that is a system folder or may not be written, into \"%1\" in your pictures folder.")
            .arg(kProgramTitle));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption output(QStringLiteral("output"),
                                    QStringLiteral("Write the pictures and the description index into <folder>."),
                                    QStringLiteral("folder"));
    parser.addOption(output);
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("KISS recordings to open."),
                                 QStringLiteral("[FILE...]"));

    // On failure the parser's message comes first and the whole help follows, so the user sees
    // both the error and the valid options.
    if (!parser.parse(arguments)) {
        text = parser.errorText() + QStringLiteral("\n\n") + parser.helpText();
        return Outcome::Refused;
    }
    if (parser.isSet(help)) {
        text = parser.helpText();
        return Outcome::Answered;
    }
    if (parser.isSet(version)) {
        // KSS_VERSION is a string literal glued to the space at compile time, so the line is the
        // executable name, a space, the version and a newline.
        text = kExecutableName + QStringLiteral(" " KSS_VERSION "\n");
        return Outcome::Answered;
    }
    if (parser.isSet(output)) {
        const QString folder = parser.value(output);
        // The folder is checked as given; IsSystemFolder resolves it on its own, and a folder that
        // does not exist yet passes.
        if (const QString why = OutputFolder::RefuseExplicit(folder); !why.isEmpty()) {
            text = QStringLiteral("%1: --output: %2\n").arg(kExecutableName, why);
            return Outcome::Refused;
        }
        // A relative value is taken against the current folder: "pics" becomes the current folder
        // plus "/pics", and "/tmp/out/../pics" becomes "/tmp/pics".
        options.outputFolder = QDir::cleanPath(QDir(folder).absolutePath());
    }
    // Positional files stay as typed, relative ones included; ShowWindow makes them absolute.
    options.files = parser.positionalArguments();
    return Outcome::Run;
}

QString OutputFolderFor(const Options& options, const QString& programFolder) {
    if (!options.outputFolder.isEmpty()) return options.outputFolder;
    // An empty pictures location is passed on as is, and Choose then falls back to the home
    // folder's "Pictures".
    return OutputFolder::Choose(programFolder, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                kProgramTitle);
}

void ShowWindow(Form1& window, const QStringList& files) {
    window.show();
    // Full paths, as the file dialog and a second start give them: the
    // status line names the file, and the working directory may change.
    QStringList absolute;
    // Made absolute now rather than in the queued call, because the current folder may have
    // changed by the time the event loop runs it.
    for (const QString& file : files) absolute.append(QFileInfo(file).absoluteFilePath());
    // Decoded from the event loop, once the window is on the screen.
    if (!absolute.isEmpty()) QTimer::singleShot(0, &window, [&window, absolute] { window.OpenFiles(absolute); });
}

void ReceiveHandOvers(SingleInstance& instance, Form1& window) {
    QObject::connect(&instance, &SingleInstance::FilesHandedOver, &window, [&window](const QStringList& paths) {
        // Only the minimized bit is cleared, so a maximized or full-screen state survives.
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.show();
        window.raise();
        window.activateWindow();
        window.OpenFiles(paths);
    });
}

}  // namespace Startup

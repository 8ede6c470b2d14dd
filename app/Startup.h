// How the program starts: its command line, where its pictures go, and how
// files reach the window from the command line and from later starts.
#pragma once

#include <QString>
#include <QStringList>

class Form1;
class SingleInstance;

namespace Startup {

// The name of the program's executable, of its pictures folder and of its
// settings.
inline const QString kExecutableName = QStringLiteral("kelvora-image-decoder");
inline const QString kDesktopId = QStringLiteral("org.example.KelvoraImageDecoder");

struct Options {
    QString outputFolder;  // --output, made absolute; empty when not given
    QStringList files;     // the recordings named on the command line
};

enum class Outcome {
    Run,       // start the window with `options`
    Answered,  // --help or --version: `text` goes to standard output
    Refused,   // a usage error: `text` goes to standard error
};

// Reads the window's command line (arguments()[0] is the program).
Outcome ParseCommandLine(const QStringList& arguments, Options& options, QString& text);

// The output folder for this run: --output when given, else the rule of
// OutputFolder::Choose for the program's own folder.
QString OutputFolderFor(const Options& options, const QString& programFolder);

// Shows the window and, once it shows, decodes `files` as one selection.
void ShowWindow(Form1& window, const QStringList& files);

// Files handed over by a later start are decoded as a new selection, and the
// window comes to the front.
void ReceiveHandOvers(SingleInstance& instance, Form1& window);

}  // namespace Startup

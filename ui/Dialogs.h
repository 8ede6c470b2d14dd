// The two dialogs the main window needs, behind a small interface so that the
// window can be driven without a person at the keyboard: the file-open
// dialog that picks recordings, and a plain message box.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// What the file-open dialog handed back. The files all come from one folder:
// `directory` is that folder and `names` are the file names inside it, the
// way a multiple-selection dialog reports them.
struct FileSelection {
    enum class Outcome {
        Chosen,     // the user picked one or more files
        Cancelled,  // the user closed the dialog without a choice
        Failed,     // the dialog could not be shown or reported an error
    };
    Outcome outcome = Outcome::Cancelled;
    QString directory;
    QStringList names;
};

// Where the TNC is, as the user chose it: a KISS TCP server (a TNC's
// network port, a software TNC, an SDR decoder), or a serial device (a
// hardware KISS TNC on USB or Bluetooth) and its baud rate.
struct TncAddress {
    enum class Kind { Tcp, Serial };
    bool accepted = false;  // false: the user cancelled
    QString host;
    quint16 port = 0;
    Kind kind = Kind::Tcp;
    QString device;  // "/dev/ttyUSB0"
    qint32 baud = 9600;
};

// A folder the user chose to write into.
struct FolderChoice {
    bool accepted = false;  // false: the user cancelled
    QString path;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The open command's dialog filters, the first one active (the merge's
    // file dialog offers the same).
    static const QStringList kFileFilters;
    // The most characters a file dialog may use to name the chosen files,
    // and what is said when the choice needs more.
    static constexpr qsizetype kMaxSelectionText = 2048;
    static const QString kTooManyFiles;
    // File > Merge Recordings...: the title of its file dialog, and of the
    // dialog that asks for the folder to write into.
    static const QString kMergeFilesTitle;
    static const QString kMergeFolderTitle;

    // How many characters a file dialog needs to report `selection`: the
    // full path of a single file, or the folder followed by each name, one
    // separator before each.
    static qsizetype SelectionTextLength(const FileSelection& selection);
    // `name` in `directory`, as the dialog reports a single file.
    static QString JoinPath(const QString& directory, const QString& name);

    // The folder the file dialogs start in: where the last recording was
    // opened from (remembered across runs), else the home folder.
    static QString StartFolder();
    // Remembers the folder of `recording` for the next dialog.
    static void RememberStartFolder(const QString& recording);

    // Asks for one or more existing files. `nameFilters` are shown in the
    // given order, the first one active; the dialog starts in `startFolder`
    // with no file name. A name typed without an extension is taken with
    // ".kss" added. `title` names what the files are chosen for; empty, the
    // dialog's own title stays.
    virtual FileSelection ChooseFiles(QWidget* parent, const QStringList& nameFilters,
                                      const QString& startFolder, const QString& title = QString()) = 0;

    // A message box with the given title and text, an OK button and no icon.
    // Returns when the user has closed it.
    virtual void ShowMessage(QWidget* parent, const QString& title, const QString& text) = 0;

    // Asks where the TNC is: host and port, or a serial device (those the
    // system lists, or one typed) and its baud rate; starts from `suggested`.
    virtual TncAddress AskTncAddress(QWidget* parent, const TncAddress& suggested) = 0;

    // Asks for a folder to write into, offering `suggested`, which need not
    // exist yet: its path to edit, and a button to browse for another.
    virtual FolderChoice ChooseOutputFolder(QWidget* parent, const QString& title, const QString& suggested);
};

// The real thing: QFileDialog and QMessageBox.
class QtDialogs final : public Dialogs {
public:
    FileSelection ChooseFiles(QWidget* parent, const QStringList& nameFilters, const QString& startFolder,
                              const QString& title = QString()) override;
    void ShowMessage(QWidget* parent, const QString& title, const QString& text) override;
    TncAddress AskTncAddress(QWidget* parent, const TncAddress& suggested) override;
};

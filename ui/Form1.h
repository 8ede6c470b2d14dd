// The main window: opens recordings, runs the decode pass over them, lists
// the icon and thumbnail files the run has produced and previews the one the
// user clicks, with its description.
//
// The pass runs on a thread of its own (DecodePass): while it runs, the
// status line shows the file being read and a progress bar, the window
// repaints and the open command is disabled. The window reads the decoder
// state only when the pass lends it (between two blocks) or when no pass runs.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <filesystem>
#include <memory>

#include "DecodePass.h"
#include "Dialogs.h"
#include "Info.h"
#include "Module1.h"
#include "TncSession.h"

class GalleryWindow;
class PictureListModel;
class QAction;
class QLabel;
class QListView;
class QMenu;
class QProgressBar;

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    // `dialogs` stands in for the file dialog and the message box; without
    // it the real Qt dialogs are used. It must outlive the window.
    explicit Form1(Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
    ~Form1() override;

    // Where the decode pass writes and the previews read. The program's own
    // directory unless set otherwise.
    void SetOutputDirectory(const std::filesystem::path& directory);
    const Module1::DecoderState& State() const { return state_; }

    // True while a decode pass runs.
    bool Busy() const { return pass_.isRunning(); }

    // The open Info window, or null.
    Info* InfoWindow() const { return info_; }

    // The open command's dialog filters, the first one active.
    static const QStringList kFileFilters;
    // The most characters the dialog may use to name the chosen files.
    static constexpr qsizetype kMaxSelectionText = 2048;
    static const QString kTooManyFiles;
    static const QString kImageError;

    // How many characters a file dialog needs to report `selection`: the
    // full path of a single file, or the folder followed by each name, one
    // separator before each.
    static qsizetype SelectionTextLength(const FileSelection& selection);

    // Decodes `paths` as one new selection, in the order the open command
    // uses (sorted without regard to case), and shows what it produced. The
    // open dialog, the command line, drops and files handed over by a second
    // start all come through here. Nothing happens for an empty list. The
    // pass runs beside the window; a selection that comes while one runs is
    // decoded after it.
    void OpenFiles(const QStringList& paths);

    // The folder the open dialog starts in: where the last recording was
    // opened from (remembered across runs), else the home folder.
    static QString StartFolder();

    // The "Pictures" window: every picture of the run (made hidden at start,
    // shown by File > Pictures).
    GalleryWindow* Gallery() const { return gallery_; }

    // The live session with a TNC, for a look from outside.
    const TncSession& Live() const { return live_; }

    // The commands.
    void MnuOpenKISSFileClick();
    void MnuConnectTNCClick();
    void MnuDisconnectClick();
    void MnuOpenOutputFolderClick();
    void MenuFileExitClick();
    void MnuInfoClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void DecodeFiles(std::vector<std::string> paths);
    void OnPassProgress(const PassProgress& progress);
    void OnPassFinished();
    void CatchUp();
    bool StateReadable();
    void List4Click(int row);
    void List6Click(int row);
    bool ShowPicture(QLabel* preview, const QString& name);
    void ClearPicture(QLabel* preview);
    void UpdateLists();
    // Shows the last pass's status, after `note` when there is one.
    void UpdateStatus(const QString& note = QString());
    void UpdateLiveStatus();
    QString LiveStatusText() const;
    QString OutputPath(const QString& name) const;
    void OpenInViewer(const QString& name);
    // Shows `text` before the last pass's status, replacing an earlier note.
    void AddToStatus(const QString& text);

    Module1::DecoderState state_;
    DecodePass pass_{state_};
    // Selections that came while a pass ran, decoded in turn after it.
    std::vector<std::vector<std::string>> waiting_;
    // A note for the status line that came while a pass ran.
    QString passNote_;
    // A click that came while the pass couldn't lend the state.
    QListView* pendingClick_ = nullptr;
    // Live reception into the same state; held while a pass runs.
    TncSession live_{state_};
    bool liveStopped_ = false;  // the user ended the session
    int chunksArrived_ = 0;     // of the thumbnail being assembled live
    int chunksExpected_ = 1;
    QString liveWriteFailure_;
    std::unique_ptr<Dialogs> ownDialogs_;
    Dialogs* dialogs_;
    QPointer<Info> info_;
    bool placed_ = false;
    int rowAtPress_ = -1;

    QMenu* MnuFile;
    QAction* MnuOpenKISSFile;
    QAction* MnuConnectTNC;
    QAction* MnuDisconnect;
    QAction* MnuOpenOutputFolder;
    QAction* MnuPictures;
    QAction* MenuFileExit;
    QAction* MnuInfo;
    PictureListModel* iconModel_;
    PictureListModel* thumbnailModel_;
    QListView* List4;
    QLabel* Image1;
    QListView* List6;
    QLabel* Image2;
    QLabel* Label2;
    QLabel* Label3;
    QProgressBar* PassProgressBar;
    GalleryWindow* gallery_;
};

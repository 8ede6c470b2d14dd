// The main window: opens recordings, hands them to the run's decoding
// session, lists the icon and thumbnail files the run has produced and
// previews the one the user clicks, with its description.
//
// The window never touches the engine. The DecodingSession owns the run's
// decoding on a thread of its own and reports what happened; the window
// keeps its own copies of that (the two list models, the descriptions, the
// last pass's status, the live link's state) and shows them. So it answers
// at once whatever the pass is doing, and a click shows its preview at once.
//
// While a pass runs, the status line names the file being read and a
// progress bar beside it shows how much of the selection is done; the open
// command is disabled. A live link's state has a line of its own, so that
// a pass's last words stay on the status line beside it.
//
// Several live links may run at once (two TNCs hearing one pass, say): each
// Connect to TNC adds one. With one link the live line is that link's line;
// with several it sums them up, its tooltip giving every link's line, and
// the "Live Links" window (File > Live Links, opened when a second link
// comes) lists them with a Disconnect each. File > Disconnect ends them all.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "Info.h"
#include "LinksWindow.h"
#include "RunReport.h"

class DecodingSession;
class GalleryWindow;
class PictureListModel;
class QAction;
class QLabel;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    // `dialogs` stands in for the file dialog and the message box; without
    // it the real Qt dialogs are used. It must outlive the window.
    explicit Form1(Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
    ~Form1() override;

    // Where the decoding writes and the previews read. The program's own
    // directory unless set otherwise.
    void SetOutputDirectory(const std::filesystem::path& directory);
    std::filesystem::path OutputDirectory() const { return outputDir_; }

    // True from an open command (or any selection handed to the window)
    // until every pass it started has ended and been shown.
    bool Busy() const { return passesUnderWay_ > 0; }

    // The last selection handed to the decoding, in the order it is decoded
    // (the file system's bytes of each path).
    const std::vector<std::string>& Selection() const { return selection_; }

    // True while a live link is attached (connecting, connected or waiting
    // for its next try).
    bool LiveActive() const;

    // The "Live Links" window, or null before it was first opened.
    LinksWindow* Links() const { return linksWindow_; }

    // The open Info window, or null.
    Info* InfoWindow() const { return info_; }

    // The thumbnail preview's text for a thumbnail that can't be shown.
    static const QString kImageError;

    // Decodes `paths` as one new selection, in the order the open command
    // uses (sorted without regard to case), and shows what it produced. The
    // open dialog, the command line, drops and files handed over by a second
    // start all come through here. Nothing happens for an empty list. The
    // pass runs beside the window; a selection that comes while one runs is
    // decoded after it.
    void OpenFiles(const QStringList& paths);

    // The "Pictures" window: every picture of the run (made hidden at start,
    // shown by File > Pictures).
    GalleryWindow* Gallery() const { return gallery_; }

    // The commands.
    void MnuOpenKISSFileClick();
    // File > Merge Recordings...: asks for the recordings (the open
    // command's dialog, filters and limit) and for the folder to write into
    // (default: a new merge-<UTC time> folder in the output folder, made on
    // acceptance), then opens a merge window that runs the merge on the
    // run's session. The run's own state is left alone.
    void MnuMergeRecordingsClick();
    void MnuConnectTNCClick();
    // Disconnects every live link.
    void MnuDisconnectClick();
    // File > Live Links: the window listing the live links.
    void MnuLiveLinksClick();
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
    void OnReported(const RunReport& report);
    void OnPassFinished();
    // Stops the pass under way (the Cancel button beside the progress bar,
    // or Escape) and drops the selections waiting.
    void CancelPass();
    // A live link, as its reports tell it.
    struct LiveLink {
        LinkReport report;
        ThumbnailUnderWay underWay;  // its own assembly's
        QString writeFailure;
        bool running = true;   // attached: connecting, connected or waiting
        bool stopped = false;  // the user ended it
    };
    void OnLinkEnded(int id);
    void DisconnectLink(int id);
    void ShowPass(const PassReport& pass);
    void List4Click(int row);
    void List6Click(int row);
    bool ShowPicture(QLabel* preview, const QString& name);
    void ClearPicture(QLabel* preview);
    // Shows the last pass's status, after the window's note when there is one.
    void UpdateStatus();
    void UpdateLiveStatus();
    // A link's own line: "Connected to 127.0.0.1:8001: 12 frames, ...".
    static QString LinkLine(const LiveLink& link);
    // The live line for several links: "2 links: 12 frames, ...".
    QString LinksSummary() const;
    std::vector<LinkRow> LinkRows() const;
    QString OutputPath(const QString& name) const;
    void OpenInViewer(const QString& name);
    // Shows `text` before the pass's status, replacing an earlier note.
    void AddToStatus(const QString& text);

    std::filesystem::path outputDir_;
    std::unique_ptr<DecodingSession> session_;
    std::vector<std::string> selection_;
    int passesUnderWay_ = 0;

    // The status line: the window's own note, then either the file a
    // running pass reads or what the last pass ended with.
    QString note_;
    QString passPath_;                      // the file being read, or the last one
    std::vector<FailureReport> failures_;   // of the pass under way or the last one
    QStringList verdicts_;                  // recordings of those passes that gave nothing or hold no KISS stream
    std::uint64_t moreFailures_ = 0;        // counted but not kept in full
    PassReport pass_;                       // the latest, while a pass runs
    bool passShowing_ = false;              // the line shows a running pass
    bool failuresArePass_ = false;          // failures_ belong to the running pass

    // The live links by the session's number: those running, and those
    // that ended since the last Connect to TNC (their last words stay).
    std::map<int, LiveLink> links_;
    QPointer<LinksWindow> linksWindow_;

    std::unique_ptr<Dialogs> ownDialogs_;
    Dialogs* dialogs_;
    QPointer<Info> info_;
    bool placed_ = false;
    int selectedAtPress_ = -1;
    int shownIcon_ = -1;       // the row whose preview Image1 shows
    int shownThumbnail_ = -1;  // the row whose preview Image2 and Label2 show

    QMenu* MnuFile;
    QAction* MnuOpenKISSFile;
    QAction* MnuConnectTNC;
    QAction* MnuDisconnect;
    QAction* MnuLiveLinks;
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
    QLabel* LiveStatus;
    QProgressBar* PassProgressBar;
    QPushButton* PassCancel;
    GalleryWindow* gallery_;
};

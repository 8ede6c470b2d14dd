#include "Form1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QCursor>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolTip>
#include <QSettings>
#include <QUrl>
#include <QWindow>

#include <filesystem>
#include <system_error>

#include "CaseFold.h"
#include "DecodingSession.h"
#include "DesktopFolder.h"
#include "LinkStatus.h"
#include "ElidedText.h"
#include "FilePaths.h"
#include "GalleryWindow.h"
#include "Info.h"
#include "LinksWindow.h"
#include "SerialLink.h"
#include "TcpLink.h"
#include "Look.h"
#include "WindowRole.h"
#include "MergeWindow.h"
#include "Module1.h"
#include "PictureListModel.h"
#include "Wording.h"

const QString Form1::kImageError = QStringLiteral("Image Error");

namespace {

constexpr QSize kEmptyPreview(49, 49);

QListView* MakeList(QWidget* parent, const char* name, QRect geometry, QAbstractItemModel* model) {
    auto* list = new QListView(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setGeometry(geometry);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row is one line of text: the view needn't measure them all.
    list->setUniformItemSizes(true);
    list->setModel(model);
    return list;
}

QLabel* MakeLabel(QWidget* parent, const char* name, QRect geometry) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    // Descriptions and paths are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// "12.3 MB" for a byte count.
QString Megabytes(std::uint64_t bytes) {
    return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

// "850 bytes", "40.1 KB", "12.3 MB".
QString Amount(std::uint64_t bytes) {
    if (bytes < 1000) return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1000000) return QString::number(static_cast<double>(bytes) / 1e3, 'f', 1) + QStringLiteral(" KB");
    return Megabytes(bytes);
}

// The settings keys of the last TNC the user connected to; the first time,
// this machine and the usual KISS TCP port are suggested.
const QString kTncKindKey = QStringLiteral("tnc/kind");
const QString kTncHostKey = QStringLiteral("tnc/host");
const QString kTncPortKey = QStringLiteral("tnc/port");
const QString kTncDeviceKey = QStringLiteral("tnc/device");
const QString kTncBaudKey = QStringLiteral("tnc/baud");

// The dialog's name field has a completer, whose popup can still be open
// when the window system gives the keys back to the window; the widgets
// then ignore that activation (they take it for a popup's late focus
// event), and nothing in the window has the focus: Tab reaches nothing and
// a screen reader hears nothing. Once the dialog is gone, the activation
// the window system gave is taken.
void TakeBackActivation(QWidget* window) {
    if (QApplication::activeWindow() == window || QApplication::activePopupWidget() || !window->windowHandle() ||
        QGuiApplication::focusWindow() != window->windowHandle())
        return;
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(window);
    QT_WARNING_POP
}

// What a live link brought this session: "12 frames, 40.1 KB, 1 picture
// this session".
QString SessionCounts(std::uint64_t frames, std::uint64_t bytes, std::uint64_t pictures) {
    return QStringLiteral("%1 frames, %2, %3 this session")
        .arg(frames)
        .arg(Amount(bytes), pictures == 1 ? QStringLiteral("1 picture") : QStringLiteral("%1 pictures").arg(pictures));
}

// "Could not process" texts start with a capital; notes are written in
// lower case so that they read well after a semicolon, too.
QString Capitalized(const QString& text) { return text.left(1).toUpper() + text.mid(1); }

}  // namespace

Form1::Form1(Dialogs* dialogs, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      outputDir_(Module1::ProgramDirectory()),
      dialogs_(dialogs) {
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<QtDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    session_ = std::make_unique<DecodingSession>(outputDir_);

    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kelvora Image Decoder (Quelt)"));
    setWindowIcon(ProgramIcon());
    setFont(ClassicFont(QStringLiteral("MS Sans Serif"), 8.25));
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(240, 240, 240));
    setPalette(background);
    setAutoFillBackground(true);

    MnuFile = menuBar()->addMenu(QStringLiteral("File"));
    MnuFile->setObjectName(QStringLiteral("MnuFile"));
    MnuOpenKISSFile = MnuFile->addAction(QStringLiteral("Open KISS File"));
    MnuOpenKISSFile->setObjectName(QStringLiteral("MnuOpenKISSFile"));
    MnuOpenKISSFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // Recordings of one transmission merged into a folder of their own (a
    // window of its own shows the result); the run's state is left alone.
    QAction* MnuMergeRecordings = MnuFile->addAction(QStringLiteral("Merge Recordings..."));
    MnuMergeRecordings->setObjectName(QStringLiteral("MnuMergeRecordings"));
    connect(MnuMergeRecordings, &QAction::triggered, this, &Form1::MnuMergeRecordingsClick);
    MnuConnectTNC = MnuFile->addAction(QStringLiteral("Connect to TNC..."));
    MnuConnectTNC->setObjectName(QStringLiteral("MnuConnectTNC"));
    MnuDisconnect = MnuFile->addAction(QStringLiteral("Disconnect"));
    MnuDisconnect->setObjectName(QStringLiteral("MnuDisconnect"));
    MnuDisconnect->setEnabled(false);
    // The live links one by one, each with a Disconnect of its own.
    MnuLiveLinks = MnuFile->addAction(QStringLiteral("Live Links"));
    MnuLiveLinks->setObjectName(QStringLiteral("MnuLiveLinks"));
    MnuOpenOutputFolder = MnuFile->addAction(QStringLiteral("Open Output Folder"));
    MnuOpenOutputFolder->setObjectName(QStringLiteral("MnuOpenOutputFolder"));
    MnuPictures = MnuFile->addAction(QStringLiteral("Pictures"));
    MnuPictures->setObjectName(QStringLiteral("MnuPictures"));
    MnuPictures->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    gallery_ = new GalleryWindow(this);
    connect(MnuPictures, &QAction::triggered, gallery_, [this] { gallery_->show(), gallery_->raise(), gallery_->activateWindow(); });
    MenuFileExit = MnuFile->addAction(QStringLiteral("Exit"));
    MenuFileExit->setObjectName(QStringLiteral("MenuFileExit"));
    MenuFileExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // "Info" is a command on the menu bar itself, without a menu.
    MnuInfo = menuBar()->addAction(QStringLiteral("Info"));
    MnuInfo->setObjectName(QStringLiteral("MnuInfo"));
    connect(MnuOpenKISSFile, &QAction::triggered, this, &Form1::MnuOpenKISSFileClick);
    connect(MnuConnectTNC, &QAction::triggered, this, &Form1::MnuConnectTNCClick);
    connect(MnuDisconnect, &QAction::triggered, this, &Form1::MnuDisconnectClick);
    connect(MnuLiveLinks, &QAction::triggered, this, &Form1::MnuLiveLinksClick);
    connect(MnuOpenOutputFolder, &QAction::triggered, this, &Form1::MnuOpenOutputFolderClick);
    connect(MenuFileExit, &QAction::triggered, this, &Form1::MenuFileExitClick);
    connect(MnuInfo, &QAction::triggered, this, &Form1::MnuInfoClick);
    // The captions stay "File" and "Info" as they are, without a marked
    // letter; Alt+F opens the File menu and Alt+I the Info window all the
    // same, as a mnemonic would.
    auto* fileKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F), this);
    fileKey->setObjectName(QStringLiteral("MnuFileKey"));
    connect(fileKey, &QShortcut::activated, this, [this] {
        menuBar()->setActiveAction(MnuFile->menuAction());
        // Opened as a mnemonic opens a menu: its first command that can run
        // is highlighted, so that Enter runs it and a screen reader reads
        // it at once, rather than a menu with nothing chosen.
        for (QAction* action : MnuFile->actions()) {
            if (action->isSeparator() || !action->isEnabled() || !action->isVisible()) continue;
            MnuFile->setActiveAction(action);
            break;
        }
    });
    auto* infoKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_I), this);
    infoKey->setObjectName(QStringLiteral("MnuInfoKey"));
    connect(infoKey, &QShortcut::activated, MnuInfo, &QAction::trigger);

    // The inner area below the menu bar has a fixed size, and so has the
    // window: the layout keeps it at exactly what its parts need.
    auto* inner = new QWidget(this);
    inner->setFixedSize(680, 181);
    setCentralWidget(inner);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    iconModel_ = new PictureListModel(PictureListModel::Kind::Icons, this);
    thumbnailModel_ = new PictureListModel(PictureListModel::Kind::Thumbnails, this);

    // The live link's line sits in the free strip under the lists, so that
    // the status line keeps what the last pass said. Made first: a tall
    // preview covers it rather than the other way round.
    LiveStatus = MakeLabel(inner, "LiveStatus", {8, 137, 577, 15});
    // Created in this order so that a wide icon slides under the thumbnail
    // list instead of covering it.
    List4 = MakeList(inner, "List4", {8, 16, 105, 121}, iconModel_);
    Image1 = MakeLabel(inner, "Image1", {QPoint(120, 16), kEmptyPreview});
    List6 = MakeList(inner, "List6", {176, 16, 145, 121}, thumbnailModel_);
    Image2 = MakeLabel(inner, "Image2", {QPoint(328, 16), kEmptyPreview});
    Label2 = MakeLabel(inner, "Label2", {328, 120, 337, 17});
    Label3 = MakeLabel(inner, "Label3", {8, 152, 577, 17});
    // The status line reads as the window's status bar, which is where a
    // screen reader's command to read the status looks (the focus stays on
    // the lists while the line changes).
    SetAccessibleRole(Label3, QAccessible::StatusBar);
    List4->setAccessibleName(QStringLiteral("Icons"));
    List6->setAccessibleName(QStringLiteral("Thumbnails"));
    // Labels whose text changes are read by their text; what they are for
    // is their description.
    Label3->setAccessibleDescription(QStringLiteral("Status"));
    Label2->setAccessibleDescription(QStringLiteral("Description"));
    LiveStatus->setAccessibleDescription(QStringLiteral("Live connection"));
    Image1->setAccessibleName(QStringLiteral("Icon preview"));
    Image2->setAccessibleName(QStringLiteral("Thumbnail preview"));
    QPalette grey = Label3->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    Label3->setPalette(grey);
    LiveStatus->setPalette(grey);

    // Beside the status line, seen only while a pass runs: how much of the
    // selection has been decoded. The status line names the file being read.
    PassProgressBar = new QProgressBar(inner);
    PassProgressBar->setObjectName(QStringLiteral("PassProgress"));
    PassProgressBar->setGeometry(592, 152, 40, 17);
    PassProgressBar->setRange(0, 1000);
    PassProgressBar->setTextVisible(true);
    PassProgressBar->setAccessibleName(QStringLiteral("Decoding progress"));
    PassProgressBar->hide();
    // Beside it, the way to stop a long open without closing the window:
    // what was decoded stays, and the index is written for it. Escape does
    // the same while a pass runs.
    PassCancel = new QPushButton(QStringLiteral("Cancel"), inner);
    PassCancel->setObjectName(QStringLiteral("PassCancel"));
    PassCancel->setGeometry(636, 150, 40, 21);
    PassCancel->setAccessibleName(QStringLiteral("Cancel the decoding"));
    PassCancel->setToolTip(QStringLiteral("Stop decoding; what was decoded stays (Esc)"));
    PassCancel->setAutoDefault(false);
    PassCancel->hide();
    connect(PassCancel, &QPushButton::clicked, this, &Form1::CancelPass);
    auto* cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancelKey->setObjectName(QStringLiteral("PassCancelKey"));
    connect(cancelKey, &QShortcut::activated, this, [this] {
        if (Busy()) CancelPass();
    });

    connect(session_.get(), &DecodingSession::reported, this, &Form1::OnReported);
    // The gallery keeps its own copy of the run, fed by the same reports.
    connect(session_.get(), &DecodingSession::reported, gallery_, &GalleryWindow::Apply);
    connect(session_.get(), &DecodingSession::passFinished, this, &Form1::OnPassFinished);
    connect(session_.get(), &DecodingSession::linkEnded, this, &Form1::OnLinkEnded);

    // An entry is shown when the user selects it (a click or a key that
    // moves the selection), and again when the user clicks the entry that
    // is selected already. A list that merely gets the focus (Tab, a closed
    // dialog or menu, another window) makes its first row current without
    // selecting it: that shows nothing.
    for (QListView* list : {List4, List6}) {
        list->viewport()->installEventFilter(this);
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this, list](const QItemSelection& selected) {
                    if (selected.indexes().isEmpty()) return;
                    const int row = selected.indexes().first().row();
                    if (list == List4) List4Click(row);
                    else List6Click(row);
                });
        connect(list, &QListView::clicked, this, [this, list](const QModelIndex& index) {
            const int row = index.row();
            if (row != selectedAtPress_) return;  // shown already when it was selected
            if (list == List4) List4Click(row);
            else List6Click(row);
        });
        // The window shows a picture at its own size and cuts off what is
        // larger than the preview area; a double-click shows it whole, in
        // the desktop's picture viewer.
        connect(list, &QListView::doubleClicked, this, [this, list](const QModelIndex& index) {
            const QString name = list == List4 ? iconModel_->Name(index.row()) : thumbnailModel_->Name(index.row());
            if (!name.isEmpty()) OpenInViewer(name);
        });
    }

    // Recordings dropped on the window are opened like chosen ones.
    setAcceptDrops(true);
}

// The session ends with the window: it stops a running pass, writes the
// index for what was decoded and lets its worker go, without waiting on a
// read that never returns.
Form1::~Form1() = default;

void Form1::SetOutputDirectory(const std::filesystem::path& directory) {
    outputDir_ = directory;
    session_->setOutputDirectory(directory);
}

void Form1::MnuOpenKISSFileClick() {
    const FileSelection selection = dialogs_->ChooseFiles(this, Dialogs::kFileFilters, Dialogs::StartFolder());
    TakeBackActivation(this);
    // A cancelled or failed dialog leaves everything as it was: decoding the
    // previous selection again would list its pictures a second time.
    if (selection.outcome != FileSelection::Outcome::Chosen || selection.names.isEmpty()) return;
    if (Dialogs::SelectionTextLength(selection) > Dialogs::kMaxSelectionText) {
        dialogs_->ShowMessage(this, kProgramTitle, Dialogs::kTooManyFiles);
        return;
    }

    QStringList paths;
    for (const QString& name : selection.names) paths.append(Dialogs::JoinPath(selection.directory, name));
    OpenFiles(paths);
}

void Form1::MnuMergeRecordingsClick() {
    const FileSelection selection = dialogs_->ChooseFiles(this, Dialogs::kFileFilters, Dialogs::StartFolder(),
                                                          Dialogs::kMergeFilesTitle);
    if (selection.outcome != FileSelection::Outcome::Chosen || selection.names.isEmpty()) return;
    if (Dialogs::SelectionTextLength(selection) > Dialogs::kMaxSelectionText) {
        dialogs_->ShowMessage(this, kProgramTitle, Dialogs::kTooManyFiles);
        return;
    }
    QStringList paths;
    const QDir directory(selection.directory);
    for (const QString& name : selection.names) paths << QDir::cleanPath(directory.filePath(name));
    // The merge orders them as the open command does (the engine's rule).
    paths.removeDuplicates();

    // A folder that can't be made is said with the system's reason, and the
    // choice comes again: the recordings chosen are not lost.
    const QString outputFolder = PathText(outputDir_);
    QString suggested = MergeWindow::SuggestedFolder(outputFolder);
    QString path;
    for (;;) {
        const FolderChoice folder = dialogs_->ChooseOutputFolder(this, Dialogs::kMergeFolderTitle, suggested);
        if (!folder.accepted || folder.path.trimmed().isEmpty()) return;
        path = QDir::cleanPath(QDir(outputFolder).absoluteFilePath(folder.path.trimmed()));
        std::error_code error;
        std::filesystem::create_directories(PathBytes(path), error);
        if (!error && QFileInfo(path).isDir()) break;
        const QString reason = error ? QString::fromLocal8Bit(error.message()) : QStringLiteral("Not a directory");
        dialogs_->ShowMessage(this, kProgramTitle,
                              QStringLiteral("Could not make the folder %1: %2").arg(QDir::toNativeSeparators(path), reason));
        suggested = folder.path.trimmed();
    }
    auto* window = new MergeWindow(*session_, paths, path, this);
    window->show();
    window->Start();
}

void Form1::OpenFiles(const QStringList& paths) {
    if (paths.isEmpty()) return;
    std::vector<std::string> files;
    files.reserve(static_cast<std::size_t>(paths.size()));
    // A path typed with ".." in it is shown and decoded as the folder it
    // leads to.
    for (const QString& path : paths) files.push_back(PathBytes(QDir::cleanPath(path)));
    DecodeFiles(std::move(files));
}

void Form1::DecodeFiles(std::vector<std::string> paths) {
    // The session sorts the selection the same way; the window keeps its
    // own copy of the order.
    Module1::SortWithoutCase(paths);
    // The output folder may be one the program makes on first use, such as
    // a folder in the user's pictures folder. If it can't be made, every
    // write fails and says why on the status line.
    std::error_code ec;
    std::filesystem::create_directories(outputDir_, ec);

    // The next dialog starts where the last recording of this selection
    // came from.
    Dialogs::RememberStartFolder(PathText(paths.back()));

    selection_ = paths;
    if (passesUnderWay_++ == 0) {
        // A new pass clears the last one's note; its own status comes with
        // its first report.
        note_.clear();
        verdicts_.clear();
        MnuOpenKISSFile->setEnabled(false);
        PassProgressBar->setValue(0);
        PassProgressBar->setToolTip(QString());
        PassProgressBar->show();
        PassCancel->show();
    }
    session_->decodeFiles(std::move(paths));
}

void Form1::OnReported(const RunReport& report) {
    // A batch tells what happened in order: a pass's report first, so that
    // failures that come with it count for it.
    if (report.pass) ShowPass(*report.pass);

    if (!report.pictures.empty()) {
        iconModel_->Append(report.pictures);
        thumbnailModel_->Append(report.pictures);
        // Another link's copy of a picture listed already went into its file:
        // its entry tells what the file lacks now, and no entry is added.
        for (const PictureReport& picture : report.pictures) {
            if (!picture.copy) continue;
            iconModel_->Update(picture);
            thumbnailModel_->Update(picture);
        }
        // A file written again (the same recording opened twice, a thumbnail
        // that gained chunks, another link's copy) is shown anew where it is
        // previewed; the lists keep an entry for each time it was listed.
        const QString icon = shownIcon_ >= 0 ? iconModel_->Name(shownIcon_) : QString();
        const QString thumbnail = shownThumbnail_ >= 0 ? thumbnailModel_->Name(shownThumbnail_) : QString();
        bool iconAgain = false, thumbnailAgain = false;
        for (const PictureReport& picture : report.pictures) {
            const bool isIcon = picture.kind == PictureReport::Kind::Icon;
            iconAgain = iconAgain || (isIcon && !icon.isEmpty() && picture.name == icon);
            thumbnailAgain = thumbnailAgain || (!isIcon && !thumbnail.isEmpty() && picture.name == thumbnail);
        }
        if (iconAgain) List4Click(shownIcon_);
        if (thumbnailAgain) List6Click(shownThumbnail_);
    }
    // Copies of a thumbnail disagreed on a chunk: its entry's tooltip says so.
    for (const ConflictReport& conflict : report.conflicts) thumbnailModel_->NoteConflict(conflict);
    for (const DescriptionReport& description : report.descriptions) {
        thumbnailModel_->SetDescription(description.index, description.text);
        // A thumbnail shown before its description arrived (the usual order
        // live) shows it now.
        if (static_cast<int>(description.index) == shownThumbnail_) List6Click(shownThumbnail_);
    }
    // A recording that gave nothing, or is no KISS stream at all, is named
    // once the pass is over (UpdateStatus), by its file name: the line is
    // short.
    for (const RecordingReport& recording : report.recordings)
        if (const QString verdict = recording.Verdict(); !verdict.isEmpty()) verdicts_.append(verdict);
    if (!report.recordings.empty()) UpdateStatus();
    if (!report.failures.empty() || report.moreFailures > 0) {
        if (Busy()) {
            if (!failuresArePass_) {
                failures_.clear();
                moreFailures_ = 0;
                failuresArePass_ = true;
            }
            // The session keeps a pass's first failures in full and counts
            // the rest: the window shows what it was given.
            failures_.insert(failures_.end(), report.failures.begin(), report.failures.end());
            moreFailures_ += report.moreFailures;
            UpdateStatus();
        } else {
            // Outside a pass only the live links decode: a failure is said
            // on the line of the link it came with (the first link listed
            // when the report names none).
            const FailureReport& failure = report.failures.empty() ? FailureReport{} : report.failures.back();
            const auto link = report.link ? links_.find(report.link->id) : links_.begin();
            if (link != links_.end())
                link->second.writeFailure = QStringLiteral("could not write %1: %2").arg(failure.path, failure.reason);
        }
    }
    bool live = !report.failures.empty() || report.moreFailures > 0;
    if (report.underWay) {
        // Each link assembles its own thumbnail; the recordings' (link 0)
        // is no live line's.
        if (const auto link = links_.find(report.underWay->link); link != links_.end()) {
            link->second.underWay = *report.underWay;
            live = true;
        }
    }
    if (report.link) {
        auto link = links_.find(report.link->id);
        // A link may speak before attachLink has returned its number.
        if (link == links_.end() && report.link->id > 0 && report.link->phase != LinkReport::Phase::Idle)
            link = links_.emplace(report.link->id, LiveLink{}).first;
        if (link != links_.end()) {
            link->second.report = *report.link;
            live = true;
        }
    }
    if (live) UpdateLiveStatus();
}

void Form1::ShowPass(const PassReport& pass) {
    pass_ = pass;
    if (!pass.path.isEmpty()) passPath_ = pass.path;
    if (pass.running) {
        if (!failuresArePass_) {
            // The first report of a pass: the last pass's failures are history.
            failures_.clear();
            moreFailures_ = 0;
            failuresArePass_ = true;
        }
        passShowing_ = true;
        const std::uint64_t done = std::min(pass.done, pass.total);
        PassProgressBar->setValue(pass.total == 0 ? 0 : static_cast<int>(done * 1000 / pass.total));
        QString tip = QStringLiteral("%1 of %2 decoded").arg(Megabytes(done), Megabytes(pass.total));
        if (pass.files > 1) tip = QStringLiteral("File %1 of %2, ").arg(pass.file + 1).arg(pass.files) + tip;
        PassProgressBar->setToolTip(tip);
        PassProgressBar->setAccessibleDescription(tip);
        // A tooltip already shown follows the bar.
        if (QToolTip::isVisible() && PassProgressBar->underMouse())
            QToolTip::showText(QCursor::pos(), tip, PassProgressBar);
    }
    UpdateStatus();
}

void Form1::OnPassFinished() {
    if (passesUnderWay_ > 0) --passesUnderWay_;
    // The next pass's first report starts its own failure list.
    failuresArePass_ = false;
    passShowing_ = false;
    if (passesUnderWay_ == 0) {
        PassProgressBar->hide();
        PassCancel->hide();
        MnuOpenKISSFile->setEnabled(true);
    }
    UpdateStatus();
}

void Form1::CancelPass() {
    if (!Busy()) return;
    // The running pass ends at its next frame and reports that it ended;
    // the selections still waiting are dropped without a word, so they no
    // longer count.
    session_->stop();
    passesUnderWay_ = session_->busy() ? 1 : 0;
    AddToStatus(QStringLiteral("decoding cancelled; what was decoded is kept"));
    if (!session_->busy()) {
        passesUnderWay_ = 1;
        OnPassFinished();
    }
}

void Form1::MnuOpenOutputFolderClick() {
    const QString folder = PathText(outputDir_);
    if (!QDir().mkpath(folder)) {
        AddToStatus(QStringLiteral("could not make the output folder ") + folder);
        return;
    }
    if (const QString failed = ShowFolder(folder); !failed.isEmpty()) AddToStatus(failed);
}

void Form1::MnuConnectTNCClick() {
    QSettings settings;
    TncAddress suggested;
    suggested.kind = settings.value(kTncKindKey).toString() == QStringLiteral("serial") ? TncAddress::Kind::Serial
                                                                                        : TncAddress::Kind::Tcp;
    suggested.host = settings.value(kTncHostKey, QStringLiteral("127.0.0.1")).toString();
    suggested.port = static_cast<quint16>(settings.value(kTncPortKey, 8001).toUInt());
    suggested.device = settings.value(kTncDeviceKey).toString();
    suggested.baud = settings.value(kTncBaudKey, 9600).toInt();
    const TncAddress address = dialogs_->AskTncAddress(this, suggested);
    if (!address.accepted) return;
    const bool serial = address.kind == TncAddress::Kind::Serial;
    if (serial ? address.device.isEmpty() || address.baud <= 0 : address.host.isEmpty() || address.port == 0) return;
    // The recording and the pictures go into the output folder, which may
    // be one the program makes on first use: made now, or the first bytes
    // of a pass that won't come again would have nowhere to go.
    std::error_code madeFolder;
    std::filesystem::create_directories(outputDir_, madeFolder);
    settings.setValue(kTncKindKey, serial ? QStringLiteral("serial") : QStringLiteral("tcp"));
    if (serial) {
        settings.setValue(kTncDeviceKey, address.device);
        settings.setValue(kTncBaudKey, address.baud);
    } else {
        settings.setValue(kTncHostKey, address.host);
        settings.setValue(kTncPortKey, address.port);
    }

    // A dropped connection or a vanished device is tried again until the
    // user disconnects; pictures join the lists as they complete.
    std::unique_ptr<KissLink> link;
    if (serial) link = std::make_unique<SerialLink>(address.device, address.baud);
    else link = std::make_unique<TcpLink>(address.host, address.port);
    link->setRetry(true);
    link->setQuietPeriod(QuietPeriodSetting(settings));

    // Links that ended since the last connect are history now.
    for (auto it = links_.begin(); it != links_.end();) it = it->second.running ? std::next(it) : links_.erase(it);
    LiveLink added;
    added.report.phase = LinkReport::Phase::Connecting;
    added.report.peer = serial ? QStringLiteral("%1 at %2 baud").arg(address.device).arg(address.baud)
                               : QStringLiteral("%1:%2").arg(address.host).arg(address.port);
    const int id = session_->attachLink(std::move(link));
    added.report.id = id;
    // Unless it has spoken already (its report is newer than this).
    links_.try_emplace(id, std::move(added));
    MnuDisconnect->setEnabled(true);
    UpdateLiveStatus();
    // A second link running: the window that tells them apart opens.
    if (std::count_if(links_.begin(), links_.end(), [](const auto& l) { return l.second.running; }) >= 2)
        MnuLiveLinksClick();
}

void Form1::MnuDisconnectClick() {
    for (auto& [id, link] : links_)
        if (link.running) link.stopped = true;
    session_->detachLinks();
}

void Form1::DisconnectLink(int id) {
    const auto link = links_.find(id);
    if (link == links_.end() || !link->second.running) return;
    link->second.stopped = true;
    session_->detachLink(id);
}

void Form1::MnuLiveLinksClick() {
    if (!linksWindow_) {
        linksWindow_ = new LinksWindow(this);
        connect(linksWindow_, &LinksWindow::disconnectRequested, this, &Form1::DisconnectLink);
        connect(linksWindow_, &LinksWindow::connectRequested, this, &Form1::MnuConnectTNCClick);
        linksWindow_->SetRows(LinkRows());
    }
    linksWindow_->show();
    linksWindow_->raise();
    linksWindow_->activateWindow();
}

bool Form1::LiveActive() const {
    return std::any_of(links_.begin(), links_.end(), [](const auto& l) { return l.second.running; });
}

void Form1::OnLinkEnded(int id) {
    const auto link = links_.find(id);
    if (link != links_.end()) {
        link->second.running = false;
        link->second.report.phase = LinkReport::Phase::Idle;
    }
    MnuDisconnect->setEnabled(LiveActive());
    UpdateLiveStatus();
}

QString Form1::LinkLine(const LiveLink& link) {
    const LinkReport& report = link.report;
    const ThumbnailUnderWay& underWay = link.underWay;
    const QString& peer = report.peer;
    QString text;
    switch (report.phase) {
    case LinkReport::Phase::Connecting:
        text = QStringLiteral("Connecting to %1 ...").arg(peer);
        break;
    case LinkReport::Phase::Connected: {
        text = QStringLiteral("Connected to %1: ").arg(peer) + SessionCounts(report.frames, report.bytes, report.pictures);
        if (underWay.active) {
            int arrived = 0;
            for (std::size_t n = 1; n < underWay.received.size() && n <= static_cast<std::size_t>(underWay.mark); ++n)
                if (underWay.received[n]) ++arrived;
            if (arrived > 0)
                text += QStringLiteral("; thumbnail: ") +
                        QString::fromStdString(Module1::ChunksOfText(static_cast<std::size_t>(arrived),
                                                                     static_cast<std::size_t>(underWay.mark)));
        }
        if (const QString quiet = LinkQuietText(report); !quiet.isEmpty()) text += QStringLiteral("; ") + quiet;
        break;
    }
    case LinkReport::Phase::Waiting: {
        // A clock time, not a countdown: it stays true while it is shown.
        const QDateTime next = QDateTime::fromMSecsSinceEpoch(report.nextTryMs).toLocalTime();
        text = QStringLiteral("Disconnected from %1 (%2); next try at %3")
                   .arg(peer, report.lastError, next.toString(QStringLiteral("HH:mm:ss")));
        break;
    }
    case LinkReport::Phase::Idle:
        if (peer.isEmpty()) return {};
        text = link.stopped || report.lastError.isEmpty()
                   ? QStringLiteral("Disconnected from %1").arg(peer)
                   : QStringLiteral("Disconnected from %1 (%2)").arg(peer, report.lastError);
        break;
    }
    if (!link.writeFailure.isEmpty()) text += QStringLiteral("; ") + link.writeFailure;
    return text;
}

QString Form1::LinksSummary() const {
    std::uint64_t frames = 0, bytes = 0, pictures = 0;
    int connecting = 0, waiting = 0, ended = 0;
    for (const auto& [id, link] : links_) {
        frames += link.report.frames;
        bytes += link.report.bytes;
        pictures += link.report.pictures;
        switch (link.report.phase) {
        case LinkReport::Phase::Connecting: ++connecting; break;
        case LinkReport::Phase::Waiting: ++waiting; break;
        case LinkReport::Phase::Idle: ++ended; break;
        case LinkReport::Phase::Connected: break;
        }
    }
    QString text = QStringLiteral("%1 links: ").arg(links_.size()) + SessionCounts(frames, bytes, pictures);
    // Links not connected now are counted after; the tooltip and the Live
    // Links window say which.
    QStringList states;
    if (connecting > 0) states << QStringLiteral("%1 connecting").arg(connecting);
    if (waiting > 0) states << QStringLiteral("%1 waiting to retry").arg(waiting);
    if (ended > 0) states << QStringLiteral("%1 disconnected").arg(ended);
    if (!states.isEmpty()) text += QStringLiteral("; ") + states.join(QStringLiteral(", "));
    return text;
}

std::vector<LinkRow> Form1::LinkRows() const {
    std::vector<LinkRow> rows;
    for (const auto& [id, link] : links_)
        rows.push_back({id, link.report.peer, LinkLine(link), link.report.recordingPath, link.running});
    return rows;
}

void Form1::UpdateLiveStatus() {
    if (linksWindow_) linksWindow_->SetRows(LinkRows());
    if (links_.size() <= 1) {
        const QString text = links_.empty() ? QString() : LinkLine(links_.begin()->second);
        // The tooltip has the whole line and where the bytes are recorded.
        const QString recording = links_.empty() ? QString() : links_.begin()->second.report.recordingPath;
        SetElidedText(LiveStatus, text,
                      recording.isEmpty() || text.isEmpty() ? QString()
                                                            : text + QStringLiteral("\nRecording to ") + recording);
        return;
    }
    // Several: the sum on the line, every link's own line in the tooltip.
    QStringList lines;
    for (const auto& [id, link] : links_) lines << LinkLine(link);
    SetElidedText(LiveStatus, LinksSummary(), lines.join(QLatin1Char('\n')));
}

void Form1::MenuFileExitClick() { close(); }

void Form1::MnuInfoClick() {
    if (!info_) {
        // Made afresh each time it is opened, and gone again when closed.
        info_ = new Info(this);
        info_->setAttribute(Qt::WA_DeleteOnClose);
    }
    info_->show();
    info_->raise();
    info_->activateWindow();
}

void Form1::showEvent(QShowEvent* event) {
    if (!placed_) {
        placed_ = true;
        CentreOnScreen(this);
    }
    QMainWindow::showEvent(event);
}

void Form1::closeEvent(QCloseEvent* event) {
    // A running pass ends at the next frame (or at once when it waits on a
    // read) and the index is written for what it decoded; selections still
    // waiting are dropped. A live link decodes what it received, closes its
    // recording and writes the index. Nothing here waits.
    session_->stop();
    if (LiveActive()) MnuDisconnectClick();
    // The program ends with its main window; the Info window goes with it.
    if (info_) info_->close();
    if (linksWindow_) linksWindow_->close();
    QMainWindow::closeEvent(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        const auto selectedRow = [](const QListView* list) {
            const QModelIndexList rows = list->selectionModel()->selectedIndexes();
            return rows.isEmpty() ? -1 : rows.first().row();
        };
        if (watched == List4->viewport()) selectedAtPress_ = selectedRow(List4);
        else if (watched == List6->viewport()) selectedAtPress_ = selectedRow(List6);
    }
    return QMainWindow::eventFilter(watched, event);
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void Form1::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    // Only files can be decoded; what else was dropped is named on the
    // status line, so that nothing vanishes without a word.
    QStringList files;
    QStringList skipped;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) {
            skipped.append(QStringLiteral("skipped %1 (not a local file)").arg(url.toDisplayString()));
            continue;
        }
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir()) skipped.append(QStringLiteral("skipped folder %1").arg(path));
        else files.append(path);
    }
    event->acceptProposedAction();
    OpenFiles(files);
    if (!skipped.isEmpty()) AddToStatus(skipped.join(QStringLiteral("; ")));
}

void Form1::AddToStatus(const QString& text) {
    note_ = text;
    UpdateStatus();
}

void Form1::OpenInViewer(const QString& name) {
    const QString path = OutputPath(name);
    if (!QFileInfo(path).isFile() || !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        AddToStatus(QStringLiteral("could not show %1 in a picture viewer").arg(path));
}

void Form1::UpdateStatus() {
    // What the window has to say comes first, where a long line isn't cut
    // off; then the pass's own status.
    const auto withNote = [this](const QString& text) {
        if (note_.isEmpty()) return text;
        const QString first = Capitalized(note_);
        return text.isEmpty() ? first : first + QStringLiteral("; ") + text;
    };
    // Once a pass is over, what its recordings held when that is news
    // ("no pictures found in a.kss"), after what the line shows.
    const bool saying = !passShowing_ && !verdicts_.isEmpty();
    const auto withVerdicts = [&](const QString& text) {
        if (!saying) return text;
        const QString said = verdicts_.join(QStringLiteral("; "));
        return text.isEmpty() ? Capitalized(said) : text + QStringLiteral("; ") + said;
    };
    // While a pass runs: the file it reads.
    if (passShowing_ || failures_.empty()) {
        QStringList lines;
        if (saying) {
            if (!note_.isEmpty()) lines.append(note_);
            if (!passPath_.isEmpty()) lines.append(passPath_);
            lines.append(verdicts_);
        }
        SetElidedText(Label3, withVerdicts(withNote(passPath_)), lines.join(QLatin1Char('\n')));
        return;
    }
    QString text = QStringLiteral("Could not process ") + failures_.front().Line();
    const std::uint64_t more = failures_.size() - 1 + moreFailures_;
    if (more > 0) text += QStringLiteral(" (%1)").arg(QString::fromStdString(Module1::MoreFailuresText(more)));

    // The line is short; the tooltip has every failure that was kept.
    QStringList lines;
    for (const FailureReport& failure : failures_) lines.append(failure.Line());
    if (moreFailures_ > 0) lines.append(QStringLiteral("... ") + QString::fromStdString(Module1::MoreFailuresText(moreFailures_)));
    if (!note_.isEmpty()) lines.prepend(note_);
    if (saying) lines.append(verdicts_);
    SetElidedText(Label3, withVerdicts(withNote(text)), lines.join(QLatin1Char('\n')));
}

QString Form1::OutputPath(const QString& name) const { return Dialogs::JoinPath(PathText(outputDir_), name); }

bool Form1::ShowPicture(QLabel* preview, const QString& name) {
    QImage image;
    if (name.isEmpty() || !image.load(OutputPath(name))) {
        ClearPicture(preview);
        return false;
    }
    // At the picture's own size, top-left corner where the preview sits.
    preview->setPixmap(QPixmap::fromImage(image));
    preview->resize(image.size());
    return true;
}

void Form1::ClearPicture(QLabel* preview) {
    preview->clear();
    preview->resize(kEmptyPreview);
}

void Form1::List4Click(int row) {
    if (row < 0 || row >= iconModel_->rowCount()) return;
    shownIcon_ = row;
    // An icon that isn't a picture just leaves the preview empty.
    ShowPicture(Image1, iconModel_->Name(row));
}

void Form1::List6Click(int row) {
    if (row < 0 || row >= thumbnailModel_->rowCount()) return;
    shownThumbnail_ = row;
    // Descriptions pair with thumbnails by position alone. Their bytes are
    // Latin-1 text.
    const std::optional<QByteArray> text = thumbnailModel_->Description(row);
    const QString description = text ? QString::fromLatin1(*text) : QString();
    SetElidedText(Label2, ShowPicture(Image2, thumbnailModel_->Name(row)) ? description : kImageError);
}

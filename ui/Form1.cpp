#include "Form1.h"

#include <QAction>
#include <QCloseEvent>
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
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QSettings>
#include <QUrl>

#include <system_error>

#include "ElidedText.h"
#include "GalleryWindow.h"
#include "Info.h"
#include "Look.h"
#include "MergeWindow.h"
#include "PictureListModel.h"

const QStringList Form1::kFileFilters = {
    QStringLiteral("KISS Files (*.kss)"),
    QStringLiteral("All Files (*.*)"),
};
const QString Form1::kTooManyFiles = QStringLiteral("Es wurden zu viele Dateien ausgewählt!");
const QString Form1::kImageError = QStringLiteral("Image Error");

namespace {

constexpr QSize kEmptyPreview(49, 49);

// The settings key of the folder the last recording was opened from.
const QString kOpenFolderKey = QStringLiteral("OpenFolder");

// Paths go to the engine as the file system's bytes, and come back the same way.
std::string ToPathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromPathBytes(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QString JoinPath(const QString& directory, const QString& name) {
    if (directory.isEmpty() || directory.endsWith(QLatin1Char('/')) || directory.endsWith(QLatin1Char('\\')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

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
const QString kTncHostKey = QStringLiteral("tnc/host");
const QString kTncPortKey = QStringLiteral("tnc/port");

}  // namespace

Form1::Form1(Dialogs* dialogs, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      dialogs_(dialogs) {
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<QtDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    state_.outputDir = Module1::ProgramDirectory();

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
    connect(MnuMergeRecordings, &QAction::triggered, this,
            [this] { MergeRecordingsCommand(this, *dialogs_, FromPathBytes(state_.outputDir.string())); });
    MnuConnectTNC = MnuFile->addAction(QStringLiteral("Connect to TNC..."));
    MnuConnectTNC->setObjectName(QStringLiteral("MnuConnectTNC"));
    MnuDisconnect = MnuFile->addAction(QStringLiteral("Disconnect"));
    MnuDisconnect->setObjectName(QStringLiteral("MnuDisconnect"));
    MnuDisconnect->setEnabled(false);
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
    connect(MnuOpenOutputFolder, &QAction::triggered, this, &Form1::MnuOpenOutputFolderClick);
    connect(MenuFileExit, &QAction::triggered, this, &Form1::MenuFileExitClick);
    connect(MnuInfo, &QAction::triggered, this, &Form1::MnuInfoClick);

    // The inner area below the menu bar has a fixed size, and so has the
    // window: the layout keeps it at exactly what its parts need.
    auto* inner = new QWidget(this);
    inner->setFixedSize(680, 181);
    setCentralWidget(inner);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // The lists read the engine's lists, borrowing them from a running pass.
    const auto readable = [this] { return StateReadable(); };
    iconModel_ = new PictureListModel(state_, PictureListModel::Kind::Icons, readable, this);
    thumbnailModel_ = new PictureListModel(state_, PictureListModel::Kind::Thumbnails, readable, this);

    // Created in this order so that a wide icon slides under the thumbnail
    // list instead of covering it.
    List4 = MakeList(inner, "List4", {8, 16, 105, 121}, iconModel_);
    Image1 = MakeLabel(inner, "Image1", {QPoint(120, 16), kEmptyPreview});
    List6 = MakeList(inner, "List6", {176, 16, 145, 121}, thumbnailModel_);
    Image2 = MakeLabel(inner, "Image2", {QPoint(328, 16), kEmptyPreview});
    Label2 = MakeLabel(inner, "Label2", {328, 120, 337, 17});
    Label3 = MakeLabel(inner, "Label3", {8, 152, 577, 17});
    List4->setAccessibleName(QStringLiteral("Icons"));
    List6->setAccessibleName(QStringLiteral("Thumbnails"));
    Label3->setAccessibleName(QStringLiteral("Status"));
    QPalette grey = Label3->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    Label3->setPalette(grey);

    // Beside the status line, seen only while a pass runs: how much of the
    // selection has been decoded. The status line names the file being read.
    PassProgressBar = new QProgressBar(inner);
    PassProgressBar->setObjectName(QStringLiteral("PassProgress"));
    PassProgressBar->setGeometry(592, 152, 80, 17);
    PassProgressBar->setRange(0, 1000);
    PassProgressBar->setTextVisible(true);
    PassProgressBar->hide();
    connect(&pass_, &DecodePass::progressed, this, &Form1::OnPassProgress);
    connect(&pass_, &DecodePass::finished, this, &Form1::OnPassFinished);
    // A pass that couldn't lend the state at once (a slow read) lends it later.
    connect(&pass_, &DecodePass::stateLent, this, &Form1::CatchUp);

    // The live session: a dropped connection is tried again until the user
    // disconnects; pictures join the lists as they complete.
    live_.setRetry(true);
    const auto liveChanged = [this] { UpdateLiveStatus(); };
    connect(&live_, &TncSession::connecting, this, liveChanged);
    connect(&live_, &TncSession::connected, this, liveChanged);
    connect(&live_, &TncSession::statsChanged, this, liveChanged);
    connect(&live_, &TncSession::disconnected, this, liveChanged);
    connect(&live_, &TncSession::thumbnailProgress, this, [this](int arrived, int expected) {
        chunksArrived_ = arrived;
        chunksExpected_ = expected;
        UpdateLiveStatus();
    });
    connect(&live_, &TncSession::pictureCompleted, this, [this] { UpdateLists(); });
    connect(&live_, &TncSession::writeFailed, this, [this](const QString& path, const QString& reason) {
        liveWriteFailure_ = QStringLiteral("could not write %1: %2").arg(path, reason);
        UpdateLiveStatus();
    });
    connect(&live_, &TncSession::ended, this, [this] {
        MnuConnectTNC->setEnabled(true);
        MnuDisconnect->setEnabled(false);
        UpdateLists();
        UpdateLiveStatus();
    });

    // An entry is shown when it becomes the current one (mouse or keys), and
    // again when the user clicks the entry that already is current.
    for (QListView* list : {List4, List6}) {
        list->viewport()->installEventFilter(this);
        connect(list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this, list](const QModelIndex& current) {
                    if (list == List4) List4Click(current.row());
                    else List6Click(current.row());
                });
        connect(list, &QListView::clicked, this, [this, list](const QModelIndex& index) {
            const int row = index.row();
            if (row != rowAtPress_) return;  // shown already when it became current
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

Form1::~Form1() {
    // A pass still running ends here, while everything it reports to is
    // still alive.
    waiting_.clear();
    if (pass_.isRunning()) {
        pass_.stop();
        pass_.wait();
    }
}

void Form1::SetOutputDirectory(const std::filesystem::path& directory) { state_.outputDir = directory; }

qsizetype Form1::SelectionTextLength(const FileSelection& selection) {
    if (selection.names.size() == 1) return JoinPath(selection.directory, selection.names.first()).size();
    qsizetype length = selection.directory.size();
    for (const QString& name : selection.names) length += 1 + name.size();
    return length;
}

QString Form1::StartFolder() {
    const QString folder = QSettings().value(kOpenFolderKey).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
    return QDir::homePath();
}

void Form1::MnuOpenKISSFileClick() {
    const FileSelection selection = dialogs_->ChooseFiles(this, kFileFilters, StartFolder());
    // A cancelled or failed dialog leaves everything as it was: decoding the
    // previous selection again would list its pictures a second time.
    if (selection.outcome != FileSelection::Outcome::Chosen || selection.names.isEmpty()) return;
    if (SelectionTextLength(selection) > kMaxSelectionText) {
        dialogs_->ShowMessage(this, kProgramTitle, kTooManyFiles);
        return;
    }

    QStringList paths;
    for (const QString& name : selection.names) paths.append(JoinPath(selection.directory, name));
    OpenFiles(paths);
}

void Form1::OpenFiles(const QStringList& paths) {
    if (paths.isEmpty()) return;
    std::vector<std::string> files;
    files.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) files.push_back(ToPathBytes(path));
    DecodeFiles(std::move(files));
}

void Form1::MnuOpenOutputFolderClick() {
    const QString folder = FromPathBytes(state_.outputDir.string());
    if (!QDir().mkpath(folder)) {
        AddToStatus(QStringLiteral("could not make the output folder ") + folder);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        AddToStatus(QStringLiteral("no file manager could show ") + folder);
}

void Form1::MnuConnectTNCClick() {
    QSettings settings;
    TncAddress suggested;
    suggested.host = settings.value(kTncHostKey, QStringLiteral("127.0.0.1")).toString();
    suggested.port = static_cast<quint16>(settings.value(kTncPortKey, 8001).toUInt());
    const TncAddress address = dialogs_->AskTncAddress(this, suggested);
    if (!address.accepted || address.host.isEmpty() || address.port == 0) return;
    settings.setValue(kTncHostKey, address.host);
    settings.setValue(kTncPortKey, address.port);

    liveStopped_ = false;
    liveWriteFailure_.clear();
    chunksArrived_ = 0;
    chunksExpected_ = 1;
    MnuConnectTNC->setEnabled(false);
    MnuDisconnect->setEnabled(true);
    live_.start(address.host, address.port);
    UpdateLiveStatus();
}

void Form1::MnuDisconnectClick() {
    liveStopped_ = true;
    live_.stop();
}

QString Form1::LiveStatusText() const {
    const QString peer = QStringLiteral("%1:%2").arg(live_.host()).arg(live_.port());
    const TncSessionStats stats = live_.stats();
    QString text;
    switch (live_.phase()) {
    case TncSession::Phase::Connecting:
        text = QStringLiteral("Connecting to %1 ...").arg(peer);
        break;
    case TncSession::Phase::Connected:
        text = QStringLiteral("Connected to %1: %2 frames, %3, %4 this session")
                   .arg(peer)
                   .arg(stats.frames)
                   .arg(Amount(stats.bytes),
                        stats.pictures == 1 ? QStringLiteral("1 picture")
                                            : QStringLiteral("%1 pictures").arg(stats.pictures));
        if (chunksArrived_ > 0)
            text += QStringLiteral("; thumbnail: %1 of %2 chunks").arg(chunksArrived_).arg(chunksExpected_);
        break;
    case TncSession::Phase::Waiting:
        // A clock time, not a countdown: it stays true while it is shown.
        text = QStringLiteral("Disconnected from %1 (%2); next try at %3")
                   .arg(peer, live_.lastError(), live_.nextTry().toLocalTime().toString(QStringLiteral("HH:mm:ss")));
        break;
    case TncSession::Phase::Idle:
        if (live_.host().isEmpty()) return {};
        text = liveStopped_ || live_.lastError().isEmpty()
                   ? QStringLiteral("Disconnected from %1").arg(peer)
                   : QStringLiteral("Disconnected from %1 (%2)").arg(peer, live_.lastError());
        break;
    }
    if (!liveWriteFailure_.isEmpty()) text += QStringLiteral("; ") + liveWriteFailure_;
    return text;
}

void Form1::UpdateLiveStatus() {
    // A running pass has the status line; the session's words come back
    // with its next report.
    if (pass_.isRunning()) return;
    const QString text = LiveStatusText();
    if (text.isEmpty()) return;
    // The tooltip has the whole line and where the bytes are recorded.
    const QString recording = live_.recordingPath();
    SetElidedText(Label3, text,
                  recording.isEmpty() ? QString() : text + QStringLiteral("\nRecording to ") + recording);
}

void Form1::DecodeFiles(std::vector<std::string> paths) {
    if (pass_.isRunning()) {
        // One pass at a time; this selection follows the running one.
        waiting_.push_back(std::move(paths));
        return;
    }
    // The output folder may be one the program makes on first use, such as
    // a folder in the user's pictures folder. If it can't be made, every
    // write fails and says why on the status line.
    std::error_code ec;
    std::filesystem::create_directories(state_.outputDir, ec);

    // The live session keeps receiving and recording, but decodes only once
    // the pass has given the state back.
    live_.hold();
    if (!pass_.start(std::move(paths))) {
        live_.release();
        return;
    }
    // The next dialog starts where the last recording of this selection
    // came from (the pass's copy: the state is the pass's now).
    const QFileInfo last(FromPathBytes(pass_.selection().back()));
    if (last.absoluteDir().exists()) QSettings().setValue(kOpenFolderKey, last.absolutePath());
    MnuOpenKISSFile->setEnabled(false);
    PassProgressBar->setValue(0);
    PassProgressBar->setToolTip(QString());
    PassProgressBar->show();
    OnPassProgress(pass_.progress());
}

void Form1::OnPassProgress(const PassProgress& progress) {
    if (passNote_.isEmpty()) SetElidedText(Label3, progress.path);
    else SetElidedText(Label3, passNote_.left(1).toUpper() + passNote_.mid(1) + QStringLiteral("; ") + progress.path);
    const std::uint64_t done = std::min(progress.done, progress.total);
    PassProgressBar->setValue(progress.total == 0 ? 0 : static_cast<int>(done * 1000 / progress.total));
    QString tip = QStringLiteral("%1 of %2 decoded").arg(Megabytes(done), Megabytes(progress.total));
    if (progress.files > 1)
        tip = QStringLiteral("File %1 of %2, ").arg(progress.file + 1).arg(progress.files) + tip;
    PassProgressBar->setToolTip(tip);
    // New names appear while the pass goes on, when it can lend the lists.
    if (StateReadable()) CatchUp();
}

void Form1::CatchUp() {
    UpdateLists();
    if (QListView* list = std::exchange(pendingClick_, nullptr)) {
        const int row = list->currentIndex().row();
        if (list == List4) List4Click(row);
        else List6Click(row);
    }
}

void Form1::OnPassFinished() {
    PassProgressBar->hide();
    MnuOpenKISSFile->setEnabled(true);
    live_.release();
    CatchUp();
    UpdateStatus(std::exchange(passNote_, QString()));
    if (!waiting_.empty()) {
        std::vector<std::string> next = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        DecodeFiles(std::move(next));
    }
}

bool Form1::StateReadable() { return pass_.borrow(); }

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
    // A running pass ends at the next frame and writes the index for what it
    // decoded; selections still waiting are dropped.
    waiting_.clear();
    if (pass_.isRunning()) {
        pass_.stop();
        pass_.wait();
    }
    // The session decodes what it holds, flushes its recording and writes
    // the index.
    liveStopped_ = true;
    live_.stop();
    // The program ends with its main window; the Info window goes with it.
    if (info_) info_->close();
    QMainWindow::closeEvent(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == List4->viewport()) rowAtPress_ = List4->currentIndex().row();
        else if (watched == List6->viewport()) rowAtPress_ = List6->currentIndex().row();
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

void Form1::AddToStatus(const QString& text) { UpdateStatus(text); }

void Form1::OpenInViewer(const QString& name) {
    const QString path = OutputPath(name);
    if (!QFileInfo(path).isFile() || !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        AddToStatus(QStringLiteral("could not show %1 in a picture viewer").arg(path));
}

void Form1::UpdateLists() {
    // The engine's lists only grow: the models add what is new at the end.
    iconModel_->CatchUp();
    thumbnailModel_->CatchUp();
}

void Form1::UpdateStatus(const QString& note) {
    if (pass_.isRunning()) {
        // The state is the pass's: keep the note for the line the pass's
        // reports show, and for its end.
        passNote_ = note;
        OnPassProgress(pass_.progress());
        return;
    }
    // What the window has to say comes first, where a long line isn't cut
    // off; then the pass's own status.
    const auto withNote = [&note](const QString& text) {
        if (note.isEmpty()) return text;
        const QString first = note.left(1).toUpper() + note.mid(1);
        return text.isEmpty() ? first : first + QStringLiteral("; ") + text;
    };
    if (state_.failureCount == 0 || state_.failures.empty()) {
        SetElidedText(Label3, withNote(FromPathBytes(state_.status)));
        return;
    }
    const auto describe = [](const Module1::DecodeFailure& failure) {
        return FromPathBytes(failure.path) + QStringLiteral(": ") + QString::fromLocal8Bit(failure.reason);
    };
    QString text = QStringLiteral("Could not process ") + describe(state_.failures.front());
    const std::size_t more = state_.failureCount - 1;
    if (more == 1) text += QStringLiteral(" (and 1 more failure)");
    else if (more > 1) text += QStringLiteral(" (and %1 more failures)").arg(more);

    // The line is short; the tooltip has every failure that was kept.
    QStringList lines;
    for (const auto& failure : state_.failures) lines.append(describe(failure));
    if (state_.failureCount > state_.failures.size())
        lines.append(QStringLiteral("... and %1 more").arg(state_.failureCount - state_.failures.size()));
    if (!note.isEmpty()) lines.prepend(note);
    SetElidedText(Label3, withNote(text), lines.join(QLatin1Char('\n')));
}

QString Form1::OutputPath(const QString& name) const {
    return JoinPath(FromPathBytes(state_.outputDir.string()), name);
}

bool Form1::ShowPicture(QLabel* preview, const QString& name) {
    QImage image;
    if (!image.load(OutputPath(name))) {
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
    if (!StateReadable()) {
        pendingClick_ = List4;  // shown when the pass lends the state again
        return;
    }
    // An icon that isn't a picture just leaves the preview empty.
    ShowPicture(Image1, iconModel_->Name(row));
}

void Form1::List6Click(int row) {
    if (row < 0 || row >= thumbnailModel_->rowCount()) return;
    if (!StateReadable()) {
        pendingClick_ = List6;
        return;
    }
    // Descriptions pair with thumbnails by position alone. Their bytes are
    // Latin-1 text.
    QString description;
    if (static_cast<std::size_t>(row) < state_.descriptions.size()) {
        const std::string_view text = state_.descriptions[static_cast<std::size_t>(row)];
        description = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    }
    SetElidedText(Label2, ShowPicture(Image2, thumbnailModel_->Name(row)) ? description : kImageError);
}

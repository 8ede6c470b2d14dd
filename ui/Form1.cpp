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
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QSettings>
#include <QUrl>

#include <system_error>

#include "ElidedText.h"
#include "Info.h"
#include "Look.h"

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

QListWidget* MakeList(QWidget* parent, const char* name, QRect geometry) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setGeometry(geometry);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSortingEnabled(false);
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

// The pass runs on this thread and blocks the window; the cursor says so.
class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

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
    MnuOpenOutputFolder = MnuFile->addAction(QStringLiteral("Open Output Folder"));
    MnuOpenOutputFolder->setObjectName(QStringLiteral("MnuOpenOutputFolder"));
    MenuFileExit = MnuFile->addAction(QStringLiteral("Exit"));
    MenuFileExit->setObjectName(QStringLiteral("MenuFileExit"));
    MenuFileExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // "Info" is a command on the menu bar itself, without a menu.
    MnuInfo = menuBar()->addAction(QStringLiteral("Info"));
    MnuInfo->setObjectName(QStringLiteral("MnuInfo"));
    connect(MnuOpenKISSFile, &QAction::triggered, this, &Form1::MnuOpenKISSFileClick);
    connect(MnuOpenOutputFolder, &QAction::triggered, this, &Form1::MnuOpenOutputFolderClick);
    connect(MenuFileExit, &QAction::triggered, this, &Form1::MenuFileExitClick);
    connect(MnuInfo, &QAction::triggered, this, &Form1::MnuInfoClick);

    // The inner area below the menu bar has a fixed size, and so has the
    // window: the layout keeps it at exactly what its parts need.
    auto* inner = new QWidget(this);
    inner->setFixedSize(680, 181);
    setCentralWidget(inner);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Created in this order so that a wide icon slides under the thumbnail
    // list instead of covering it.
    List4 = MakeList(inner, "List4", {8, 16, 105, 121});
    Image1 = MakeLabel(inner, "Image1", {QPoint(120, 16), kEmptyPreview});
    List6 = MakeList(inner, "List6", {176, 16, 145, 121});
    Image2 = MakeLabel(inner, "Image2", {QPoint(328, 16), kEmptyPreview});
    Label2 = MakeLabel(inner, "Label2", {328, 120, 337, 17});
    Label3 = MakeLabel(inner, "Label3", {8, 152, 577, 17});
    QPalette grey = Label3->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    Label3->setPalette(grey);

    // An entry is shown when it becomes the current one (mouse or keys), and
    // again when the user clicks the entry that already is current.
    for (QListWidget* list : {List4, List6}) {
        list->viewport()->installEventFilter(this);
        connect(list, &QListWidget::currentRowChanged, this,
                list == List4 ? &Form1::List4Click : &Form1::List6Click);
        connect(list, &QListWidget::itemClicked, this, [this, list](QListWidgetItem* item) {
            const int row = list->row(item);
            if (row != rowAtPress_) return;  // shown already when it became current
            if (list == List4) List4Click(row);
            else List6Click(row);
        });
        // The window shows a picture at its own size and cuts off what is
        // larger than the preview area; a double-click shows it whole, in
        // the desktop's picture viewer.
        connect(list, &QListWidget::itemDoubleClicked, this,
                [this](QListWidgetItem* item) { OpenInViewer(item->text()); });
    }

    // Recordings dropped on the window are opened like chosen ones.
    setAcceptDrops(true);
}

Form1::~Form1() = default;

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
    Module1::SetSelectedFiles(state_, std::move(files));

    // The next dialog starts where the last recording of this selection
    // came from.
    const QFileInfo last(FromPathBytes(state_.selectedFiles.back()));
    if (last.absoluteDir().exists()) QSettings().setValue(kOpenFolderKey, last.absolutePath());

    // The output folder may be one the program makes on first use, such as
    // a folder in the user's pictures folder. If it can't be made, every
    // write fails and says why on the status line.
    std::error_code ec;
    std::filesystem::create_directories(state_.outputDir, ec);
    {
        const BusyCursor busy;
        Module1::DecodeSelectedFiles(state_);
    }
    UpdateLists();
    UpdateStatus();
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
    // The program ends with its main window; the Info window goes with it.
    if (info_) info_->close();
    QMainWindow::closeEvent(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == List4->viewport()) rowAtPress_ = List4->currentRow();
        else if (watched == List6->viewport()) rowAtPress_ = List6->currentRow();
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
    // The engine's lists only grow: add what is new at the end.
    const auto append = [](QListWidget* list, const Module1::TextList& names) {
        for (auto i = static_cast<std::size_t>(list->count()); i < names.size(); ++i)
            list->addItem(QString::fromLatin1(names[i].data(), static_cast<qsizetype>(names[i].size())));
    };
    append(List4, state_.icons);
    append(List6, state_.thumbnails);
}

void Form1::UpdateStatus(const QString& note) {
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
    if (row < 0 || row >= List4->count()) return;
    // An icon that isn't a picture just leaves the preview empty.
    ShowPicture(Image1, List4->item(row)->text());
}

void Form1::List6Click(int row) {
    if (row < 0 || row >= List6->count()) return;
    // Descriptions pair with thumbnails by position alone. Their bytes are
    // Latin-1 text.
    QString description;
    if (static_cast<std::size_t>(row) < state_.descriptions.size()) {
        const std::string_view text = state_.descriptions[static_cast<std::size_t>(row)];
        description = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    }
    SetElidedText(Label2, ShowPicture(Image2, List6->item(row)->text()) ? description : kImageError);
}

/*
 * Shows one merge of recordings from start to end, and draws the grid that colours a picture's
 * chunks by the recording that gave them. The constructor builds the status line, the embedded
 * gallery, the chunk-source panel and the report, and subscribes to the session's reports. Start
 * hands the paths to the session and keeps the merge id it returns; OnReported keeps only reports
 * with that id, sending running ones to OnProgress and, at the end, storing the result, adopting
 * the merge's order of recordings and calling OnFinished. OnFinished builds the per-thumbnail
 * chunk maps shared with the gallery, writes the report and status, and chooses a first picture,
 * which reaches ShowSources through the gallery's current-index signal.
 */
#include "MergeWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QTimeZone>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "DecodingSession.h"
#include "DesktopFolder.h"
#include "FilePaths.h"
#include "GalleryModel.h"
#include "GalleryWindow.h"
#include "LargeView.h"
#include "Merge.h"
#include "Wording.h"
#include "Module1.h"
#include "WindowRole.h"

namespace merge = Module1::merge;

namespace {

QString FromBytes(const std::string& text) { return QString::fromUtf8(text); }

// "1–5, 7, 9–12" for chunk numbers, and "12 chunks": the engine's wording.
QString Ranges(const std::vector<int>& numbers) { return FromBytes(Module1::ChunkRangesText(numbers)); }

QString Chunks(std::size_t count) { return FromBytes(Module1::ChunkCountText(count)); }

// File names, or whole paths for names that two recordings share.
QStringList NamesOf(const QStringList& recordings) {
    // Duplicate names are counted across all recordings, so each of the recordings that share a
    // name shows its full path. For example, {"/a/x.kss", "/b/x.kss", "/c/y.kss"} gives
    // {"/a/x.kss", "/b/x.kss", "y.kss"}. A path with an empty file name also shows in full.
    QStringList names;
    for (const QString& path : recordings) names << QFileInfo(path).fileName();
    QStringList result;
    for (qsizetype i = 0; i < recordings.size(); ++i)
        result << (names.count(names[i]) > 1 || names[i].isEmpty() ? QDir::toNativeSeparators(recordings[i]) : names[i]);
    return result;
}

// What a recording that gave a picture no chunk gave: "none", and for one
// that gave nothing at all or is no KISS stream, why (RecordingVerdict).
QString NothingFrom(const merge::MergeResult& result, std::size_t recording, const QString& name) {
    // The verdict is added only when the index is within recordingFacts and that recording was
    // read. An empty verdict leaves plain "none", as in "station-b.kss: none" for a station that
    // merely gave this picture nothing.
    QString text = QStringLiteral("none");
    if (recording < result.recordingFacts.size() && result.recordingFacts[recording].read)
        if (const std::string verdict = Module1::RecordingVerdict(result.recordingFacts[recording], name.toStdString());
            !verdict.empty())
            text += QStringLiteral("; ") + FromBytes(verdict);
    return text;
}

// Searches by name through the thumbnails only, so an icon's name yields nullptr. ShowSources
// relies on that to describe icons. The pointer points into `result` and lives as long as it does.
const merge::MergedThumbnail* FindThumbnail(const merge::MergeResult& result, const QString& name) {
    for (const auto& t : result.thumbnails)
        if (FromBytes(t.name) == name) return &t;
    return nullptr;
}

}  // namespace

// --- SourceGrid ---

SourceGrid::SourceGrid(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// updateGeometry makes the layout ask heightForWidth again, since a new map can have a different
// number of rows; update repaints the cells.
void SourceGrid::SetMap(const QList<int>& map) {
    map_ = map;
    updateGeometry();
    update();
}

// The height depends only on the chunk count: rows = ceil(count / 10), with at least one row. For
// example, 13 chunks give 2 rows, 40 px high, and an empty map gives 20 px.
int SourceGrid::heightForWidth(int) const {
    const int rows = (static_cast<int>(map_.size()) + kColumns - 1) / kColumns;
    return std::max(1, rows) * kCellHeight;
}

QSize SourceGrid::sizeHint() const { return {kColumns * 28, heightForWidth(kColumns * 28)}; }

// Map index `count - chunk` holds chunk `chunk`, so the highest number sits at the top left.
// Column edges come from width * column / 10, which spreads rounding over the cells and ends the
// last one at the widget's right edge. For example, with 13 chunks at width 280, chunk 3 has
// position 10, which is column 0, row 1: the rectangle {0, 20, 28, 20}.
QRect SourceGrid::CellRect(int chunk) const {
    const int count = static_cast<int>(map_.size());
    if (chunk < 1 || chunk > count) return {};
    const int position = count - chunk;  // the highest number first
    const int column = position % kColumns;
    const int row = position / kColumns;
    const int left = width() * column / kColumns;
    const int right = width() * (column + 1) / kColumns;
    return {left, row * kCellHeight, right - left, kCellHeight};
}

// Cells are painted from the highest chunk down, matching CellRect's placement. Shrinking each
// rectangle by one pixel on the right and bottom leaves a line between neighbouring cells.
void SourceGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const int count = static_cast<int>(map_.size());
    for (int chunk = count; chunk >= 1; --chunk) {
        const QRect cell = CellRect(chunk).adjusted(0, 0, -1, -1);
        const QColor colour = ChunkSources::Colour(map_[count - chunk]);
        painter.fillRect(cell, colour);
        // Numbers in black on light colours, in white on dark ones.
        painter.setPen(colour.lightness() > 150 ? Qt::black : Qt::white);
        painter.drawText(cell, Qt::AlignCenter, QString::number(chunk));
    }
}

// --- MergeWindow ---

MergeWindow::MergeWindow(DecodingSession& session, const QStringList& recordings, const QString& folder,
                         QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session), recordings_(recordings), names_(NamesOf(recordings)),
      folder_(folder) {
    setObjectName(QStringLiteral("MergeWindow"));
    ReadAsFrame(this);
    // Closing deletes the window, so closeEvent's Stop runs first and then the destructor. The
    // destructor skips a second stopMerge because stopRequested_ is already set.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Merge into %1").arg(QFileInfo(folder).fileName()));
    setAccessibleName(QStringLiteral("Merge of recordings"));
    resize(1120, 780);

    // The session reports every command it runs; OnReported drops everything that is not this
    // window's merge.
    connect(&session_, &DecodingSession::reported, this, &MergeWindow::OnReported);

    // The top line: what the merge is doing, how far it is, and Stop.
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("MergeStatus"));
    // The labels whose text changes are read by it; what they are for is
    // their description.
    status_->setAccessibleDescription(QStringLiteral("Merge status"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("MergeProgress"));
    progress_->setAccessibleName(QStringLiteral("Merge progress"));
    // The range is 0 to 1000, so OnProgress can give reading 0 to 900 and writing 900 to 1000.
    progress_->setRange(0, 1000);
    progress_->setFixedWidth(220);
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName(QStringLiteral("MergeStop"));
    stop_->setAccessibleName(QStringLiteral("Stop the merge"));
    // The button is disabled after its first click, so Escape, which clicks only while the button
    // is enabled, asks only once. "Stopping..." stays until OnFinished replaces it, because
    // OnProgress ignores reports once a stop has been requested.
    connect(stop_, &QPushButton::clicked, this, [this] {
        Stop();
        stop_->setEnabled(false);
        status_->setText(QStringLiteral("Stopping..."));
    });
    // Escape stops a running merge, as Stop does; the window stays.
    auto* stopKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(stopKey, &QShortcut::activated, stop_, [this] {
        if (stop_->isEnabled()) stop_->click();
    });
    auto* top = new QHBoxLayout;
    top->addWidget(status_, 1);
    top->addWidget(progress_);
    top->addWidget(stop_);

    // The pictures, as the gallery shows them.
    gallery_ = new GalleryWindow(this);
    // Clearing the window flags embeds the gallery in this window's layout instead of giving it a
    // top-level window of its own.
    gallery_->setWindowFlags(Qt::Widget);
    gallery_->setAccessibleName(QStringLiteral("Merged pictures"));

    // Beside them: which recording gave which chunks of the chosen picture.
    auto* sourcesBox = new QGroupBox(QStringLiteral("Chunk sources"), this);
    sourcesBox->setObjectName(QStringLiteral("MergeSourcesBox"));
    sourcesBox->setAccessibleName(QStringLiteral("Chunk sources of the chosen picture"));
    sourceName_ = new QLabel(sourcesBox);
    sourceName_->setObjectName(QStringLiteral("MergeSourceName"));
    sourceName_->setAccessibleDescription(QStringLiteral("Picture"));
    sourceName_->setTextFormat(Qt::PlainText);
    QFont bold = sourceName_->font();
    bold.setBold(true);
    sourceName_->setFont(bold);
    sourceSummary_ = new QLabel(sourcesBox);
    sourceSummary_->setObjectName(QStringLiteral("MergeSourceSummary"));
    sourceSummary_->setAccessibleDescription(QStringLiteral("Chunks of the picture"));
    sourceSummary_->setTextFormat(Qt::PlainText);
    sourceSummary_->setWordWrap(true);
    sourceSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // No parent is given here; setWidget below reparents the grid into the scroll area.
    grid_ = new SourceGrid;
    grid_->setObjectName(QStringLiteral("MergeChunkSources"));
    grid_->setAccessibleName(QStringLiteral("Chunk map by source"));
    gridScroll_ = new QScrollArea(sourcesBox);
    auto* gridScroll = gridScroll_;
    gridScroll->setObjectName(QStringLiteral("MergeChunkSourcesScroll"));
    gridScroll->setAccessibleName(QStringLiteral("Chunk map area"));
    gridScroll->setWidget(grid_);
    // A resizable widget takes the viewport's width, so the grid's ten columns share the whole
    // width of the panel.
    gridScroll->setWidgetResizable(true);
    gridScroll->setFrameShape(QFrame::NoFrame);
    legend_ = new QLabel(sourcesBox);
    legend_->setObjectName(QStringLiteral("MergeSourceLegend"));
    legend_->setAccessibleName(QStringLiteral("Legend: recordings and their colours"));
    // Rich text carries the coloured squares of ShowSources; the recording names are HTML-escaped
    // there.
    legend_->setTextFormat(Qt::RichText);
    auto* sourcesLayout = new QVBoxLayout(sourcesBox);
    sourcesLayout->addWidget(sourceName_);
    sourcesLayout->addWidget(sourceSummary_);
    // The grid as tall as its rows, the legend right below it.
    gridScroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    sourcesLayout->addWidget(gridScroll);
    sourcesLayout->addWidget(legend_);
    sourcesLayout->addStretch(1);
    sourcesBox->setMinimumWidth(300);

    auto* pictures = new QSplitter(Qt::Horizontal, this);
    pictures->setObjectName(QStringLiteral("MergePicturesSplitter"));
    pictures->setAccessibleName(QStringLiteral("Pictures and chunk sources"));
    pictures->addWidget(gallery_);
    pictures->addWidget(sourcesBox);
    pictures->setStretchFactor(0, 1);
    pictures->setSizes({780, 320});

    // Below: the report, to read and to copy.
    auto* reportBox = new QGroupBox(QStringLiteral("Report"), this);
    reportBox->setObjectName(QStringLiteral("MergeReportBox"));
    reportBox->setAccessibleName(QStringLiteral("Merge report"));
    report_ = new QPlainTextEdit(reportBox);
    report_->setObjectName(QStringLiteral("MergeReport"));
    report_->setAccessibleName(QStringLiteral("Merge report text"));
    report_->setReadOnly(true);
    report_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // A fixed font without wrapping keeps the report's columns aligned and its long lines whole.
    report_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    copy_ = new QPushButton(QStringLiteral("Copy Report"), reportBox);
    copy_->setObjectName(QStringLiteral("MergeCopyReport"));
    copy_->setAccessibleName(QStringLiteral("Copy the report"));
    copy_->setEnabled(false);
    connect(copy_, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(ReportText()); });
    openFolder_ = new QPushButton(QStringLiteral("Open Folder"), reportBox);
    openFolder_->setObjectName(QStringLiteral("MergeOpenFolder"));
    openFolder_->setAccessibleName(QStringLiteral("Open the merge folder"));
    connect(openFolder_, &QPushButton::clicked, this,
            [this] {
                // ShowFolder returns an empty string on success and otherwise a message, which
                // replaces the status line.
                if (const QString failed = ShowFolder(folder_); !failed.isEmpty()) status_->setText(failed);
            });
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(copy_);
    buttons->addWidget(openFolder_);
    buttons->addStretch(1);
    auto* reportLayout = new QHBoxLayout(reportBox);
    reportLayout->addWidget(report_, 1);
    reportLayout->addLayout(buttons);

    auto* body = new QSplitter(Qt::Vertical, this);
    body->setObjectName(QStringLiteral("MergeBodySplitter"));
    body->setAccessibleName(QStringLiteral("Pictures and report"));
    body->addWidget(pictures);
    body->addWidget(reportBox);
    body->setStretchFactor(0, 1);
    body->setSizes({560, 200});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top);
    layout->addWidget(body, 1);

    // Every change of the gallery's current picture, by the user or by OnFinished, refreshes the
    // chunk-source panel. An invalid index leaves the last shown picture in place.
    connect(gallery_->View()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) ShowSources(current.data().toString());
            });

    status_->setText(QStringLiteral("Merging %1 into %2")
                         .arg(names_.join(QStringLiteral(", ")), QDir::toNativeSeparators(folder_)));
    // An empty name puts the panel in its "(no picture chosen)" state: an empty grid and a legend
    // of names without counts.
    ShowSources(QString());
}

// A merge that was already asked to stop is not stopped a second time.
MergeWindow::~MergeWindow() {
    // A merge still under way ends with its window.
    if (running_ && !stopRequested_) session_.stopMerge(mergeId_);
}

void MergeWindow::Start() {
    // A window whose merge the session has already accepted ignores further calls to Start.
    if (mergeId_ != 0) return;
    // Paths go to the engine as the file system's bytes.
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(recordings_.size()));
    for (const QString& path : recordings_) paths.push_back(PathBytes(path));
    running_ = true;
    mergeId_ = session_.mergeRecordings(std::move(paths), std::filesystem::path(PathBytes(folder_)));
}

// The flag is set even when nothing runs. It also makes OnProgress ignore later reports and makes
// OnFinished mark the result as stopped.
void MergeWindow::Stop() {
    stopRequested_ = true;
    if (running_) session_.stopMerge(mergeId_);
}

void MergeWindow::OnReported(const RunReport& report) {
    // running_ turns false at the first final report, so any report that arrives after the end is
    // dropped.
    if (!report.merge || report.merge->id != mergeId_ || !running_) return;
    const MergeProgress& merge = *report.merge;
    if (merge.running) {
        OnProgress(merge.stage, merge.done, merge.total);
        return;
    }
    running_ = false;
    // A merge counts as stopped if this window asked for it or if the session says it stopped.
    stopRequested_ = stopRequested_ || merge.stopped;
    result_ = merge.result;
    // The merge's own order: the legend's colours and the report follow it.
    recordings_.clear();
    for (const std::string& path : result_->recordings) recordings_ << PathText(path);
    names_ = NamesOf(recordings_);
    OnFinished();
}

QString MergeWindow::ReportText() const { return report_->toPlainText(); }

void MergeWindow::closeEvent(QCloseEvent* event) {
    // Closing ends the merge: the session stops it at once (a read that
    // waits for a pipe nobody writes included), nothing more is written.
    Stop();
    // A large view opened from the gallery is closed together with this window.
    if (auto* large = gallery_->LargeIfOpen()) large->close();
    QWidget::closeEvent(event);
}

void MergeWindow::OnProgress(int stage, quint64 done, quint64 total) {
    if (stopRequested_) return;
    // A total of 0 counts as finished. For example, reading 45 of 100 MB gives part 0.45 and a bar
    // value of 405; writing 3 of 9 thumbnails gives 900 + 33 = 933.
    const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    // Reading takes most of the time; writing is the last tenth.
    progress_->setValue(static_cast<int>(stage == 0 ? part * 900 : 900 + part * 100));
    if (stage == 0)
        status_->setText(QStringLiteral("Reading %1 recordings: %2 of %3 MB")
                             .arg(recordings_.size())
                             .arg(static_cast<double>(done) / 1e6, 0, 'f', 1)
                             .arg(static_cast<double>(total) / 1e6, 0, 'f', 1));
    else
        status_->setText(QStringLiteral("Writing thumbnails: %1 of %2").arg(done).arg(total));
}

// Icons come first, then thumbnails, and each kind numbers its pictures from 0. A description is
// attached to the thumbnail whose index it names; one whose index lies beyond the thumbnails is
// dropped.
RunReport MergeWindow::ReportOf(const merge::MergeResult& result, const QString& folder) {
    RunReport report;
    const QDir dir(folder);
    for (std::size_t i = 0; i < result.icons.size(); ++i) {
        PictureReport picture;
        picture.kind = PictureReport::Kind::Icon;
        picture.index = i;
        picture.name = FromBytes(result.icons[i]);
        picture.path = dir.filePath(picture.name);
        picture.time = Module1::kNoTime;
        // Icons beyond the end of iconsMissingBytes keep the default missingBytes.
        if (i < result.iconsMissingBytes.size()) picture.missingBytes = result.iconsMissingBytes[i];
        report.pictures.push_back(std::move(picture));
    }
    std::vector<std::size_t> indexOf(result.thumbnails.size());
    for (std::size_t i = 0; i < result.thumbnails.size(); ++i) {
        const auto& t = result.thumbnails[i];
        PictureReport picture;
        picture.kind = PictureReport::Kind::Thumbnail;
        picture.index = indexOf[i] = i;
        picture.name = FromBytes(t.name);
        picture.path = dir.filePath(picture.name);
        picture.time = Module1::kNoTime;
        picture.missing = t.Missing();
        picture.written = t.written;
        report.pictures.push_back(std::move(picture));
    }
    for (const auto& [thumbnail, text] : result.descriptions)
        if (thumbnail < indexOf.size())
            report.descriptions.push_back({indexOf[thumbnail], QByteArray::fromStdString(text)});
    return report;
}

QString MergeWindow::SuggestedFolder(const QString& outputFolder) {
    // The name uses UTC time with a trailing "Z". When the folder exists, suffixes -2, -3 and so
    // on are tried until a free name appears. Nothing is created here.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QDir dir(outputFolder);
    QString path = dir.filePath(QStringLiteral("merge-%1Z").arg(stamp));
    for (int n = 2; QFileInfo::exists(path); ++n) path = dir.filePath(QStringLiteral("merge-%1Z-%2").arg(stamp).arg(n));
    return path;
}

void MergeWindow::OnFinished() {
    // This is reached only from OnReported, after result_ has been set.
    const merge::MergeResult& result = *result_;
    progress_->hide();
    stop_->hide();

    // Which recording gave each chunk, file order, for the tiles, the large
    // view and the grid.
    sources_ = std::make_shared<ChunkSources>();
    sources_->recordings = names_;
    // Each map is in file order: chunk numbers from highest down to 1, with `source` indexed by
    // chunk number. Chunks beyond its size, or with kNoSource, become -1. For example, with
    // highest 12 and chunk 6 unreceived, entry 12 − 6 = 6 holds -1, which is the entry SourceGrid
    // reads for chunk 6.
    for (const auto& t : result.thumbnails) {
        QList<int> map;
        for (int n = t.highest; n >= 1; --n) {
            const std::uint16_t source = n < static_cast<int>(t.source.size()) ? t.source[static_cast<std::size_t>(n)]
                                                                                : merge::kNoSource;
            map << (source == merge::kNoSource ? -1 : static_cast<int>(source));
        }
        sources_->maps.insert(FromBytes(t.name), map);
    }
    // The gallery gets the maps, keyed by the thumbnail names ShowSources looks up, before it gets
    // the pictures.
    gallery_->SetChunkSources(sources_);
    gallery_->Apply(ReportOf(result, folder_));

    std::vector<std::string> names;
    for (const QString& name : names_) names.push_back(name.toStdString());
    // The engine's summary comes first, then each recording's shown name and absolute path, and a
    // stopped merge's notice goes in front of both. This is the text the tests compare with
    // kss-decode's output.
    QString text = FromBytes(merge::SummaryText(result, QDir::toNativeSeparators(folder_).toStdString(),
                                                merge::FailureLines(result), names));
    text += QStringLiteral("Recordings (%1):\n").arg(recordings_.size());
    for (qsizetype i = 0; i < recordings_.size(); ++i)
        text += QStringLiteral("  %1  %2\n").arg(names_[i], QDir::toNativeSeparators(QFileInfo(recordings_[i]).absoluteFilePath()));
    if (stopRequested_) text = QStringLiteral("Stopped before the end: what it had written so far.\n") + text;
    report_->setPlainText(text);
    copy_->setEnabled(true);

    // `complete` counts only written thumbnails, so `written - complete` (the incomplete count)
    // cannot underflow. `startMissing` counts thumbnails whether or not they were written.
    std::size_t written = 0, complete = 0, startMissing = 0;
    for (const auto& t : result.thumbnails) {
        written += t.written;
        complete += t.written && t.Complete();
        startMissing += t.startMissing;
    }
    QString status = stopRequested_ ? QStringLiteral("Stopped. ") : QString();
    // A merge whose every write failed says so before anything else.
    if (result.filesWritten == 0)
        status += QStringLiteral("Nothing was written into %1. ").arg(QDir::toNativeSeparators(folder_));
    status += QStringLiteral("%1 thumbnails in %2: %3 complete, %4 incomplete")
                  .arg(written)
                  .arg(QDir::toNativeSeparators(folder_))
                  .arg(complete)
                  .arg(written - complete);
    if (startMissing > 0) status += QStringLiteral(", %1 with the start missing").arg(startMissing);
    status += QStringLiteral("; %1 icons").arg(result.icons.size());
    if (result.failureCount > 0) status += QStringLiteral("; %1 failures (see the report)").arg(result.failureCount);
    status_->setText(status);

    // The picture worth a look first: one still incomplete, else the first.
    GalleryModel* model = gallery_->Model();
    // The first incomplete row is chosen, else row 0; an empty gallery leaves no selection.
    // setCurrentIndex fires currentChanged, which fills the source panel. `finished` is emitted
    // only after the window is filled.
    int row = model->rowCount() > 0 ? 0 : -1;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r).data(GalleryModel::IsIncompleteRole).toBool()) {
            row = r;
            break;
        }
    if (row >= 0) gallery_->View()->setCurrentIndex(model->index(row));
    emit finished();
}

void MergeWindow::ShowSources(const QString& name) {
    shownName_ = name;
    // Before the merge ends, and for icon names, there is no thumbnail, so the grid gets an empty
    // map.
    const merge::MergedThumbnail* t = Done() ? FindThumbnail(*result_, name) : nullptr;
    const QList<int> map = t && sources_ ? sources_->MapOf(name) : QList<int>();
    grid_->SetMap(map);
    // As tall as the grid's rows (its height does not depend on its width).
    gridScroll_->setMaximumHeight(grid_->heightForWidth(0) + 2 * gridScroll_->frameWidth());

    QString summary;
    if (name.isEmpty()) {
        sourceName_->setText(QStringLiteral("(no picture chosen)"));
    } else {
        sourceName_->setText(name);
        if (!t) {
            summary = QStringLiteral("An icon: icons are kept once per distinct content.");
        } else {
            const std::vector<int> missing = t->Missing();
            summary = Chunks(static_cast<std::size_t>(t->highest));
            // Cases are checked in order: a start nobody received, then a failed write, then
            // missing ranges, and "complete" only when nothing is missing and the start was
            // received. For thumb_4B560109.jpg this gives "12 chunks; missing: 6".
            if (t->startMissing)
                summary += QStringLiteral("; its first chunk nobody received: not written");
            else if (!t->written)
                summary += QStringLiteral("; the file could not be written");
            if (!missing.empty())
                summary += QStringLiteral("; missing: %1").arg(Ranges(missing));
            else if (!t->startMissing)
                summary += QStringLiteral("; complete");
        }
    }
    sourceSummary_->setText(summary);

    // The legend names every recording with its colour, and what it gave.
    QStringList rows;
    QStringList words;
    const auto square = [](const QColor& colour) {
        return QStringLiteral("<span style=\"color:%1; font-size:large\">&#9632;</span>&nbsp;").arg(colour.name());
    };
    // Rows are HTML with a coloured square for the label; words are the same text in plain form
    // for screen readers. For the incomplete sample thumbnail the words read "station-a.kss: 11
    // chunks (1–5, 7–12); station-b.kss: none; missing: 6".
    for (qsizetype k = 0; k < names_.size(); ++k) {
        QString gave;
        if (t) {
            const std::vector<int> chunks = t->ChunksFrom(static_cast<std::size_t>(k));
            gave = chunks.empty() ? NothingFrom(*result_, static_cast<std::size_t>(k), names_[k])
                                  : Chunks(chunks.size()) + QStringLiteral(" (%1)").arg(Ranges(chunks));
        }
        rows << square(ChunkSources::Colour(static_cast<int>(k))) + names_[k].toHtmlEscaped() +
                    (gave.isEmpty() ? QString() : QStringLiteral(": ") + gave);
        words << names_[k] + (gave.isEmpty() ? QString() : QStringLiteral(": ") + gave);
    }
    // The missing row appears only for a thumbnail that lacks chunks.
    if (t && !t->Missing().empty()) {
        rows << square(ChunkSources::MissingColour()) + QStringLiteral("missing: ") + Ranges(t->Missing());
        words << QStringLiteral("missing: ") + Ranges(t->Missing());
    }
    legend_->setText(rows.join(QStringLiteral("<br>")));
    legend_->setAccessibleDescription(words.join(QStringLiteral("; ")));
    // With no picture chosen, the grid has no description.
    grid_->setAccessibleDescription(name.isEmpty() ? QString() : name + QStringLiteral(": ") + words.join(QStringLiteral("; ")));
}

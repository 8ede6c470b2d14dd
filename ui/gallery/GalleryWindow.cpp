#include "GalleryWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSettings>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "GalleryModel.h"
#include "LargeView.h"
#include "PictureNotifier.h"
#include "TileDelegate.h"
#include "TileImages.h"
#include "WindowRole.h"
#include "Wording.h"

namespace {
const QString kGeometryKey = QStringLiteral("Gallery/Geometry");
const QString kEdgeKey = QStringLiteral("Gallery/TileSize");
const QString kNewestFirstKey = QStringLiteral("Gallery/NewestFirst");
constexpr int kDefaultEdge = 136;

// The tiles. QListView tells a screen reader that the focus moved to its
// new current tile whenever that changes, even while the keyboard is in
// another window: the large view moves the gallery's current tile as it
// pages, and the reader would leave the picture for a tile behind it. The
// tiles say so only while they have the focus.
class TileView : public QListView {
public:
    using QListView::QListView;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
        if (hasFocus()) QListView::currentChanged(current, previous);
        else QAbstractItemView::currentChanged(current, previous);
    }
};

}  // namespace

GalleryWindow::GalleryWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("GalleryWindow"));
    ReadAsFrame(this);
    setWindowTitle(QStringLiteral("Pictures"));
    setAccessibleName(QStringLiteral("Pictures"));

    model_ = new GalleryModel(this);
    loader_ = new TileLoader(this);
    underWay_ = new UnderWayRenderer(this);
    delegate_ = new TileDelegate(loader_, underWay_, this);
    notifier_ = new PictureNotifier(model_, this);

    filter_ = new QComboBox(this);
    filter_->setObjectName(QStringLiteral("GalleryFilter"));
    filter_->setAccessibleName(QStringLiteral("Show"));
    filter_->addItems({QStringLiteral("All pictures"), QStringLiteral("Thumbnails"), QStringLiteral("Icons"),
                       QStringLiteral("Incomplete thumbnails")});
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("GallerySearch"));
    search_->setAccessibleName(QStringLiteral("Search names and descriptions"));
    search_->setPlaceholderText(QStringLiteral("Search names and descriptions"));
    search_->setClearButtonEnabled(true);
    // The clear button is a tool button of the field's own making.
    for (QToolButton* clear : search_->findChildren<QToolButton*>()) {
        clear->setAccessibleName(QStringLiteral("Clear the search"));
        clear->setToolTip(QStringLiteral("Clear the search"));
    }
    order_ = new QComboBox(this);
    order_->setObjectName(QStringLiteral("GalleryOrder"));
    order_->setAccessibleName(QStringLiteral("Order"));
    order_->addItems({QStringLiteral("Newest first"), QStringLiteral("Oldest first")});
    asWritten_ = new QCheckBox(QStringLiteral("Incomplete as written"), this);
    asWritten_->setObjectName(QStringLiteral("GalleryAsWritten"));
    asWritten_->setAccessibleName(QStringLiteral("Show incomplete thumbnails as written"));
    asWritten_->setToolTip(QStringLiteral(
        "Off: an incomplete thumbnail shows the rows before its first missing chunk, the rest marked as "
        "missing. On: the file as it was written, stale bytes and all."));
    size_ = new QSlider(Qt::Horizontal, this);
    size_->setObjectName(QStringLiteral("GalleryTileSize"));
    size_->setAccessibleName(QStringLiteral("Tile size"));
    size_->setRange(64, 320);
    size_->setSingleStep(16);
    size_->setPageStep(32);
    size_->setFixedWidth(120);
    auto* sizeLabel = new QLabel(QStringLiteral("Size"), this);
    sizeLabel->setBuddy(size_);

    view_ = new TileView(this);
    view_->setObjectName(QStringLiteral("GalleryView"));
    view_->setAccessibleName(QStringLiteral("Pictures"));
    view_->setViewMode(QListView::IconMode);
    view_->setMovement(QListView::Static);
    view_->setResizeMode(QListView::Adjust);
    view_->setUniformItemSizes(true);
    view_->setLayoutMode(QListView::Batched);
    view_->setBatchSize(4096);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setWrapping(true);
    view_->setSpacing(0);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setItemDelegate(delegate_);
    view_->setModel(model_);
    view_->installEventFilter(this);

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("GalleryCount"));
    // Read by its text, which changes with every report; what it is for is
    // its description.
    count_->setAccessibleDescription(QStringLiteral("Pictures shown"));
    count_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // "N new above (Home)": pictures held back while the user looks further
    // down; a click brings them in.
    newAbove_ = new QPushButton(this);
    newAbove_->setObjectName(QStringLiteral("GalleryNewAbove"));
    newAbove_->setAccessibleName(QStringLiteral("Show the new pictures"));
    newAbove_->setToolTip(QStringLiteral("Go to the top, where the new pictures join"));
    newAbove_->setFlat(true);
    QFont bold = newAbove_->font();
    bold.setBold(true);
    newAbove_->setFont(bold);
    newAbove_->setCursor(Qt::PointingHandCursor);
    newAbove_->hide();

    auto* bar = new QHBoxLayout;
    bar->addWidget(filter_);
    bar->addWidget(search_, 1);
    bar->addWidget(order_);
    bar->addWidget(asWritten_);
    bar->addWidget(sizeLabel);
    bar->addWidget(size_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(bar);
    layout->addWidget(view_, 1);
    auto* footer = new QHBoxLayout;
    footer->setSpacing(2);
    footer->addWidget(count_);
    footer->addWidget(newAbove_);
    footer->addStretch(1);
    layout->addLayout(footer);

    // Escape and Ctrl+W close it, as they close the program's other
    // windows; only while it is a window of its own (see showEvent).
    for (QShortcut* close : AddCloseKeys(this, QStringLiteral("GalleryCloseKey"))) close->setEnabled(false);

    QSettings settings;
    const int edge = settings.value(kEdgeKey, kDefaultEdge).toInt();
    size_->setValue(edge);
    SetEdge(size_->value());
    const bool newestFirst = settings.value(kNewestFirstKey, true).toBool();
    order_->setCurrentIndex(newestFirst ? 0 : 1);
    model_->SetNewestFirst(newestFirst);

    connect(filter_, &QComboBox::currentIndexChanged, this, [this](int which) {
        model_->SetFilter(static_cast<GalleryModel::Filter>(which));
        UpdateCount();
    });
    searchDelay_.setSingleShot(true);
    searchDelay_.setInterval(150);
    connect(search_, &QLineEdit::textChanged, this, [this] { searchDelay_.start(); });
    connect(&searchDelay_, &QTimer::timeout, this, [this] {
        model_->SetSearch(search_->text());
        UpdateCount();
    });
    connect(order_, &QComboBox::currentIndexChanged, this, [this](int which) {
        model_->SetNewestFirst(which == 0);
        QSettings().setValue(kNewestFirstKey, which == 0);
        view_->scrollToTop();
    });
    connect(asWritten_, &QCheckBox::toggled, this, [this](bool on) {
        delegate_->SetShowAsWritten(on);
        if (large_) large_->SetShowAsWritten(on);
        view_->viewport()->update();
    });
    connect(size_, &QSlider::valueChanged, this, [this](int value) {
        SetEdge(value);
        QSettings().setValue(kEdgeKey, value);
    });
    connect(view_, &QListView::activated, this, [this](const QModelIndex& index) { OpenRow(index.row()); });
    connect(view_, &QListView::doubleClicked, this, [this](const QModelIndex& index) { OpenRow(index.row()); });

    // Tiles that arrived, and the thumbnail under way redrawn, are painted.
    connect(loader_, &TileLoader::loaded, view_->viewport(), qOverload<>(&QWidget::update));
    // A file written again is loaded afresh, in its tile and the large view.
    connect(model_, &GalleryModel::pictureRewritten, loader_, &TileLoader::Forget);
    connect(loader_, &TileLoader::loaded, this, [this] {
        drawn_ = false;
        settled_.invalidate();
    });
    view_->viewport()->installEventFilter(this);
    pace_.setInterval(40);
    connect(&pace_, &QTimer::timeout, this, &GalleryWindow::JoinPaced);
    connect(underWay_, &UnderWayRenderer::changed, this, [this] {
        const int entry = model_->UnderWayEntry();
        const int row = entry >= 0 ? model_->RowOfEntry(entry) : -1;
        if (row >= 0) view_->update(model_->index(row));
    });

    // What the user looks at stays where it is when rows are inserted above it.
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { RememberAnchor(); });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { UpdateCount(); });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { UpdateCount(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        anchor_ = QPersistentModelIndex();
        anchorPending_ = false;
        UpdateCount();
    });
    connect(view_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { RestoreAnchor(); });
    anchorTimer_.setInterval(15);
    connect(&anchorTimer_, &QTimer::timeout, this, [this] { RestoreAnchor(); });
    connect(view_->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        // The user scrolls: the tiles are where the user puts them.
        anchorPending_ = false;
        anchorTimer_.stop();
    });
    // Scrolled to the very top: the held pictures come in. Not from inside
    // the scroll bar's signal, which the view may send while it lays its
    // tiles out, but right after, if the view is still at the top.
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value != 0 || releasing_ || (!model_->HasHeld() && model_->NewCount() == 0)) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (view_->verticalScrollBar()->value() == 0) ShowNewPictures();
            },
            Qt::QueuedConnection);
    });
    connect(newAbove_, &QPushButton::clicked, this, [this] {
        ShowNewPictures();
        view_->setFocus();
    });
    UpdateCount();
}

GalleryWindow::~GalleryWindow() = default;

LargeView* GalleryWindow::LargeIfOpen() const { return large_; }

void GalleryWindow::SetEdge(int edge) {
    delegate_->SetEdge(edge);
    view_->setGridSize(delegate_->TileSize());
    view_->viewport()->update();
}

LargeView* GalleryWindow::Large() {
    if (!large_) {
        large_ = new LargeView(model_, underWay_, this);
        large_->SetShowAsWritten(asWritten_->isChecked());
        large_->SetChunkSources(sources_);
        // The gallery's current tile follows the large view's paging, so
        // that closing it comes back to the picture last seen.
        connect(large_, &LargeView::rowShown, this, [this](int row) {
            const QModelIndex index = model_->index(row, 0);
            if (!index.isValid()) return;
            view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
            view_->scrollTo(index);
        });
    }
    return large_;
}

void GalleryWindow::SetChunkSources(std::shared_ptr<const ChunkSources> sources) {
    sources_ = std::move(sources);
    delegate_->SetChunkSources(sources_);
    if (large_) large_->SetChunkSources(sources_);
    view_->viewport()->update();
}

void GalleryWindow::OpenRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    LargeView* large = Large();
    large->ShowRow(row);
    large->show();
    large->raise();
    large->activateWindow();
    large->TakeFocus();
}

// At the top of a newest-first list the user watches the newest arrive
// (the thumbnail under way among them), whichever tile is chosen: a new one
// pushes the rest along, the chosen tile with its picture. Below the top,
// nothing may move.
bool GalleryWindow::AtTop() const { return view_->verticalScrollBar()->value() == 0; }

void GalleryWindow::ShowNewPictures() {
    releasing_ = true;
    if (pacing_ || model_->HasHeld()) {
        joined_.start();
        settled_.invalidate();
        drawn_ = false;
    }
    pacing_ = false;
    pace_.stop();
    model_->ReleaseHeld();
    anchorPending_ = false;
    anchorTimer_.stop();
    view_->scrollToTop();
    releasing_ = false;
    UpdateCount();
}

// A fast pass lists hundreds of pictures in every report, 20 reports a
// second. Were they all to join the top at once, the tiles in view would be
// replaced before their pictures are loaded and drawn, and the top of the
// gallery would stay grey until the pass ends. So the tiles in view stay
// until they have been drawn with their pictures and seen for kSeenMs, or
// at most kMaxWaitMs; the pictures that came meanwhile then join at once,
// the newest at the top.
bool GalleryWindow::TopShown() {
    if (!joined_.isValid() || joined_.elapsed() >= kMaxWaitMs) return true;
    if (!drawn_ || loader_->Pending() > 0) {
        settled_.invalidate();
        return false;
    }
    if (!settled_.isValid()) settled_.start();
    return settled_.elapsed() >= kSeenMs;
}

void GalleryWindow::JoinPaced() {
    if (!pacing_) {
        pace_.stop();
        return;
    }
    if (!AtTop() || !model_->newestFirst()) {
        // The user moved away: they are held pictures like any others.
        pacing_ = false;
        pace_.stop();
        UpdateCount();
        return;
    }
    if (!TopShown()) return;
    ShowNewPictures();
}

void GalleryWindow::Apply(const RunReport& report) {
    // Newest first, pictures join above the first tile: anywhere but at the
    // top that would shift every tile in view, so they wait there. At the
    // top the user follows the newest, and those held before come in too;
    // while pictures stream in (a pass runs, a link is connected) and the
    // tiles are in view, at the pace at which the tiles are seen (TopShown).
    if (report.link) links_[report.link->id] = *report.link;
    const bool streaming = (report.pass ? report.pass->running : pass_ && pass_->running) || LinkConnected();
    const bool top = model_->newestFirst() && AtTop();
    const bool paced =
        top && streaming && view_->isVisible() && (pacing_ || !report.pictures.empty()) && !TopShown();
    const bool hold = model_->newestFirst() && (!AtTop() || paced);
    if (!hold && (model_->HasHeld() || model_->NewCount() > 0)) ShowNewPictures();
    if (top && !paced && !report.pictures.empty()) {
        // The tiles that join now are yet to be drawn.
        joined_.start();
        settled_.invalidate();
        drawn_ = false;
    }
    if (paced && !pacing_) {
        pacing_ = true;
        pace_.start();
    }
    model_->SetHolding(hold);

    const QString underWayName =
        model_->UnderWay() ? model_->UnderWay()->name : QString();
    model_->Apply(report);
    if (report.underWay) {
        if (report.underWay->active) {
            underWayEnd_.clear();
        } else {
            // The last thumbnail of the batch is the one that was under way
            // (a pass may gather all of a thumbnail's chunks in one batch).
            const PictureReport* written = nullptr;
            for (const PictureReport& picture : report.pictures)
                if (picture.kind == PictureReport::Kind::Thumbnail) written = &picture;
            if (!written)
                underWayEnd_ = underWayName.isEmpty() ? QString()
                                                      : QStringLiteral("%1 ended without a picture").arg(underWayName);
            else if (!written->missing.empty())
                underWayEnd_ = QStringLiteral("%1 written with chunks missing").arg(written->name);
            else
                underWayEnd_ = QStringLiteral("%1 received").arg(written->name);
        }
    }
    if (report.pass) {
        // A new pass: the last one's recordings are history.
        if (report.pass->running && !(pass_ && pass_->running)) verdicts_.clear();
        pass_ = report.pass;
        linkLatest_ = false;
    }
    for (const ConflictReport& conflict : report.conflicts) {
        ++conflicts_;
        lastConflict_ = QString::fromStdString(
            Module1::ChunkConflictText(conflict.name.toStdString(), conflict.chunk, conflict.votes));
    }
    for (const RecordingReport& recording : report.recordings)
        if (const QString verdict = recording.Verdict(); !verdict.isEmpty()) verdicts_.append(verdict);
    if (report.link) linkLatest_ = true;
    if (linkSources_.Apply(report) && (linkMaps_ || linkSources_.Sources())) {
        SetChunkSources(linkSources_.Sources());
        linkMaps_ = true;
    }
    if (report.underWay) {
        if (report.underWay->active)
            underWay_->SetPrefix(report.underWay->prefix);
        else
            underWay_->Reset();
    }
    notifier_->Apply(report);
    UpdateCount();
}

void GalleryWindow::RememberAnchor() {
    if (anchorPending_ || releasing_ || model_->rowCount() == 0) return;
    // At the top of the newest-first list the user follows the newest
    // pictures: they push the others down.
    if (model_->newestFirst() && AtTop()) return;
    const QModelIndex top = view_->indexAt(QPoint(view_->gridSize().width() / 2, 2));
    if (!top.isValid()) return;
    anchor_ = QPersistentModelIndex(top);
    anchorTop_ = view_->visualRect(top).top();
    anchorPending_ = true;
    // The view lays its tiles out later, in batches when there are many:
    // the anchor is held in place at every change of the scroll range and
    // on a short timer, until the layout has settled.
    anchorHold_.start();
    anchorTimer_.start();
}

void GalleryWindow::RestoreAnchor() {
    if (!anchorPending_) return;
    if (!anchor_.isValid()) {
        anchorPending_ = false;
        anchorTimer_.stop();
        return;
    }
    const QRect now = view_->visualRect(anchor_);
    if (!now.isNull() && now.top() != anchorTop_) {
        view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->value() + now.top() - anchorTop_);
    }
    if (anchorHold_.elapsed() > kAnchorHoldMs) {
        anchorPending_ = false;
        anchorTimer_.stop();
    }
}

bool GalleryWindow::LinkConnected() const {
    return std::any_of(links_.begin(), links_.end(),
                       [](const auto& link) { return link.second.phase == LinkReport::Phase::Connected; });
}

namespace {

// "A", "A and B", "A, B and C".
QString Listed(const QStringList& names) {
    if (names.size() <= 1) return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

}  // namespace

// What the source of the pictures is doing, as its last report said: a
// pass reading or ended, links connecting, connected, waiting or ended
// ("live from A and B, connecting to C").
QString GalleryWindow::ActivityText() const {
    if (linkLatest_ && !links_.empty()) {
        std::map<LinkReport::Phase, QStringList> peers;
        bool named = false;
        for (const auto& [id, link] : links_) {
            peers[link.phase] << link.peer;
            named = named || !link.peer.isEmpty();
        }
        QStringList said;
        if (peers.count(LinkReport::Phase::Connected))
            said << QStringLiteral("live from %1").arg(Listed(peers[LinkReport::Phase::Connected]));
        if (peers.count(LinkReport::Phase::Connecting))
            said << QStringLiteral("connecting to %1").arg(Listed(peers[LinkReport::Phase::Connecting]));
        if (peers.count(LinkReport::Phase::Waiting))
            said << QStringLiteral("disconnected from %1, trying again").arg(Listed(peers[LinkReport::Phase::Waiting]));
        if (said.isEmpty()) return named ? QStringLiteral("live session ended") : QString();
        return said.join(QStringLiteral(", "));
    }
    if (pass_) {
        if (pass_->running)
            return pass_->path.isEmpty() ? QStringLiteral("reading")
                                         : QStringLiteral("reading %1").arg(QFileInfo(pass_->path).fileName());
        return pass_->stopped ? QStringLiteral("reading stopped") : QStringLiteral("reading finished");
    }
    return {};
}

QString GalleryWindow::UnderWayText() const {
    const auto& underWay = model_->UnderWay();
    if (!underWay) return underWayEnd_;
    int arrived = 0;
    for (int chunk = 1; chunk <= underWay->mark && chunk < static_cast<int>(underWay->received.size()); ++chunk)
        arrived += underWay->received[static_cast<std::size_t>(chunk)] ? 1 : 0;
    const QString name = underWay->name;
    // Its chunks stay stored when the pass or the link ends: a later one
    // may bring the rest, but nothing is being received now.
    // A live link's own assembly follows that link; the recordings' (0)
    // whatever spoke last.
    const auto own = underWay->link > 0 ? links_.find(underWay->link) : links_.end();
    const bool still = own != links_.end()                 ? own->second.phase == LinkReport::Phase::Connected
                       : (linkLatest_ && !links_.empty()) ? LinkConnected()
                                                          : (!pass_ || pass_->running);
    const QString chunks = QString::fromStdString(
        Module1::ChunksOfText(static_cast<std::size_t>(arrived), static_cast<std::size_t>(underWay->mark)));
    if (still) return QStringLiteral("receiving %1: %2").arg(name, chunks);
    return QStringLiteral("%1 unfinished: %2 arrived").arg(name, chunks);
}

void GalleryWindow::UpdateCount() {
    const int all = model_->PictureCount();
    QStringList parts;
    QString head = all == 1 ? QStringLiteral("1 picture") : QStringLiteral("%1 pictures").arg(all);
    const bool filtered = model_->filter() != GalleryModel::Filter::All || !model_->search().isEmpty();
    if (filtered) head += QStringLiteral(", %1 shown").arg(model_->MatchingCount());
    parts << head;
    if (const QString activity = ActivityText(); !activity.isEmpty()) parts << activity;
    if (const QString underWay = UnderWayText(); !underWay.isEmpty()) parts << underWay;
    if (conflicts_ > 0) {
        // The file kept the bytes most copies carried; the footer says so,
        // as kss-decode lists each conflict.
        parts << (conflicts_ == 1 ? lastConflict_
                                  : QString::fromStdString(Module1::ConflictCountText(conflicts_)) +
                                        QStringLiteral(", the last: ") + lastConflict_);
    }
    if (!(pass_ && pass_->running)) parts << verdicts_;
    count_->setText(parts.join(QStringLiteral("; ")));

    // Pictures waiting at the top for the tiles in view to be seen join by
    // themselves in a moment: no notice.
    const int fresh = model_->newestFirst() && !pacing_ ? model_->NewCount() : 0;
    if (fresh > 0) {
        newAbove_->setText(QStringLiteral("%1 new above (Home)").arg(fresh));
        newAbove_->setAccessibleDescription(
            fresh == 1 ? QStringLiteral("1 new picture above") : QStringLiteral("%1 new pictures above").arg(fresh));
    }
    newAbove_->setVisible(fresh > 0);
}

void GalleryWindow::showEvent(QShowEvent* event) {
    if (!placed_ && isWindow()) {
        placed_ = true;
        const QByteArray geometry = QSettings().value(kGeometryKey).toByteArray();
        if ((geometry.isEmpty() || !restoreGeometry(geometry)) && !testAttribute(Qt::WA_Resized)) resize(860, 620);
    }
    // Inside another window (the merge window) its keys are that window's.
    for (QShortcut* close : findChildren<QShortcut*>(QStringLiteral("GalleryCloseKey"), Qt::FindDirectChildrenOnly))
        close->setEnabled(isWindow());
    QWidget::showEvent(event);
    // The keys go to the tiles, on the newest picture unless one was
    // chosen before: arrows, Home, End and Enter work at once.
    if (!view_->currentIndex().isValid() && model_->rowCount() > 0) {
        const int newest = model_->newestFirst() ? 0 : model_->rowCount() - 1;
        view_->selectionModel()->setCurrentIndex(model_->index(newest, 0), QItemSelectionModel::ClearAndSelect);
    }
    view_->setFocus(Qt::ActiveWindowFocusReason);
}

void GalleryWindow::closeEvent(QCloseEvent* event) {
    if (isWindow()) QSettings().setValue(kGeometryKey, saveGeometry());
    if (large_) large_->close();
    QWidget::closeEvent(event);
}

bool GalleryWindow::eventFilter(QObject* watched, QEvent* event) {
    // This paint draws the tiles loaded so far.
    if (watched == view_->viewport() && event->type() == QEvent::Paint) drawn_ = true;
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        // The user moves: the view goes where the keys take it.
        anchorPending_ = false;
        anchorTimer_.stop();
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && view_->currentIndex().isValid()) {
            OpenRow(view_->currentIndex().row());
            return true;
        }
        // Home: the held pictures come in, then the view goes to the first.
        if (key->key() == Qt::Key_Home) ShowNewPictures();
    }
    return QWidget::eventFilter(watched, event);
}

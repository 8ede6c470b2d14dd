/*
 * The large view of one gallery picture: a zoomable canvas in a scroll area, a column of texts
 * about the picture (name, description, reception time, chunk progress, missing chunks, chunk map,
 * source legend) and a toolbar of commands. LargeView holds the shown row as a persistent index
 * into GalleryModel, so the index follows its picture when rows are inserted before it. Model
 * signals, the under-way renderer's changed signal, new chunk sources and the as-written choice
 * all call Refresh, which rebuilds the image and every text from the model's roles. In fit mode
 * the zoom is recomputed from the scroll area's viewport on each resize, and any zoom command
 * leaves fit mode. UpdateActions follows every change and enables each command by the current row
 * and picture. Saving, opening and folder display go through the function members chooseSavePath,
 * openUrl and confirmOtherName, and failures land in the error line and in the picture's
 * accessible description.
 */
#include "LargeView.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QMessageBox>
#include <QSaveFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

#include "ChunkSources.h"
#include "ChunkStates.h"
#include "CutIcon.h"
#include "DesktopFolder.h"
#include "GalleryModel.h"
#include "TileDelegate.h"
#include "TileImages.h"
#include "WindowRole.h"
#include "Wording.h"

namespace {

// Bounds that ZoomCanvas::SetZoom clamps to. Each zoom step multiplies or divides by kZoomStep:
// two steps in from 1.0 give 1.5625, and one step out from 1.0 gives 0.8.
constexpr double kMinZoom = 0.05;
constexpr double kMaxZoom = 32.0;
constexpr double kZoomStep = 1.25;

// The chunk map of the picture shown, under its texts.
class ChunkMapBar : public QWidget {
public:
    // The bar keeps a fixed height of 12 pixels whatever the layout gives it.
    explicit ChunkMapBar(QWidget* parent) : QWidget(parent) { setFixedHeight(12); }
    // The bar hides itself when it has neither states nor sources, so a complete picture's column
    // has no empty strip. When sources are given they replace the state colours in paintEvent.
    void SetMap(const QList<ChunkState>& map, const QList<int>& sources = {}) {
        map_ = map;
        sources_ = sources;
        setVisible(!map_.isEmpty() || !sources_.isEmpty());
        update();
    }
    const QList<int>& Sources() const { return sources_; }
    const QList<ChunkState>& Map() const { return map_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // A source map, when present, wins over the chunk states; both are painted across the
        // whole bar.
        if (!sources_.isEmpty()) PaintSourceMap(&painter, rect(), sources_);
        else TileDelegate::PaintChunkMap(&painter, rect(), map_);
    }

private:
    QList<ChunkState> map_;
    QList<int> sources_;  // recording per chunk, when merged
};

// The format Save As writes for a file name's extension ("jpeg" for .jpg
// and .jpeg), or empty for one it doesn't write.
QString FormatOf(const QString& suffix) {
    // Matching ignores case: "JPG" and "Jpeg" both give "jpeg", "PNG" gives "png", and "gif" or an
    // empty suffix gives an empty string. The result is both the QImageWriter format name and what
    // SaveAs compares with the received file's own format.
    const QString lower = suffix.toLower();
    if (lower == QLatin1String("jpg") || lower == QLatin1String("jpeg")) return QStringLiteral("jpeg");
    if (lower == QLatin1String("png") || lower == QLatin1String("bmp")) return lower;
    return {};
}

// What the picture, which has the keyboard focus, says besides its name: the
// line of a command that failed, first, since a screen reader reads a
// changed description of the focused object and not a line beside it; then
// the picture's own words.
QString PictureDescription(const QModelIndex& picture, const QString& error) {
    // With an error E and the picture's own words O the description is "E; O"; with no error it is
    // O alone, and with no own words it is E alone.
    const QString own = picture.isValid() ? picture.data(Qt::AccessibleTextRole).toString() : QString();
    if (error.isEmpty()) return own;
    return own.isEmpty() ? error : error + QStringLiteral("; ") + own;
}

std::vector<int> MissingOf(const QModelIndex& index) {
    // The model gives the missing chunk numbers as a QList; they are copied into a vector for
    // std::find in Refresh and for GalleryModel::MissingText.
    const QList<int> list = index.data(GalleryModel::MissingRole).value<QList<int>>();
    return {list.begin(), list.end()};
}

}  // namespace

ZoomCanvas::ZoomCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LargeViewCanvas"));
    // Before anything makes its accessible interface.
    SetAccessibleRole(this, QAccessible::Graphic);
    // A placeholder only: Refresh replaces it with the picture's name.
    setAccessibleName(QStringLiteral("Picture"));
    // The picture has the focus in the large view: the keys page and zoom
    // from there, and a screen reader says which picture it is.
    setFocusPolicy(Qt::StrongFocus);
}

void ZoomCanvas::SetImage(const QImage& image) {
    // The canvas is resized to its size hint at the current zoom so the scroll area's bars fit the
    // new picture. The zoom itself is kept, which is why LargeView::Refresh calls UpdateFit right
    // after.
    image_ = image;
    resize(sizeHint());
    update();
}

void ZoomCanvas::SetZoom(double zoom) {
    // Out-of-range zooms are clamped, not refused: 0.01 becomes 0.05 and 40 becomes 32.
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    resize(sizeHint());
    update();
}

QSize ZoomCanvas::sizeHint() const {
    // Each side is at least one pixel: an image of 1000 by 8 at zoom 0.05 gives 50 by 1, since 8 ×
    // 0.05 rounds to 0. With no image the canvas is 1 by 1.
    if (image_.isNull()) return {1, 1};
    return {std::max(1, static_cast<int>(std::lround(image_.width() * zoom_))),
            std::max(1, static_cast<int>(std::lround(image_.height() * zoom_)))};
}

void ZoomCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (image_.isNull()) return;
    // Only a shrunk picture is smoothed: enlarged, a pixel is a square of
    // its own colour, never a blend with its neighbours.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
    // Only the damaged part is repainted, but the image is always drawn scaled to the whole canvas
    // so that pixels line up between partial repaints.
    painter.setClipRect(event->rect());
    painter.drawImage(QRect(QPoint(0, 0), sizeHint()), image_);
}

void ZoomCanvas::wheelEvent(QWheelEvent* event) {
    // Only the vertical wheel zooms; a purely horizontal turn is ignored so that it goes on to the
    // widgets around the canvas. Any nonzero delta is one step: a notch of 120 and a touchpad
    // delta of 15 both zoom once.
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    emit wheelZoom(delta > 0 ? 1 : -1);
    event->accept();
}

LargeView::LargeView(GalleryModel* model, UnderWayRenderer* underWay, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), underWay_(underWay) {
    setObjectName(QStringLiteral("LargeView"));
    ReadAsFrame(this);
    setWindowTitle(QStringLiteral("Picture"));
    setAccessibleName(QStringLiteral("Picture, large"));
    resize(760, 520);

    // Defaults for the function members: SaveAs asks for the target through chooseSavePath,
    // OpenInViewer and ShowInFolder open through openUrl, and SaveAs asks confirmOtherName before
    // renaming an unwritable extension.
    chooseSavePath = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save Picture As"), suggested,
                                            QStringLiteral("PNG (*.png);;JPEG (*.jpg *.jpeg);;BMP (*.bmp)"));
    };
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // True only when the "Save as" button was pressed; Cancel, Escape or closing the box give
    // false.
    confirmOtherName = [this](const QString& question, const QString& proposed) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Save Picture As"), question, QMessageBox::NoButton, this);
        QPushButton* save = box.addButton(QStringLiteral("Save as %1").arg(QFileInfo(proposed).fileName()),
                                          QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(save);
        box.exec();
        return box.clickedButton() == save;
    };

    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("LargeViewTools"));
    toolbar->setAccessibleName(QStringLiteral("Picture commands"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);

    // AddAction makes window shortcuts, so Page Up and Page Down page from anywhere in this
    // window.
    previous_ = AddAction(QStringLiteral("Previous"), QStringLiteral("Previous"), QKeySequence(Qt::Key_PageUp),
                          &LargeView::Previous);
    next_ = AddAction(QStringLiteral("Next"), QStringLiteral("Next"), QKeySequence(Qt::Key_PageDown),
                      &LargeView::Next);
    // Fit and 1:1 pass no slot because their handlers need arguments; the lambdas are connected
    // here instead.
    QAction* fit = AddAction(QStringLiteral("Fit"), QStringLiteral("Fit"), QKeySequence(Qt::Key_F), nullptr);
    connect(fit, &QAction::triggered, this, [this] { SetFit(true); });
    QAction* own = AddAction(QStringLiteral("ActualSize"), QStringLiteral("1:1"), QKeySequence(Qt::Key_1), nullptr);
    connect(own, &QAction::triggered, this, [this] {
        // Fit is left first, or the next resize of the viewport would refit and undo the 1:1 zoom.
        SetFit(false);
        canvas_->SetZoom(1.0);
        UpdateActions();
    });
    QAction* zoomIn = AddAction(QStringLiteral("ZoomIn"), QStringLiteral("Zoom In"), QKeySequence(Qt::Key_Plus), nullptr);
    // setShortcuts replaces the single key AddAction set, so Plus, Equal and the platform's
    // zoom-in key all zoom in; the tooltip still names only Plus.
    zoomIn->setShortcuts({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal), QKeySequence::ZoomIn});
    connect(zoomIn, &QAction::triggered, this, [this] { ZoomBy(1); });
    QAction* zoomOut = AddAction(QStringLiteral("ZoomOut"), QStringLiteral("Zoom Out"), QKeySequence(Qt::Key_Minus), nullptr);
    zoomOut->setShortcuts({QKeySequence(Qt::Key_Minus), QKeySequence::ZoomOut});
    connect(zoomOut, &QAction::triggered, this, [this] { ZoomBy(-1); });
    // The zoom buttons say only + and -, as their keys do, so that every
    // command fits on the toolbar at the window's first size; their tooltips
    // and accessible names say the whole.
    zoomIn->setIconText(QStringLiteral("+"));
    zoomOut->setIconText(QStringLiteral("\u2212"));
    saveAs_ = AddAction(QStringLiteral("SaveAs"), QStringLiteral("Save As..."), QKeySequence::Save, nullptr);
    connect(saveAs_, &QAction::triggered, this, [this] { SaveAs(); });
    AddAction(QStringLiteral("Copy"), QStringLiteral("Copy"), QKeySequence::Copy, &LargeView::Copy);
    openViewer_ = AddAction(QStringLiteral("OpenInViewer"), QStringLiteral("Open in Viewer"),
                            QKeySequence(Qt::CTRL | Qt::Key_E), &LargeView::OpenInViewer);
    showFolder_ = AddAction(QStringLiteral("ShowInFolder"), QStringLiteral("Show in Folder"),
                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), &LargeView::ShowInFolder);
    copyMissing_ = AddAction(QStringLiteral("CopyMissing"), QStringLiteral("Copy Missing Chunks"),
                             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), &LargeView::CopyMissing);
    // At this point actions() holds only the commands made by AddAction, each of which gets a
    // toolbar button; Close is added after the loop and so has no button.
    for (QAction* action : actions()) {
        toolbar->addAction(action);
        QWidget* button = toolbar->widgetForAction(action);
        // Buttons whose shown text is shorter than the command, the + and − buttons, get the whole
        // text as their accessible name.
        if (action->iconText() != action->text()) button->setAccessibleName(action->text());
        // Tab reaches every command from the picture, so that a keyboard
        // user finds them (and a screen reader reads them with their keys),
        // not only those who know the keys already.
        button->setFocusPolicy(Qt::TabFocus);
    }
    // The button that holds the commands a narrow window has no room for.
    if (auto* more = toolbar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"))) {
        more->setAccessibleName(QStringLiteral("More commands"));
        more->setFocusPolicy(Qt::TabFocus);
    }
    // Escape closes the window; it is a window action with no button.
    QAction* close = new QAction(QStringLiteral("Close"), this);
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);

    canvas_ = new ZoomCanvas;
    // The filter takes Left and Right from the canvas (see eventFilter), and the wheel zooms
    // through ZoomBy.
    canvas_->installEventFilter(this);
    connect(canvas_, &ZoomCanvas::wheelZoom, this, &LargeView::ZoomBy);
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("LargeViewScroll"));
    scroll_->setAccessibleName(QStringLiteral("Picture area"));
    scroll_->setWidget(canvas_);
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setBackgroundRole(QPalette::Dark);
    // The scroll area never takes the focus, so the focus stays on the picture and its keys.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // Fitted, the picture follows the area it is shown in, which settles
    // after the window's own size (on showing, and when scroll bars come
    // or go).
    scroll_->viewport()->installEventFilter(this);

    // Each label wraps, is plain text, and can be selected with the mouse for copying.
    auto makeLabel = [this](const char* name, const QString& accessible) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        // Read by its text, which changes with the picture; what it is for
        // is its description.
        label->setAccessibleDescription(accessible);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    name_ = makeLabel("LargeViewName", QStringLiteral("Name"));
    QFont bold = name_->font();
    bold.setBold(true);
    name_->setFont(bold);
    description_ = makeLabel("LargeViewDescription", QStringLiteral("Description"));
    time_ = makeLabel("LargeViewTime", QStringLiteral("Reception time"));
    progress_ = makeLabel("LargeViewProgress", QStringLiteral("Chunks received"));
    missing_ = makeLabel("LargeViewMissing", QStringLiteral("Missing chunks"));
    // The red palette is shared by the missing list and the error line.
    QPalette red = missing_->palette();
    red.setColor(QPalette::WindowText, QColor(190, 20, 20));
    missing_->setPalette(red);
    error_ = makeLabel("LargeViewError", QStringLiteral("Error"));
    error_->setPalette(red);
    // The error line stays hidden until ShowError gets a text.
    error_->hide();
    // The list to copy sits beside the list itself, where the user reads it;
    // the toolbar keeps the same command.
    copyMissingButton_ = new QPushButton(copyMissing_->text(), this);
    copyMissingButton_->setObjectName(QStringLiteral("LargeViewCopyMissing"));
    copyMissingButton_->setAccessibleName(copyMissing_->text());
    copyMissingButton_->setToolTip(QStringLiteral("Copy the list of missing chunks as text (%1)")
                                       .arg(copyMissing_->shortcut().toString(QKeySequence::NativeText)));
    copyMissingButton_->setAutoDefault(false);
    // The button mirrors the action: a click triggers it, and each change of the action's enabled
    // state, made by UpdateActions, reaches the button.
    connect(copyMissingButton_, &QPushButton::clicked, copyMissing_, &QAction::trigger);
    connect(copyMissing_, &QAction::enabledChanged, copyMissingButton_, &QWidget::setEnabled);
    copyMissing_->setEnabled(false);  // until a picture with missing chunks shows
    copyMissingButton_->setEnabled(false);
    zoomLabel_ = makeLabel("LargeViewZoom", QStringLiteral("Zoom"));
    // Refresh finds this bar by its object name, so the name must not change.
    auto* map = new ChunkMapBar(this);
    map->setObjectName(QStringLiteral("LargeViewChunkMap"));
    map->setAccessibleName(QStringLiteral("Chunk map"));
    asWrittenBox_ = new QCheckBox(QStringLiteral("Show the file as written"), this);
    asWrittenBox_->setObjectName(QStringLiteral("LargeViewAsWritten"));
    asWrittenBox_->setAccessibleName(QStringLiteral("Show the file as written"));
    asWrittenBox_->setToolTip(QStringLiteral(
        "An incomplete thumbnail holds stale bytes where chunks are missing. Off: only the rows before the "
        "first missing chunk are drawn. On: the file is drawn as it was written."));
    // SetShowAsWritten returns at once when nothing changed, so its own setChecked does not loop
    // back through this signal.
    connect(asWrittenBox_, &QCheckBox::toggled, this, &LargeView::SetShowAsWritten);

    auto* side = new QVBoxLayout;
    side->addWidget(name_);
    side->addWidget(description_);
    side->addWidget(time_);
    side->addWidget(progress_);
    side->addWidget(missing_);
    side->addWidget(map);
    side->addWidget(copyMissingButton_, 0, Qt::AlignLeft);
    side->addWidget(error_);
    sourcesLegend_ = new QLabel(this);
    sourcesLegend_->setObjectName(QStringLiteral("LargeViewSources"));
    sourcesLegend_->setAccessibleName(QStringLiteral("Chunk sources"));
    sourcesLegend_->setTextFormat(Qt::RichText);
    sourcesLegend_->setWordWrap(true);
    sourcesLegend_->hide();
    side->addWidget(sourcesLegend_);
    side->addWidget(asWrittenBox_);
    side->addStretch(1);
    side->addWidget(zoomLabel_);
    auto* sideWidget = new QWidget(this);
    sideWidget->setLayout(side);
    // The text column keeps 220 pixels; the picture area takes all the rest of the width.
    sideWidget->setFixedWidth(220);

    auto* body = new QHBoxLayout;
    body->addWidget(scroll_, 1);
    body->addWidget(sideWidget);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(toolbar);
    layout->addLayout(body, 1);
    // Wide enough at first for every command on the toolbar, whatever the
    // font: none waits behind the toolbar's overflow button.
    const int toolbarWidth = toolbar->sizeHint().width() + layout->contentsMargins().left() +
                             layout->contentsMargins().right();
    // The window is only ever widened here, never narrowed below its first size.
    if (toolbarWidth > width()) resize(toolbarWidth, height());

    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) {
                // Only a change that covers the shown row refreshes; changes to other rows are
                // ignored.
                if (current_.isValid() && current_.row() >= first.row() && current_.row() <= last.row()) Refresh();
            });
    // An insertion leaves the shown picture alone, since the persistent index follows it; only
    // Previous and Next may change.
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { UpdateActions(); });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] {
        // When the shown row itself was removed its index becomes invalid, and Refresh then shows
        // "(no picture)".
        if (!current_.isValid()) Refresh();
        UpdateActions();
    });
    // A reset invalidates the persistent index, so Refresh shows the empty view.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { Refresh(); });
    // The thumbnail under way turned out to be a file shown already: the
    // view goes on with that file.
    connect(model_, &GalleryModel::underWayWrittenAs, this, [this](int entry) {
        // Only when the shown under-way row has gone: showsUnderWay_ still holds what the last
        // Refresh saw. A row that RowOfEntry gives outside the model is ignored by ShowRow.
        if (current_.isValid() || !showsUnderWay_) return;
        ShowRow(model_->RowOfEntry(entry));
    });
    connect(underWay_, &UnderWayRenderer::changed, this, [this] {
        // The renderer's changes matter only while the under-way thumbnail is the one shown.
        if (current_.isValid() && current_.data(GalleryModel::IsUnderWayRole).toBool()) Refresh();
    });
}

QAction* LargeView::AddAction(const QString& name, const QString& text, const QKeySequence& key,
                              void (LargeView::*slot)()) {
    // Each action is added to the widget itself, which is how the constructor's loop finds it for
    // the toolbar.
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    action->setShortcut(key);
    // Window context: the key works wherever the focus is inside the large view's window.
    action->setShortcutContext(Qt::WindowShortcut);
    // The tooltip joins the command's text and its key in the platform's notation; an action
    // without a key keeps its plain text.
    if (!key.isEmpty()) action->setToolTip(QStringLiteral("%1 (%2)").arg(text, key.toString(QKeySequence::NativeText)));
    if (slot) connect(action, &QAction::triggered, this, slot);
    addAction(action);
    return action;
}

void LargeView::ShowRow(int row) {
    // Rows outside the model, such as a negative one, leave the view as it was.
    if (row < 0 || row >= model_->rowCount()) return;
    current_ = QPersistentModelIndex(model_->index(row));
    // Every picture opens fitted to the window, whatever the last one was
    // zoomed to.
    fit_ = true;
    // An error from the last picture is cleared before Refresh, so the new picture's description
    // carries none.
    ShowError(QString());
    Refresh();
    // Emitted after the refresh, so listeners see the new picture already in place.
    emit rowShown(row);
}

void LargeView::TakeFocus() { canvas_->setFocus(Qt::OtherFocusReason); }

QString LargeView::ErrorText() const { return error_->text(); }

void LargeView::ShowError(const QString& text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
    // The canvas description is rebuilt with the error first, so a screen reader reads the failure
    // on the focused picture.
    canvas_->setAccessibleDescription(PictureDescription(current_, text));
}

const QImage& LargeView::Shown() const { return canvas_->Image(); }

double LargeView::Zoom() const { return canvas_->Zoom(); }

void LargeView::SetFit(bool fit) {
    // Turning fit on rezooms at once; turning it off keeps the zoom the picture has.
    fit_ = fit;
    UpdateFit();
    UpdateActions();
}

void LargeView::ZoomBy(int steps) {
    fit_ = false;
    // Zoom leaves fit mode and goes from the zoom shown: fitted at 0.8, one step in gives exactly
    // 1.0.
    canvas_->SetZoom(canvas_->Zoom() * std::pow(kZoomStep, steps));
    UpdateActions();
}

void LargeView::SetChunkSources(std::shared_ptr<const ChunkSources> sources) {
    sources_ = std::move(sources);
    // New sources change the chunk map and the legend of the shown picture at once.
    Refresh();
}

void LargeView::SetShowAsWritten(bool asWritten) {
    // Unchanged values return here, which also stops the loop through the checkbox's toggled
    // signal.
    if (asWritten_ == asWritten) return;
    asWritten_ = asWritten;
    asWrittenBox_->setChecked(asWritten);
    Refresh();
}

void LargeView::UpdateFit() {
    // Outside fit mode, or with no image, the zoom is left as it is.
    if (!fit_ || canvas_->Image().isNull()) return;
    // The area is two pixels smaller than the viewport on each axis. With a viewport of 602 by 402
    // and an image of 1200 by 400, the ratios are 0.5 and 1.0, so the zoom is 0.5 and the whole
    // picture shows.
    const QSize area = scroll_->viewport()->size() - QSize(2, 2);
    const QSize image = canvas_->Image().size();
    const double zoom = std::min(static_cast<double>(area.width()) / image.width(),
                                 static_cast<double>(area.height()) / image.height());
    // A viewport of two pixels or less gives a zoom of zero or below, which falls back to 1.0.
    canvas_->SetZoom(zoom > 0 ? zoom : 1.0);
}

void LargeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateFit();
    UpdateActions();
}

bool LargeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == canvas_ && event->type() == QEvent::KeyPress) {
        // The picture has the focus, inside a scroll area that would take
        // the arrows for itself.
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Only the arrows are passed on, and only when keyPressEvent accepted them is the event
        // swallowed; otherwise the scroll area scrolls with them.
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            if (event->isAccepted()) return true;
        }
    }
    // A resize of the viewport matters only in fit mode; it covers scroll bars appearing or going
    // after the window's own resize.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize && fit_) {
        UpdateFit();
        UpdateActions();
    }
    return QWidget::eventFilter(watched, event);
}

void LargeView::keyPressEvent(QKeyEvent* event) {
    // Arrows step through the pictures unless the enlarged picture scrolls.
    const bool scrolls = scroll_->horizontalScrollBar()->maximum() > 0;
    if (!scrolls && event->key() == Qt::Key_Left) return event->accept(), Previous();
    if (!scrolls && event->key() == Qt::Key_Right) return event->accept(), Next();
    event->ignore();
    QWidget::keyPressEvent(event);
}

void LargeView::Refresh() {
    // The bar is found by the object name given in the constructor.
    auto* map = findChild<ChunkMapBar*>(QStringLiteral("LargeViewChunkMap"));
    // With no valid row everything is emptied; showsUnderWay_ keeps its last value, which the
    // underWayWrittenAs handler reads.
    if (!current_.isValid()) {
        canvas_->SetImage(QImage());
        name_->setText(QStringLiteral("(no picture)"));
        description_->clear();
        time_->clear();
        progress_->clear();
        progress_->hide();
        missing_->clear();
        missingList_.clear();
        map->SetMap({});
        sourcesLegend_->hide();
        setAccessibleDescription(QString());
        UpdateActions();
        return;
    }
    const QModelIndex index = current_;
    const QString name = index.data(Qt::DisplayRole).toString();
    const bool underWay = index.data(GalleryModel::IsUnderWayRole).toBool();
    showsUnderWay_ = underWay;
    std::vector<int> missing = MissingOf(index);
    QImage image;
    QList<bool> chunkMap;
    // A thumbnail under way is drawn from the renderer's picture, with its chunk map taken from
    // the model.
    if (underWay) {
        image = underWay_->Picture().image;
        chunkMap = index.data(GalleryModel::ChunkMapRole).value<QList<bool>>();
    } else {
        // A finished picture is loaded from its file; the missing chunks and asWritten_ decide how
        // much of it is drawn.
        const PictureImage picture =
            LoadPicture(index.data(GalleryModel::PathRole).toString(), missing, asWritten_);
        image = picture.image;
        // An icon cut short: the rows that never arrived are hatched.
        if (const auto bytes = index.data(GalleryModel::MissingBytesRole).toULongLong(); bytes > 0)
            image = HatchRows(image, MissingIconRowsOfFile(index.data(GalleryModel::PathRole).toString(), bytes));
        // The map exists only when chunks are missing, and it runs from the last chunk down to
        // chunk 1, true where the chunk arrived: for 4 chunks with chunk 2 missing it is true,
        // true, false, true. A complete picture leaves it empty, which hides the bar.
        if (!missing.empty())
            for (int chunk = picture.chunks; chunk >= 1; --chunk)
                chunkMap << (std::find(missing.begin(), missing.end(), chunk) == missing.end());
    }
    // Under way, only the gaps the chunks still to come can't fill are
    // missing; the rest is not received yet.
    const QList<ChunkState> states = ChunkStatesOf(chunkMap, underWay);
    // Under way, the missing list is replaced by the chunks ChunkStatesOf marks as missing.
    if (underWay) missing = ChunksIn(states, ChunkState::Missing);
    canvas_->SetImage(image);
    // SetImage kept the old zoom, so a fitted view is refitted to the new image here.
    UpdateFit();
    setWindowTitle(QStringLiteral("%1 - Picture").arg(name));
    name_->setText(underWay ? name + QStringLiteral(" (being received)") : name);
    description_->setText(index.data(GalleryModel::DescriptionRole).toString());
    const QVariant time = index.data(GalleryModel::TimeRole);
    // A row without a time shows an empty line.
    time_->setText(time.isNull() ? QString() : QStringLiteral("Received %1").arg(GalleryModel::TimeText(time.toLongLong())));
    QString progress;
    if (underWay) {
        // Progress is shown only under way: the received count against the map's size, then on its
        // own line the chunks not yet received, when there are any.
        progress = QString::fromStdString(Module1::ChunksOfText(
                       static_cast<std::size_t>(CountOf(states, ChunkState::Received)),
                       static_cast<std::size_t>(chunkMap.size()))) +
                   QStringLiteral(" received");
        if (const QString notYet = NotYetText(ChunksIn(states, ChunkState::NotYet)); !notYet.isEmpty())
            progress += QStringLiteral("\n") + notYet;
    }
    progress_->setText(progress);
    progress_->setVisible(!progress.isEmpty());
    missingList_ = GalleryModel::MissingText(name, missing,
                                             index.data(GalleryModel::MissingBytesRole).toULongLong());
    QString missingText = missingList_;
    // A finished row without an image says why: WrittenRole tells a file that is no picture from
    // one that could not be written.
    if (!underWay && image.isNull())
        missingText = (index.data(GalleryModel::WrittenRole).toBool() ? QStringLiteral("The file is no picture.\n")
                                                                        : QStringLiteral("The file could not be written.\n")) +
                      missingText;
    missing_->setText(missingText.trimmed());
    // Source colours apply only to finished pictures, looked up by the picture's display name.
    const QList<int> sources = sources_ && !underWay ? sources_->MapOf(name) : QList<int>();
    map->SetMap(states, sources);
    sourcesLegend_->setVisible(!sources.isEmpty());
    if (!sources.isEmpty()) {
        sourcesLegend_->setText(sources_->LegendHtml(sources));
        sourcesLegend_->setAccessibleDescription(sources_->LegendText(sources));
        map->setAccessibleDescription(sources_->LegendText(sources));
    } else {
        // Without sources the map's accessible description repeats the progress lines and the
        // missing list, joined by "; ".
        QStringList said;
        if (!progress.isEmpty()) said << progress.split(QLatin1Char('\n'));
        if (!missingList_.isEmpty()) said << missingList_;
        map->setAccessibleDescription(said.join(QStringLiteral("; ")));
    }
    // The as-written choice is offered only for a finished picture with missing chunks, the only
    // case where it changes what is drawn.
    asWrittenBox_->setVisible(!underWay && !missing.empty());
    // The picture is read by its name, which a screen reader says again
    // when the view pages to the next one.
    canvas_->setAccessibleName(underWay ? name + QStringLiteral(" (being received)") : name);
    canvas_->setAccessibleDescription(PictureDescription(index, error_->text()));
    setAccessibleDescription(index.data(Qt::AccessibleTextRole).toString() + QStringLiteral("; ") +
                             index.data(Qt::AccessibleDescriptionRole).toString());
    UpdateActions();
}

void LargeView::UpdateActions() {
    const int row = Row();
    previous_->setEnabled(row > 0);
    // Next needs a current row and a row after it; Previous only needs a row above.
    next_->setEnabled(row >= 0 && row + 1 < model_->rowCount());
    // Viewer and folder need a finished picture whose file was written; Save As needs only a shown
    // image, so it also works under way.
    const bool file = current_.isValid() && !current_.data(GalleryModel::IsUnderWayRole).toBool() &&
                      current_.data(GalleryModel::WrittenRole).toBool();
    openViewer_->setEnabled(file);
    showFolder_->setEnabled(file);
    saveAs_->setEnabled(!Shown().isNull());
    copyMissing_->setEnabled(current_.isValid() && !missingList_.isEmpty());
    // The percentage is rounded: a fitted zoom of 0.5 reads "Fit to window (50%)".
    zoomLabel_->setText(fit_ ? QStringLiteral("Fit to window (%1%)").arg(std::lround(Zoom() * 100))
                             : QStringLiteral("Zoom %1%").arg(std::lround(Zoom() * 100)));
}

void LargeView::Previous() {
    // At the first row, or with none, nothing happens.
    if (Row() > 0) ShowRow(Row() - 1);
}

void LargeView::Next() {
    // At the last row, or with none, nothing happens.
    if (Row() >= 0 && Row() + 1 < model_->rowCount()) ShowRow(Row() + 1);
}

bool LargeView::SaveAs() {
    // The result is true only when a file was written.
    if (Shown().isNull() || !current_.isValid()) return false;
    const QString path = current_.data(GalleryModel::PathRole).toString();
    // A received file must also exist on disk before its own format is offered.
    const bool received = current_.data(GalleryModel::WrittenRole).toBool() &&
                          !current_.data(GalleryModel::IsUnderWayRole).toBool() && QFileInfo(path).isFile();
    // The received file's own format is offered first: saved in it, the
    // file is copied as it is, byte for byte.
    const QString own = received ? FormatOf(QFileInfo(path).suffix()) : QString();
    const QString offered = own.isEmpty() ? QStringLiteral("png") : QFileInfo(path).suffix().toLower();
    const QString base = QFileInfo(current_.data(Qt::DisplayRole).toString()).completeBaseName();
    // The dialog opens in the picture's folder, or in the home folder when the row has no path.
    const QString folder = path.isEmpty() ? QDir::homePath() : QFileInfo(path).absolutePath();
    QString target = chooseSavePath(folder + QLatin1Char('/') + base + QLatin1Char('.') + offered);
    if (target.isEmpty()) return false;
    QString format = FormatOf(QFileInfo(target).suffix());
    // A name without an extension gets the one offered: "shot" becomes "shot.png" when PNG was
    // offered.
    if (QFileInfo(target).suffix().isEmpty()) {
        // No extension: the one offered.
        target += QLatin1Char('.') + offered;
        format = FormatOf(offered);
    } else if (format.isEmpty()) {
        // A format the program doesn't write: the same name in the one
        // offered, if the user agrees; never a second extension.
        const QFileInfo asked(target);
        // The proposal keeps the folder and base name: "shot.tif" becomes "shot.png" when PNG was
        // offered.
        const QString proposed = asked.dir().filePath(asked.completeBaseName() + QLatin1Char('.') + offered);
        const QString question =
            QStringLiteral("%1 pictures can't be written. Pictures are saved as PNG, JPEG or BMP.\n\nSave as %2 instead?")
                .arg(asked.suffix().toUpper(), QFileInfo(proposed).fileName());
        if (!confirmOtherName(question, proposed)) return false;
        target = proposed;
        format = FormatOf(offered);
    }
    ShowError(QString());
    // own is empty except for a received file, and format is never empty here, so only a received
    // file saved in its own format is copied; a .jpg saved as .jpeg is also a copy, since both
    // give "jpeg".
    if (format == own) {
        QFile source(path);
        QSaveFile copy(target);
        // A short write or a failed commit leaves the target as it was, since QSaveFile replaces
        // it only on commit. The reason shown is the source's error when reading failed, otherwise
        // the copy's.
        if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly) ||
            copy.write(source.readAll()) != source.size() || !copy.commit()) {
            const QString reason = source.error() != QFileDevice::NoError ? source.errorString() : copy.errorString();
            ShowError(QStringLiteral("Could not save %1: %2").arg(target, reason));
            return false;
        }
        return true;
    }
    QImageWriter writer(target, format.toLatin1());
    // Re-encoded JPEGs are written at quality 95.
    if (format == QLatin1String("jpeg")) writer.setQuality(95);
    // What is written is the image as shown, with its hatching and the as-written choice, not the
    // file on disk.
    if (!writer.write(Shown())) {
        ShowError(QStringLiteral("Could not save %1: %2").arg(target, writer.errorString()));
        return false;
    }
    return true;
}

void LargeView::Copy() {
    // Without an image nothing is copied and the clipboard keeps what it held.
    if (!Shown().isNull()) QGuiApplication::clipboard()->setImage(Shown());
}

void LargeView::OpenInViewer() {
    // Checking the action makes a direct call on a picture without a written file do nothing.
    if (!openViewer_->isEnabled()) return;
    const QString path = current_.data(GalleryModel::PathRole).toString();
    // openUrl returns false when nothing opened the file; that is shown on the error line.
    if (!openUrl(QUrl::fromLocalFile(path)))
        ShowError(QStringLiteral("Could not open %1: no picture viewer answered").arg(path));
}

void LargeView::ShowInFolder() {
    if (!showFolder_->isEnabled()) return;
    const QString path = current_.data(GalleryModel::PathRole).toString();
    // The desktop's file manager selects the file when it offers the
    // FileManager1 interface; otherwise the folder opens.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup identifier, left empty here.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")).value()) {
        // The call blocks for at most two seconds; only a proper reply counts as success.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
        // On success the file manager shows the file and nothing else is done.
        if (reply.type() == QDBusMessage::ReplyMessage) return;
    }
    // The line says whether this try failed, not an earlier one.
    ShowError(::ShowFolder(QFileInfo(path).absolutePath(), openUrl));
}

void LargeView::CopyMissing() {
    // With no picture or no missing chunks the clipboard is left alone.
    if (!current_.isValid() || missingList_.isEmpty()) return;
    QGuiApplication::clipboard()->setText(missingList_);
}

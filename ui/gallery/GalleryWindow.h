// "Pictures": every picture of the run as a tile, newest first (or in
// arrival order), with a filter by kind, a search over names and
// descriptions, a tile size slider and a large view of one picture. It is
// fed the run's reports through Apply() and keeps its own copy of them.
//
// New pictures join while a pass or a live session runs without moving the
// tiles the user is looking at: at the top of the newest-first gallery (no
// tile chosen, or the first) they join at once, or during a fast pass as
// soon as the tiles in view have been drawn and seen; anywhere else they are held
// back and the footer says "N new above (Home)" until the user goes to the
// top (Home, the notice, or the scroll bar). In oldest-first order new
// pictures go at the end and nothing is held. The large view follows its
// picture, not a row, so it keeps it either way and does not decide. The footer follows every
// report: the count, the pass or the link, and the thumbnail under way.
// Size and place are remembered.
#pragma once

#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "LinkSources.h"
#include "RunReport.h"

#include <map>
#include <memory>
#include <optional>

struct ChunkSources;

class GalleryModel;
class LargeView;
class PictureNotifier;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QLineEdit;
class QListView;
class QSlider;
class TileDelegate;
class TileLoader;
class UnderWayRenderer;

class GalleryWindow : public QWidget {
    Q_OBJECT
public:
    explicit GalleryWindow(QWidget* parent = nullptr);
    ~GalleryWindow() override;

    GalleryModel* Model() const { return model_; }
    QListView* View() const { return view_; }
    TileLoader* Loader() const { return loader_; }
    UnderWayRenderer* UnderWay() const { return underWay_; }
    PictureNotifier* Notifier() const { return notifier_; }
    // The large view, made on first use.
    LargeView* Large();
    LargeView* LargeIfOpen() const;

    // Opens the large view on `row`.
    void OpenRow(int row);

    // Merged pictures: chunk maps coloured by source in the tiles and the
    // large view (see ChunkSources.h).
    void SetChunkSources(std::shared_ptr<const ChunkSources> sources);

    // Brings the held pictures in and goes to the top.
    void ShowNewPictures();
    // The user is at the top of the newest pictures: those that arrive
    // join at once.
    bool AtTop() const;

public slots:
    // One batch of the run's changes.
    void Apply(const RunReport& report);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RememberAnchor();
    void RestoreAnchor();
    void UpdateCount();
    QString ActivityText() const;
    QString UnderWayText() const;
    void SetEdge(int edge);
    // True when the tiles at the top may be replaced by newer pictures (see
    // Apply): their pictures have been drawn and seen a moment, or they
    // waited long enough.
    bool TopShown();
    void JoinPaced();

    GalleryModel* model_;
    TileLoader* loader_;
    UnderWayRenderer* underWay_;
    TileDelegate* delegate_;
    PictureNotifier* notifier_;
    QListView* view_;
    QComboBox* filter_;
    QLineEdit* search_;
    QComboBox* order_;
    QCheckBox* asWritten_;
    QSlider* size_;
    QLabel* count_;
    QPushButton* newAbove_;
    QPointer<LargeView> large_;
    QTimer searchDelay_;
    QTimer repaint_;

    // The tile at the top of the view before rows were inserted, and where
    // it was, so that it stays there.
    QPersistentModelIndex anchor_;
    int anchorTop_ = 0;
    bool anchorPending_ = false;
    QElapsedTimer anchorHold_;
    QTimer anchorTimer_;
    static constexpr int kAnchorHoldMs = 400;
    bool releasing_ = false;
    bool placed_ = false;

    // Pictures join the top of the newest-first gallery at a pace at which
    // their tiles are seen: `joined_` runs from the last time they did,
    // `pacing_` says that pictures wait silently at the top for the tiles
    // in view to be drawn, `drawn_` that the view was painted after the
    // last tiles were loaded, and `settled_` since when nothing was left to
    // load or draw.
    QElapsedTimer joined_;
    QElapsedTimer settled_;
    QTimer pace_;
    bool pacing_ = false;
    bool drawn_ = true;
    static constexpr int kSeenMs = 300;
    static constexpr int kMaxWaitMs = 700;

    // The latest pass and each link's latest (by LinkReport::id), and
    // whether a link or the pass spoke last.
    std::optional<PassReport> pass_;
    std::map<int, LinkReport> links_;
    bool linkLatest_ = false;
    // Some link is connected now.
    bool LinkConnected() const;
    // What became of the last thumbnail under way, once it ended.
    QString underWayEnd_;
    // Recordings of the last pass that gave nothing or hold no KISS stream
    // (Module1::RecordingVerdict), said on the count line once it is over.
    QStringList verdicts_;
    // Copies of a thumbnail that disagreed on a chunk this run: how many,
    // and the words of the last one.
    std::uint64_t conflicts_ = 0;
    QString lastConflict_;
    std::shared_ptr<const ChunkSources> sources_;
    // Thumbnails heard live: their maps coloured by the link that gave each
    // chunk, shown once two links have run (LinkSources.h).
    LinkSources linkSources_;
    bool linkMaps_ = false;  // sources_ are linkSources_'
};

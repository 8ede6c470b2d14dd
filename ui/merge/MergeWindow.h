// "Merge Recordings...": several recordings of one transmission (stations
// that each lost other frames) merged into a folder of their own by the
// run's session (DecodingSession::mergeRecordings, on its worker, in turn
// with its other commands; the window only shows what it reports). The window follows the merge while it runs (progress,
// stop; closing it stops it too) and then shows its result: every merged
// picture as a gallery tile, per picture which recording gave which chunk
// (the chunk map coloured by source, with a legend naming the recordings),
// and the merge's report to read and copy, the same text kss-decode
// --merge prints.
#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

#include "ChunkSources.h"
#include "RunReport.h"

class GalleryWindow;
class DecodingSession;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace Module1::merge {
struct MergeResult;
}

// The chunks of one picture as a grid of numbered cells in the order of
// the file (its first chunk, the highest number, first), each in the colour
// of the recording that gave it; missing chunks red.
class SourceGrid : public QWidget {
    Q_OBJECT
public:
    explicit SourceGrid(QWidget* parent = nullptr);
    void SetMap(const QList<int>& map);
    const QList<int>& Map() const { return map_; }
    // Where chunk `chunk` is drawn; empty when the map has no such chunk.
    QRect CellRect(int chunk) const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    static constexpr int kColumns = 10;
    static constexpr int kCellHeight = 20;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<int> map_;
};

class MergeWindow : public QWidget {
    Q_OBJECT
public:
    // `recordings` in any order (the merge takes them in the open command's
    // order, which is also the order of precedence); `folder` exists. The
    // merge runs on `session`, which outlives the window.
    MergeWindow(DecodingSession& session, const QStringList& recordings, const QString& folder,
                QWidget* parent = nullptr);
    ~MergeWindow() override;

    void Start();
    // Asks the merge to end; it writes nothing more.
    void Stop();
    bool Running() const { return running_; }
    bool Done() const { return result_ != nullptr; }
    bool StopRequested() const { return stopRequested_; }
    // Valid once Done().
    const Module1::merge::MergeResult& Result() const { return *result_; }
    GalleryWindow* Gallery() const { return gallery_; }
    SourceGrid* Grid() const { return grid_; }
    QString ReportText() const;
    // What the report and the legend call each recording: its file name, or
    // the whole path where two recordings share a name.
    const QStringList& RecordingNames() const { return names_; }
    std::shared_ptr<const ChunkSources> Sources() const { return sources_; }

    // Shows which recording gave which chunks of picture `name`.
    void ShowSources(const QString& name);

    // The RunReport that feeds the gallery: the icons, then the thumbnails
    // (those whose start nobody received as not written), with their files
    // in `folder`, missing chunks and descriptions.
    static RunReport ReportOf(const Module1::merge::MergeResult& result, const QString& folder);
    // The folder offered for a merge: merge-<UTC time> inside `outputFolder`,
    // one that does not exist yet.
    static QString SuggestedFolder(const QString& outputFolder);

signals:
    void finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnReported(const RunReport& report);
    void OnProgress(int stage, quint64 done, quint64 total);
    void OnFinished();

    DecodingSession& session_;
    QStringList recordings_;  // in the merge's order once it ended
    QStringList names_;
    QString folder_;
    std::uint64_t mergeId_ = 0;
    bool running_ = false;
    bool stopRequested_ = false;
    std::shared_ptr<const Module1::merge::MergeResult> result_;
    std::shared_ptr<ChunkSources> sources_;
    QLabel* status_;
    QProgressBar* progress_;
    QPushButton* stop_;
    GalleryWindow* gallery_;
    QLabel* sourceName_;
    QLabel* sourceSummary_;
    SourceGrid* grid_;
    class QScrollArea* gridScroll_;
    QLabel* legend_;
    QPlainTextEdit* report_;
    QPushButton* copy_;
    QPushButton* openFolder_;
    QString shownName_;
};

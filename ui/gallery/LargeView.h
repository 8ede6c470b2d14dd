// One picture large: fit to the window or at its own size, zoom with the
// wheel and keys, previous/next through the gallery's rows, the
// description, time and missing chunks beside it, and what can be done with
// it (save, copy, open in the desktop's viewer, show in its folder, copy the
// missing-chunk list). It follows its picture while new ones arrive, and
// redraws the thumbnail under way as its chunks come.
#pragma once

#include <QImage>
#include <QPersistentModelIndex>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

struct ChunkSources;

class GalleryModel;
class QAbstractItemView;
class QAction;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class UnderWayRenderer;

// Paints an image at a zoom factor.
class ZoomCanvas : public QWidget {
    Q_OBJECT
public:
    explicit ZoomCanvas(QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    // Shrunk, a picture is drawn smooth; enlarged, every pixel stays a sharp
    // square of its own colour (small icons would blur otherwise).
    void SetZoom(double zoom);
    double Zoom() const { return zoom_; }
    const QImage& Image() const { return image_; }
    QSize sizeHint() const override;

signals:
    void wheelZoom(int steps);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QImage image_;
    double zoom_ = 1.0;
};

class LargeView : public QWidget {
    Q_OBJECT
public:
    // `view` gives the order for previous/next (the gallery's list).
    LargeView(GalleryModel* model, UnderWayRenderer* underWay, QWidget* parent = nullptr);

    void ShowRow(int row);
    int Row() const { return current_.isValid() ? current_.row() : -1; }
    QModelIndex Current() const { return current_; }

    void SetFit(bool fit);
    bool Fit() const { return fit_; }
    double Zoom() const;
    void ZoomBy(int steps);
    void SetShowAsWritten(bool asWritten);
    // Merged pictures: the chunk map coloured by source, with its legend.
    void SetChunkSources(std::shared_ptr<const ChunkSources> sources);
    const QImage& Shown() const;

    // Seams for tests: where Save As asks for a file name, and how a URL is
    // handed to the desktop. By default a file dialog and QDesktopServices.
    std::function<QString(const QString& suggested)> chooseSavePath;
    std::function<bool(const QUrl& url)> openUrl;
    // Asked when Save As is given a name whose extension names no format
    // it writes: `question` offers `proposed` instead; true saves there.
    std::function<bool(const QString& question, const QString& proposed)> confirmOtherName;

    // Gives the keyboard focus to the picture, which a screen reader then
    // reads by its name; paging reads the next one.
    void TakeFocus();
    // The line where a failed command says why, empty when none failed.
    QString ErrorText() const;

signals:
    // The view went to `row` of the gallery (opened there, or paged).
    void rowShown(int row);

public:

    void Previous();
    void Next();
    bool SaveAs();
    void Copy();
    void OpenInViewer();
    void ShowInFolder();
    void CopyMissing();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Refresh();
    void UpdateFit();
    void UpdateActions();
    void ShowError(const QString& text);
    QAction* AddAction(const QString& name, const QString& text, const QKeySequence& key,
                       void (LargeView::*slot)());

    GalleryModel* model_;
    UnderWayRenderer* underWay_;
    QPersistentModelIndex current_;
    bool showsUnderWay_ = false;  // the picture shown is the thumbnail under way
    bool fit_ = true;
    bool asWritten_ = false;
    QScrollArea* scroll_;
    ZoomCanvas* canvas_;
    QLabel* name_;
    QLabel* description_;
    QLabel* time_;
    QLabel* progress_;  // the thumbnail under way: received so far, still to come
    QLabel* missing_;
    QLabel* error_;  // what the last command that failed said
    QPushButton* copyMissingButton_;
    QString missingList_;  // what Copy Missing Chunks copies; empty when nothing is missing
    QLabel* zoomLabel_;
    QCheckBox* asWrittenBox_;
    QAction* previous_;
    QAction* next_;
    QAction* copyMissing_;
    QAction* openViewer_;
    QAction* showFolder_;
    QAction* saveAs_;
    std::shared_ptr<const ChunkSources> sources_;
    QLabel* sourcesLegend_;
};

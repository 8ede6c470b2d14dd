// Every picture of the run as a list for the gallery: icons and thumbnails
// in the order they arrived, one entry per file (a file written again
// updates its entry in place), each with its name, file, reception time,
// description (thumbnail i pairs with description i) and missing chunks,
// plus the thumbnail under way as an entry of its own while its chunks come.
//
// The model keeps its own copy of what the run reported (Apply); it never
// reads the engine. The entries are the rows of one list model of the run's
// pictures (PictureEntries, in arrival order); GalleryModel is the
// QSortFilterProxyModel over it that the gallery shows: the entries that
// pass the filter (kind and a search text over names and descriptions),
// newest first unless switched. New entries are inserted as rows, so views
// keep their selection and what they show.
//
// Held entries: while the view has asked to hold (SetHolding), entries that
// arrive are kept out of the rows, so that nothing the user looks at moves;
// ReleaseHeld brings them in. Filters and the search apply to held entries
// as to the others: NewCount counts the held pictures (and those that
// completed in place while held) that pass them.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "RunReport.h"

class GalleryModel;

// One row per entry, in arrival order: the entry's number is its row. The
// thumbnail under way, when there is one, is the last row. Filled by
// GalleryModel::Apply, which owns it.
class PictureEntries : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PictureEntries(GalleryModel* owner);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    friend class GalleryModel;
    GalleryModel* owner_;
};

class GalleryModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    enum class Filter { All, Thumbnails, Icons, Incomplete };

    enum Role {
        PathRole = Qt::UserRole + 1,  // QString: the picture's file
        DescriptionRole,              // QString: a thumbnail's description
        TimeRole,                     // qint64 ms since 1970 UTC, or null when unknown
        MissingRole,                  // QList<int>: chunks lacked, lowest first
        IsThumbnailRole,              // bool
        IsIncompleteRole,             // bool: written with chunks (or an icon's bytes) missing
        IsUnderWayRole,               // bool: the thumbnail being received now
        WrittenRole,                  // bool: false when the file could not be written
        EntryRole,                    // int: the entry's number in arrival order
        ChunkMapRole,                 // QList<bool>: received per chunk, first chunk of the file first (under way)
        VersionRole,                  // int: changes whenever an under-way entry's picture changes
        MissingBytesRole,             // qulonglong: bytes an icon's frame lacked (written as zeros)
    };

    struct Entry {
        PictureReport::Kind kind = PictureReport::Kind::Icon;
        std::size_t index = 0;  // in its own list
        QString name;
        QString path;
        std::int64_t time = 0;
        std::vector<int> missing;
        std::size_t missingBytes = 0;  // an icon's bytes past its frame's end
        bool written = true;
        bool underWay = false;
        bool held = false;    // arrived while holding: not a row yet
        bool unseen = false;  // a picture that arrived while holding (not the one under way)
    };

    explicit GalleryModel(QObject* parent = nullptr);

    // Rows of the list, column 0 unless given.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = QModelIndex()) const override;

    // Takes one batch of the run's changes.
    void Apply(const RunReport& report);
    // Forgets everything (a new output folder, say).
    void Clear();

    void SetFilter(Filter filter);
    Filter filter() const { return filter_; }
    // Rows whose name or description contains `text` (case-insensitive).
    void SetSearch(const QString& text);
    QString search() const { return search_; }
    void SetNewestFirst(bool newestFirst);
    bool newestFirst() const { return newestFirst_; }

    // While holding, entries that arrive (pictures and the thumbnail under
    // way) are held instead of inserted as rows; turning it off does not
    // bring them in, ReleaseHeld does.
    void SetHolding(bool holding) { holding_ = holding; }
    bool Holding() const { return holding_; }
    // Inserts every held entry that passes the filter, in its place, and
    // forgets which pictures were new. Rows already there keep their order.
    void ReleaseHeld();
    bool HasHeld() const;
    // Pictures that arrived while holding and pass the filter: held ones,
    // and a thumbnail under way (already a row) that completed meanwhile.
    // The thumbnail still under way is never counted.
    int NewCount() const;
    // Pictures of the run, the thumbnail under way not counted.
    int PictureCount() const { return EntryCount() - (underWayEntry_ >= 0 ? 1 : 0); }
    // Pictures that pass the filter, held ones included.
    int MatchingCount() const;

    const Entry& EntryAt(int row) const;
    int EntryCount() const { return static_cast<int>(entries_.size()); }
    // The row of entry `entry`, or -1 when it is filtered out.
    int RowOfEntry(int entry) const;
    QString Description(std::size_t thumbnailIndex) const;

    // The thumbnail under way, when there is one.
    const std::optional<ThumbnailUnderWay>& UnderWay() const { return underWay_; }
    int UnderWayEntry() const { return underWayEntry_; }

    // "thumb_4B560109.jpg: chunks 6 missing", "...: chunks 6, 7 missing",
    // "icon_3.bmp: 2048 bytes missing".
    static QString MissingText(const QString& name, const std::vector<int>& missing, std::size_t missingBytes = 0);
    // The reception time in the engine's words (FormatReceptionTime), or
    // empty for an unknown time.
    static QString TimeText(std::int64_t time);
    // The text a screen reader says for an entry.
    QString AccessibleText(int entry) const;
    QString AccessibleDescription(int entry) const;

signals:
    // The thumbnail under way changed (its chunks or its end).
    void underWayChanged();
    // Entries arrived (before the filter): how many.
    void entriesAdded(int count);
    // A picture's file was written again (a second open of a recording,
    // a thumbnail that gained chunks): its one entry now tells of the new
    // file. Sent before the entry's row changes.
    void pictureRewritten(const QString& path);
    // The thumbnail under way was written as a file the gallery has already:
    // its entry went, and entry `entry` tells of the file.
    void underWayWrittenAs(int entry);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    friend class PictureEntries;
    QVariant EntryData(int number, int role) const;
    bool Passes(const Entry& entry) const;
    void Mark(int number, bool held);
    // The source rows from `first` to `last` changed: the proxy filters
    // them again.
    void Changed(int first, int last);
    // Appends `entries` as rows before the thumbnail under way (at the end
    // when there is none).
    void Insert(std::vector<Entry> entries);
    void RemoveUnderWay();

    PictureEntries* entries_model_;
    std::vector<Entry> entries_;
    QHash<QString, int> byPath_;          // the entry of each written picture's file
    std::vector<QString> descriptions_;   // by thumbnail index
    std::optional<ThumbnailUnderWay> underWay_;
    int underWayEntry_ = -1;
    int underWayVersion_ = 0;
    std::size_t thumbnails_ = 0;  // thumbnails written: the next one's index
    Filter filter_ = Filter::All;
    QString search_;
    bool newestFirst_ = true;
    bool holding_ = false;
    // The lowest entry number marked held or unseen since the last release:
    // marked entries are all at or above it.
    int firstMarked_ = std::numeric_limits<int>::max();

    // What the marked entries come to (see Marked), as of change `markedAt_`.
    struct MarkedCounts {
        bool held = false;    // any entry held
        int fresh = 0;        // unseen pictures that pass the filter
        int heldPassing = 0;  // held pictures that pass the filter
    };
    const MarkedCounts& Marked() const;
    std::uint64_t changes_ = 0;  // counts every change to entries, rows or marks
    mutable std::uint64_t markedAt_ = ~std::uint64_t{0};
    mutable MarkedCounts marked_;
};

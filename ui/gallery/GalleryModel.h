// Every picture of the run as a list for the gallery: icons and thumbnails
// in the order they arrived, each with its name, file, reception time,
// description (thumbnail i pairs with description i) and missing chunks,
// plus the thumbnail under way as an entry of its own while its chunks come.
//
// The model keeps its own copy of what the run reported (Apply); it never
// reads the engine. Rows are the entries that pass the filter (kind and a
// search text over names and descriptions), newest first unless switched.
// New entries are inserted as rows, so views keep their selection and what
// they show.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "RunReport.h"

class GalleryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Filter { All, Thumbnails, Icons, Incomplete };

    enum Role {
        PathRole = Qt::UserRole + 1,  // QString: the picture's file
        DescriptionRole,              // QString: a thumbnail's description
        TimeRole,                     // qint64 ms since 1970 UTC, or null when unknown
        MissingRole,                  // QList<int>: chunks lacked, lowest first
        IsThumbnailRole,              // bool
        IsIncompleteRole,             // bool: written with chunks missing
        IsUnderWayRole,               // bool: the thumbnail being received now
        WrittenRole,                  // bool: false when the file could not be written
        EntryRole,                    // int: the entry's number in arrival order
        ChunkMapRole,                 // QList<bool>: received per chunk, first chunk of the file first (under way)
        VersionRole,                  // int: changes whenever an under-way entry's picture changes
    };

    struct Entry {
        PictureReport::Kind kind = PictureReport::Kind::Icon;
        std::size_t index = 0;  // in its own list
        QString name;
        QString path;
        std::int64_t time = 0;
        std::vector<int> missing;
        bool written = true;
        bool underWay = false;
    };

    explicit GalleryModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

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

    const Entry& EntryAt(int row) const;
    int EntryCount() const { return static_cast<int>(entries_.size()); }
    // The row of entry `entry`, or -1 when it is filtered out.
    int RowOfEntry(int entry) const;
    QString Description(std::size_t thumbnailIndex) const;

    // The thumbnail under way, when there is one.
    const std::optional<ThumbnailUnderWay>& UnderWay() const { return underWay_; }
    int UnderWayEntry() const { return underWayEntry_; }

    // "thumb_4B560109.jpg: chunks 6 missing", "...: chunks 6, 7 missing".
    static QString MissingText(const QString& name, const std::vector<int>& missing);
    // "2026-12-13 09:12:08 UTC" or empty for an unknown time.
    static QString TimeText(std::int64_t time);
    // The text a screen reader says for an entry.
    QString AccessibleText(int entry) const;
    QString AccessibleDescription(int entry) const;

signals:
    // The thumbnail under way changed (its chunks or its end).
    void underWayChanged();
    // Entries arrived (before the filter): how many.
    void entriesAdded(int count);

private:
    bool Passes(const Entry& entry, int number) const;
    int RowForPosition(int position) const;  // row of visible_[position]
    void Rebuild();
    void InsertVisible(int entry);
    void RemoveVisible(int entry);
    void ChangeEntry(int entry);

    std::vector<Entry> entries_;
    std::vector<QString> descriptions_;   // by thumbnail index
    std::vector<int> visible_;            // entry numbers passing the filter, ascending
    std::optional<ThumbnailUnderWay> underWay_;
    int underWayEntry_ = -1;
    int underWayVersion_ = 0;
    std::size_t thumbnails_ = 0;  // thumbnails written: the next one's index
    Filter filter_ = Filter::All;
    QString search_;
    bool newestFirst_ = true;
};

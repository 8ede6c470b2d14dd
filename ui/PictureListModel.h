// The icon list and the thumbnail list as Qt models over the window's own
// copies of what the run reported: each entry's file name, its reception
// time and, for a thumbnail, the chunks it lacked. The thumbnail model also
// keeps the descriptions, which pair with thumbnails by position alone (a
// description may come before or after its thumbnail, or have none).
//
// Nothing here reads the engine: the window appends what the session's
// reports tell, so painting a list never waits for a decode pass.
//
// Every entry's tooltip gives the picture's reception time (UTC, ISO 8601)
// when its recording carried one. A thumbnail that was written with chunks
// missing, or an icon whose frame ended before its last byte (the rest of
// its file is zeros), is drawn in a warning colour with a small mark beside
// its name, and its tooltip names the missing chunk numbers or bytes. The name itself, the preview
// and the description are those of any other entry.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

struct ConflictReport;
struct PictureReport;

class PictureListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { Icons, Thumbnails };

    explicit PictureListModel(Kind kind, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Adds the pictures of this model's kind from `pictures` at the end, in
    // one insertion. Pictures of the other kind are skipped, and so are
    // copies (PictureReport::copy): another link's copy of a picture listed
    // already goes into that entry (Update), never into one of its own.
    void Append(const std::vector<PictureReport>& pictures);
    // A copy of a picture of this model's kind went into its file: the
    // entry it was listed as (row `index`, found by its name should the
    // list have stopped growing) now tells what the file lacks; it keeps
    // its own reception time. Returns the row, or -1 when no entry is that
    // picture's.
    int Update(const PictureReport& picture);
    // Copies of thumbnail entry `conflict.index` disagreed on a chunk's
    // bytes: its tooltip says which chunk and how the copies voted (the
    // latest vote for each chunk). Returns the row, or -1.
    int NoteConflict(const ConflictReport& conflict);

    // Keeps description `index` (its bytes as received).
    void SetDescription(std::size_t index, QByteArray text);
    // The description paired with `row`, when one has arrived.
    std::optional<QByteArray> Description(int row) const;

    // The entry's file name; empty for a row that doesn't exist.
    QString Name(int row) const;

    // "2026-03-01T14:05:09.250Z" for milliseconds since 1970-01-01 UTC.
    static QString ReceptionTimeText(std::int64_t msSinceEpoch);
    // The tooltip of an entry: its reception time and, for a thumbnail,
    // the chunks it lacked and the chunks its copies disagreed on (the
    // engine's words for each), for an icon the bytes it lacked. Empty when
    // there is none of these.
    static QString ToolTip(std::int64_t time, const std::vector<int>& missing, std::size_t missingBytes = 0,
                           const std::vector<std::pair<int, QString>>& conflicts = {});
    // The colour of an incomplete thumbnail's name.
    static const QColor kIncompleteColour;

private:
    struct Entry {
        QString name;
        std::int64_t time;
        std::vector<int> missing;  // lowest first
        std::size_t missingBytes;  // an icon's bytes past its frame's end
        std::vector<std::pair<int, QString>> conflicts{};  // chunk, the engine's words for its vote
        bool Incomplete() const { return !missing.empty() || missingBytes > 0; }
    };

    // The row of picture `index` named `name`: row `index`, unless the list
    // stopped growing before it; -1 when there is none.
    int RowOf(std::size_t index, const QString& name) const;

    Kind kind_;
    std::vector<Entry> entries_;
    std::vector<std::optional<QByteArray>> descriptions_;
};

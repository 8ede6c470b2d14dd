/*
 * Holds one list of pictures for a list view, either icons or thumbnails depending on the Kind
 * given at construction, fed from the run's PictureReports. Append adds rows, and Update and
 * NoteConflict change a row found by RowOf. SetDescription stores text by the same index the rows
 * use. data() works out the tooltip, colour, mark and screen-reader text from an entry each time
 * it is asked, so a change to a row only needs dataChanged for the roles it affects.
 */
#include "PictureListModel.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QStringList>

#include <algorithm>
#include <limits>

#include "Module1.h"
#include "RunReport.h"

// The same colour paints an incomplete entry's name and the disc of its mark.
const QColor PictureListModel::kIncompleteColour(176, 32, 0);

namespace {

// The mark beside an incomplete thumbnail's name: a small warning-coloured
// disc with a white bar, the common sign for "look here".
QPixmap IncompleteMark() {
    // Built on first use and kept in a function-local static, so every later call returns the same
    // pixmap.
    static const QPixmap mark = [] {
        QPixmap pixmap(9, 9);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PictureListModel::kIncompleteColour);
        painter.drawEllipse(QRectF(0.5, 0.5, 8, 8));
        // A 1 x 3 white bar at (4, 2) and a single white pixel at (4, 6) form the sign inside the
        // 9 x 9 disc.
        painter.fillRect(QRect(4, 2, 1, 3), Qt::white);
        painter.fillRect(QRect(4, 6, 1, 1), Qt::white);
        return pixmap;
    }();
    return mark;
}

// A view counts rows in int; beyond that a list stops growing on screen.
constexpr std::size_t kMaxRows = static_cast<std::size_t>(std::numeric_limits<int>::max());

}  // namespace

PictureListModel::PictureListModel(Kind kind, QObject* parent) : QAbstractListModel(parent), kind_(kind) {}

int PictureListModel::rowCount(const QModelIndex& parent) const {
    // A list has rows only under the invisible root, so any valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant PictureListModel::data(const QModelIndex& index, int role) const {
    // Invalid indexes and rows past the entries give no data for any role.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Entry& entry = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return entry.name;
    case Qt::ToolTipRole: {
        const QString tip = ToolTip(entry.time, entry.missing, entry.missingBytes, entry.conflicts);
        // An empty tooltip becomes an empty QVariant, so the view shows no tooltip at all.
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::ForegroundRole:
        return entry.Incomplete() ? QVariant(kIncompleteColour) : QVariant();
    case Qt::DecorationRole:
        return entry.Incomplete() ? QVariant(IncompleteMark()) : QVariant();
    case Qt::AccessibleDescriptionRole: {
        // A screen reader reads the entry by its name, and then this: what
        // the window shows beside it or only in colour and tooltip (the
        // thumbnail's description, its missing chunks, its time).
        QStringList said;
        // The description bytes are read as Latin-1. Each tooltip line becomes its own part, so a
        // description plus a three-line tooltip gives four parts joined by "; ".
        if (const std::optional<QByteArray> text = Description(index.row()); text && !text->isEmpty())
            said.append(QString::fromLatin1(*text));
        if (const QString tip = ToolTip(entry.time, entry.missing, entry.missingBytes, entry.conflicts);
            !tip.isEmpty())
            said.append(tip.split(QLatin1Char('\n')));
        return said.isEmpty() ? QVariant() : QVariant(said.join(QStringLiteral("; ")));
    }
    default:
        return {};
    }
}

void PictureListModel::Append(const std::vector<PictureReport>& pictures) {
    const auto wanted = kind_ == Kind::Icons ? PictureReport::Kind::Icon : PictureReport::Kind::Thumbnail;
    // `mine` applies the loop's own test (this model's kind, not a copy), so beginInsertRows
    // announces exactly as many rows as are then pushed.
    const std::size_t mine = static_cast<std::size_t>(
        std::count_if(pictures.begin(), pictures.end(),
                      [wanted](const PictureReport& p) { return p.kind == wanted && !p.copy; }));
    // For example, with 3 entries and a report of 5 pictures holding 2 non-copy thumbnails, a
    // thumbnail model announces rows 3 to 4. Once kMaxRows is reached, room is 0 and nothing is
    // added.
    const std::size_t room = kMaxRows - entries_.size();
    const std::size_t adding = std::min(mine, room);
    if (adding == 0) return;
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(adding) - 1);
    entries_.reserve(entries_.size() + adding);
    for (const PictureReport& picture : pictures) {
        if (picture.kind != wanted || picture.copy) continue;
        // Stops at the announced count. This matters only when `room` cut `adding` below `mine`.
        if (entries_.size() == static_cast<std::size_t>(first) + adding) break;
        // A new entry starts with no conflicts; NoteConflict adds them later.
        entries_.push_back({picture.name, picture.time, picture.missing, picture.missingBytes});
    }
    endInsertRows();
}

int PictureListModel::Update(const PictureReport& picture) {
    const auto wanted = kind_ == Kind::Icons ? PictureReport::Kind::Icon : PictureReport::Kind::Thumbnail;
    // Returns -1 for a picture of the other kind or a name not listed; otherwise it returns the
    // changed row.
    if (picture.kind != wanted) return -1;
    const int row = RowOf(picture.index, picture.name);
    if (row < 0) return -1;
    Entry& entry = entries_[static_cast<std::size_t>(row)];
    // Only the missing chunks and bytes change; the name, time and conflicts stay as they were.
    entry.missing = picture.missing;
    entry.missingBytes = picture.missingBytes;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {Qt::ToolTipRole, Qt::ForegroundRole, Qt::DecorationRole, Qt::AccessibleDescriptionRole});
    return row;
}

int PictureListModel::RowOf(std::size_t index, const QString& name) const {
    // Rows are listed in the order the run listed its pictures.
    if (index < entries_.size() && entries_[index].name == name) return static_cast<int>(index);
    // Otherwise the entries are searched from the end, so a name listed twice resolves to its
    // latest row.
    for (std::size_t i = entries_.size(); i-- > 0;)
        if (entries_[i].name == name) return static_cast<int>(i);
    return -1;
}

int PictureListModel::NoteConflict(const ConflictReport& conflict) {
    // Only the thumbnail list keeps conflicts; an icon list returns -1.
    if (kind_ != Kind::Thumbnails) return -1;
    const int row = RowOf(conflict.index, conflict.name);
    if (row < 0) return -1;
    auto& conflicts = entries_[static_cast<std::size_t>(row)].conflicts;
    const QString text = QString::fromStdString(
        Module1::ChunkConflictText(conflict.name.toStdString(), conflict.chunk, conflict.votes));
    // Each chunk has one text. A later report on the same chunk replaces it, so the tooltip shows
    // one line per chunk, in the order the chunks were first reported.
    const auto same = std::find_if(conflicts.begin(), conflicts.end(),
                                   [&](const auto& c) { return c.first == conflict.chunk; });
    if (same != conflicts.end()) same->second = text;
    else conflicts.emplace_back(conflict.chunk, text);
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
    return row;
}

void PictureListModel::SetDescription(std::size_t index, QByteArray text) {
    // A description may come before its row exists. The vector grows, and any gap left behind
    // holds empty byte arrays.
    if (index >= descriptions_.size()) descriptions_.resize(index + 1);
    descriptions_[index] = std::move(text);
    // A thumbnail's entry reads its description to a screen reader.
    if (index < entries_.size()) {
        const QModelIndex row = this->index(static_cast<int>(index));
        emit dataChanged(row, row, {Qt::AccessibleDescriptionRole});
    }
}

std::optional<QByteArray> PictureListModel::Description(int row) const {
    // Returns nullopt past the stored descriptions. A gap left by SetDescription comes back as an
    // empty array, which data() also ignores.
    if (row < 0 || static_cast<std::size_t>(row) >= descriptions_.size()) return std::nullopt;
    return descriptions_[static_cast<std::size_t>(row)];
}

QString PictureListModel::Name(int row) const {
    // Returns an empty name for a row that is out of range.
    if (row < 0 || row >= rowCount()) return {};
    return entries_[static_cast<std::size_t>(row)].name;
}

QString PictureListModel::ReceptionTimeText(std::int64_t msSinceEpoch) {
    // The engine's own wording, so that the window and kss-decode agree.
    return QString::fromStdString(Module1::FormatReceptionTime(msSinceEpoch));
}

QString PictureListModel::ToolTip(std::int64_t time, const std::vector<int>& missing, std::size_t missingBytes,
                                  const std::vector<std::pair<int, QString>>& conflicts) {
    QStringList lines;
    // Lines come in this order: time, missing chunks, missing bytes, then one line per conflict. A
    // time equal to kNoTime adds no line.
    if (time != Module1::kNoTime) lines.append(QStringLiteral("Received %1").arg(ReceptionTimeText(time)));
    if (!missing.empty()) {
        // The engine's wording, as kss-decode and the gallery say it.
        lines.append(QStringLiteral("Incomplete: ") + QString::fromStdString(Module1::MissingChunksPhrase(missing)));
    }
    if (missingBytes > 0)
        lines.append(QStringLiteral("Incomplete: ") + QString::fromStdString(Module1::MissingBytesPhrase(missingBytes)));
    // Where copies disagreed, the bytes kept and how they were chosen.
    for (const auto& [chunk, text] : conflicts) lines.append(QStringLiteral("Copies disagreed on ") + text);
    // Joined with newlines. The result is empty when there is nothing to say, and data() then
    // gives no tooltip.
    return lines.join(QLatin1Char('\n'));
}

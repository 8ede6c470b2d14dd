/*
 * Keeps the gallery's pictures in entries_ in arrival order and shows them through a proxy that
 * sorts by that order and filters by kind, completeness, search text and hold. PictureEntries is a
 * flat list model that only forwards its row count and data to its owner. Apply turns each run
 * report into new entries, into rewrites of entries found through byPath_, and into the one entry
 * of the thumbnail under way, which is always the last. While holding_ is set, arriving entries
 * are held out of view and counted as new until ReleaseHeld. Every change bumps changes_, which
 * keys the cached figures of Marked.
 */
#include "GalleryModel.h"

#include "ChunkStates.h"
#include "Module1.h"
#include "Wording.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// An unknown reception time (the engine's own marker).
constexpr std::int64_t kUnknownTime = Module1::kNoTime;

}  // namespace

PictureEntries::PictureEntries(GalleryModel* owner) : QAbstractListModel(owner), owner_(owner) {}

int PictureEntries::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : owner_->EntryCount();
}

QVariant PictureEntries::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    return owner_->EntryData(index.row(), role);
}

GalleryModel::GalleryModel(QObject* parent) : QSortFilterProxyModel(parent), entries_model_(new PictureEntries(this)) {
    setSourceModel(entries_model_);
    // Arrival order is the entries' order: newest first is that order
    // turned round. Rows that arrive are placed by it as they come.
    setDynamicSortFilter(true);
    // lessThan compares source rows, so descending order lists the last entry to arrive first.
    sort(0, Qt::DescendingOrder);
}

QModelIndex GalleryModel::index(int row, int column, const QModelIndex& parent) const {
    return QSortFilterProxyModel::index(row, column, parent);
}

bool GalleryModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    return left.row() < right.row();
}

bool GalleryModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    // Held entries stay out of view whatever the filter says, until ReleaseHeld or SetNewestFirst
    // clears them.
    const Entry& entry = entries_[static_cast<std::size_t>(sourceRow)];
    return !entry.held && Passes(entry);
}

const GalleryModel::Entry& GalleryModel::EntryAt(int row) const {
    // row is a row of this proxy, mapped to the entry number it shows.
    return entries_[static_cast<std::size_t>(mapToSource(index(row)).row())];
}

int GalleryModel::RowOfEntry(int entry) const {
    if (entry < 0 || entry >= EntryCount()) return -1;
    // Gives -1 for an entry that exists but is filtered out or held, since mapFromSource then
    // gives an invalid index.
    return mapFromSource(entries_model_->index(entry)).row();
}

QString GalleryModel::Description(std::size_t thumbnailIndex) const {
    // Descriptions pair with thumbnails by index alone; one that has not arrived reads as empty.
    return thumbnailIndex < descriptions_.size() ? descriptions_[thumbnailIndex] : QString();
}

QString GalleryModel::MissingText(const QString& name, const std::vector<int>& missing, std::size_t missingBytes) {
    // A byte count (an icon cut short) is worded in preference to chunk numbers; with neither, the
    // text is empty and callers leave it out.
    if (missingBytes > 0) return name + QStringLiteral(": ") + QString::fromStdString(Module1::MissingBytesPhrase(missingBytes));
    if (missing.empty()) return QString();
    return name + QStringLiteral(": ") + QString::fromStdString(Module1::MissingChunksPhrase(missing));
}

QString GalleryModel::TimeText(std::int64_t time) {
    // The engine's wording, as the main window's lists and kss-decode show it.
    return QString::fromStdString(Module1::FormatReceptionTime(time));
}

QString GalleryModel::AccessibleText(int number) const {
    // number is an entry number, not a proxy row.
    const Entry& entry = entries_[static_cast<std::size_t>(number)];
    QString text = entry.name;
    if (entry.kind == PictureReport::Kind::Thumbnail) {
        const QString description = Description(entry.index);
        if (!description.isEmpty()) text += QStringLiteral(", ") + description;
    }
    return text;
}

QString GalleryModel::AccessibleDescription(int number) const {
    const Entry& entry = entries_[static_cast<std::size_t>(number)];
    QStringList parts;
    if (entry.underWay && underWay_) {
        int received = 0;
        // received is indexed by chunk number, and index 0 is not read here; chunks past its end
        // count as not received. Mark 5 with chunks 5 and 3 received gives 2 of 5.
        for (int chunk = 1; chunk <= underWay_->mark && chunk < static_cast<int>(underWay_->received.size());
             ++chunk)
            received += underWay_->received[static_cast<std::size_t>(chunk)] ? 1 : 0;
        parts << QStringLiteral("being received: ") +
                     QString::fromStdString(Module1::ChunksOfText(static_cast<std::size_t>(received),
                                                                  static_cast<std::size_t>(underWay_->mark)));
        // Gaps that the chunks still to come can't fill are missing already.
        QList<bool> map;
        // Built highest chunk first, as ChunkStatesOf expects: for mark 5 with chunks 5 and 3
        // received, the map is true, false, true, false, false, so chunk 4 is missing and chunks 2
        // and 1 are not yet received.
        for (int chunk = underWay_->mark; chunk >= 1; --chunk)
            map << (chunk < static_cast<int>(underWay_->received.size()) &&
                    underWay_->received[static_cast<std::size_t>(chunk)]);
        const QList<ChunkState> states = ChunkStatesOf(map, true);
        if (const std::vector<int> missing = ChunksIn(states, ChunkState::Missing); !missing.empty())
            parts << QString::fromStdString(Module1::MissingChunksPhrase(missing));
        if (const QString notYet = NotYetText(ChunksIn(states, ChunkState::NotYet)); !notYet.isEmpty()) parts << notYet;
    } else {
        // Entries not under way are named by their kind instead of by their progress.
        parts << (entry.kind == PictureReport::Kind::Icon ? QStringLiteral("icon") : QStringLiteral("thumbnail"));
    }
    if (!entry.missing.empty())
        parts << QStringLiteral("incomplete: ") + QString::fromStdString(Module1::MissingChunksPhrase(entry.missing));
    if (entry.missingBytes > 0)
        parts << QStringLiteral("incomplete: ") + QString::fromStdString(Module1::MissingBytesPhrase(entry.missingBytes));
    if (!entry.written) parts << QStringLiteral("could not be written");
    const QString time = TimeText(entry.time);
    if (!time.isEmpty()) parts << QStringLiteral("received %1").arg(time);
    return parts.join(QStringLiteral("; "));
}

QVariant GalleryModel::EntryData(int number, int role) const {
    const Entry& entry = entries_[static_cast<std::size_t>(number)];
    const bool thumbnail = entry.kind == PictureReport::Kind::Thumbnail;
    switch (role) {
    case Qt::DisplayRole:
        return entry.name;
    case Qt::ToolTipRole: {
        // Name, description, reception time and missing part go on separate lines, each left out
        // when empty.
        QStringList lines{entry.name};
        if (thumbnail && !Description(entry.index).isEmpty()) lines << Description(entry.index);
        if (!TimeText(entry.time).isEmpty()) lines << TimeText(entry.time);
        if (const QString missing = MissingText(entry.name, entry.missing, entry.missingBytes); !missing.isEmpty())
            lines << missing;
        return lines.join(QLatin1Char('\n'));
    }
    case Qt::AccessibleTextRole:
        return AccessibleText(number);
    case Qt::AccessibleDescriptionRole:
        return AccessibleDescription(number);
    case PathRole:
        return entry.path;
    case DescriptionRole:
        return thumbnail ? Description(entry.index) : QString();
    case TimeRole:
        // A null value tells views the time is unknown, so they never show the engine's marker.
        return entry.time == kUnknownTime ? QVariant() : QVariant::fromValue<qint64>(entry.time);
    case MissingRole: {
        QList<int> missing(entry.missing.begin(), entry.missing.end());
        return QVariant::fromValue(missing);
    }
    case IsThumbnailRole:
        return thumbnail;
    case IsIncompleteRole:
        return !entry.missing.empty() || entry.missingBytes > 0;
    case IsUnderWayRole:
        return entry.underWay;
    case WrittenRole:
        return entry.written;
    case EntryRole:
        return number;
    case ChunkMapRole: {
        QList<bool> map;
        if (entry.underWay && underWay_) {
            // Only the entry under way has a chunk map, highest chunk first; every other entry
            // gives an empty list.
            for (int chunk = underWay_->mark; chunk >= 1; --chunk)
                map << (chunk < static_cast<int>(underWay_->received.size()) &&
                        underWay_->received[static_cast<std::size_t>(chunk)]);
        }
        return QVariant::fromValue(map);
    }
    case VersionRole:
        // underWayVersion_ grows with every active report of the thumbnail under way, so a view
        // can tell its chunk map changed; every other entry gives 0.
        return entry.underWay ? underWayVersion_ : 0;
    case MissingBytesRole:
        return QVariant::fromValue<qulonglong>(entry.missingBytes);
    default:
        return {};
    }
}

bool GalleryModel::Passes(const Entry& entry) const {
    switch (filter_) {
    case Filter::All:
        break;
    case Filter::Thumbnails:
        if (entry.kind != PictureReport::Kind::Thumbnail) return false;
        break;
    case Filter::Icons:
        if (entry.kind != PictureReport::Kind::Icon) return false;
        break;
    case Filter::Incomplete:
        // Incomplete means missing chunks or missing bytes, the same test IsIncompleteRole
        // reports.
        if (entry.missing.empty() && entry.missingBytes == 0) return false;
        break;
    }
    // search_ is stored trimmed, so a search of spaces alone matches everything.
    if (search_.isEmpty()) return true;
    if (entry.name.contains(search_, Qt::CaseInsensitive)) return true;
    return entry.kind == PictureReport::Kind::Thumbnail &&
           Description(entry.index).contains(search_, Qt::CaseInsensitive);
}

void GalleryModel::Mark(int number, bool held) {
    ++changes_;
    Entry& entry = entries_[static_cast<std::size_t>(number)];
    entry.held = held;
    // An entry under way is not counted as new; the written picture that takes its place is.
    entry.unseen = !entry.underWay;
    // firstMarked_ is the lowest entry that may be held or unseen; the scans in Marked,
    // ReleaseHeld and SetNewestFirst start there.
    firstMarked_ = std::min(firstMarked_, number);
}

// One pass over the marked entries gives all three figures; the footer
// asks for them after every change, and a long hold during a pass can mark
// many entries, so they are kept until the next change.
const GalleryModel::MarkedCounts& GalleryModel::Marked() const {
    // Any change since the last pass moved changes_ and forces a new pass.
    if (markedAt_ == changes_) return marked_;
    marked_ = MarkedCounts{};
    for (int number = firstMarked_; number < static_cast<int>(entries_.size()); ++number) {
        const Entry& entry = entries_[static_cast<std::size_t>(number)];
        if (!entry.held && !entry.unseen) continue;
        // Set by any held entry, even one the filter rejects or one under way, so HasHeld tells
        // whether ReleaseHeld has anything to release.
        marked_.held = marked_.held || entry.held;
        // Only written entries that pass the filter count toward the two figures.
        if (entry.underWay || !Passes(entry)) continue;
        if (entry.unseen) ++marked_.fresh;
        if (entry.held) ++marked_.heldPassing;
    }
    markedAt_ = changes_;
    return marked_;
}

bool GalleryModel::HasHeld() const { return Marked().held; }

int GalleryModel::NewCount() const { return Marked().fresh; }

int GalleryModel::MatchingCount() const {
    int count = rowCount();
    // rowCount counts visible rows; the row under way is no match yet, while held entries that
    // pass would be: 10 visible rows including the one under way, plus 3 such held entries, give 9
    // + 3 = 12.
    if (underWayEntry_ >= 0 && RowOfEntry(underWayEntry_) >= 0) --count;
    return count + Marked().heldPassing;
}

void GalleryModel::Changed(int first, int last) {
    // Bumped even for an empty range, so a caller that changed no row still drops the cached
    // figures.
    ++changes_;
    if (first > last) return;
    // Every role: the filter and the order read the entries themselves.
    emit entries_model_->dataChanged(entries_model_->index(first), entries_model_->index(last));
}

void GalleryModel::ReleaseHeld() {
    ++changes_;
    const int first = firstMarked_;
    int last = -1;
    // Every entry from first on loses its new mark, and last ends at the highest held one, so one
    // dataChanged covers every row that becomes visible.
    for (int number = first; number < static_cast<int>(entries_.size()); ++number) {
        Entry& entry = entries_[static_cast<std::size_t>(number)];
        entry.unseen = false;
        if (!entry.held) continue;
        entry.held = false;
        last = number;
    }
    firstMarked_ = std::numeric_limits<int>::max();
    // Held entries arrived after every row but the thumbnail under way: the
    // proxy takes the ones that pass in, side by side.
    if (last >= 0) Changed(first, last);
}

void GalleryModel::Insert(std::vector<Entry> fresh) {
    if (fresh.empty()) return;
    ++changes_;
    // New entries go before the thumbnail under way, so it stays last and the numbers byPath_
    // holds for earlier entries don't shift.
    const int at = underWayEntry_ >= 0 ? underWayEntry_ : static_cast<int>(entries_.size());
    const int count = static_cast<int>(fresh.size());
    entries_model_->beginInsertRows(QModelIndex(), at, at + count - 1);
    for (int i = 0; i < count; ++i) {
        Entry& entry = fresh[static_cast<std::size_t>(i)];
        // While holding, each new entry is hidden and counted as new.
        if (holding_) {
            entry.held = true;
            entry.unseen = true;
            firstMarked_ = std::min(firstMarked_, at + i);
        }
        byPath_.insert(entry.path, at + i);
    }
    entries_.insert(entries_.begin() + at, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    // The entry under way moved down by the count; its number has to be right before
    // endInsertRows, whose listeners may read it.
    if (underWayEntry_ >= 0) underWayEntry_ += count;
    entries_model_->endInsertRows();
}

void GalleryModel::RemoveUnderWay() {
    // It is the last entry.
    const int number = underWayEntry_;
    ++changes_;
    entries_model_->beginRemoveRows(QModelIndex(), number, number);
    entries_.erase(entries_.begin() + number);
    underWayEntry_ = -1;
    underWay_.reset();
    entries_model_->endRemoveRows();
}

void GalleryModel::Apply(const RunReport& report) {
    ++changes_;
    int added = 0;

    // Descriptions first: a thumbnail in the same batch then shows its own.
    std::vector<std::size_t> described;
    for (const DescriptionReport& description : report.descriptions) {
        // Descriptions may arrive out of order; the list grows to the highest index and leaves
        // empty texts in between.
        if (description.index >= descriptions_.size()) descriptions_.resize(description.index + 1);
        descriptions_[description.index] = QString::fromLatin1(description.text);
        described.push_back(description.index);
    }

    // New pictures of a batch land side by side before the thumbnail under
    // way: they are inserted as one.
    std::vector<Entry> fresh;
    QSet<QString> freshPaths;
    // Inserts the pending new entries before handling a picture that needs entry numbers, so
    // byPath_ and underWayEntry_ count them; freshPaths is cleared because those paths are now in
    // byPath_.
    const auto flushFresh = [&] {
        freshPaths.clear();
        Insert(std::exchange(fresh, {}));
    };

    for (const PictureReport& picture : report.pictures) {
        Entry entry;
        entry.kind = picture.kind;
        entry.index = picture.index;
        entry.name = picture.name;
        entry.path = picture.path;
        entry.time = picture.time;
        entry.missing = picture.missing;
        entry.missingBytes = picture.missingBytes;
        entry.written = picture.written;
        // A path met twice in one batch counts as known the second time: the first is flushed in,
        // then rewritten.
        const bool known = byPath_.contains(picture.path) || freshPaths.contains(picture.path);
        // Another live link's copy of a thumbnail listed already is no new
        // picture: it goes into that picture's entry, never one of its own.
        if (picture.copy && !known) continue;
        if (picture.kind == PictureReport::Kind::Thumbnail && !picture.copy) ++thumbnails_;
        if (known) {
            // The file was written again (a recording opened twice, a
            // thumbnail that gained chunks, another link's copy that filled
            // its gaps): its one entry, where it is, tells of the new file
            // from now on.
            flushFresh();
            // byPath_ never holds the entry under way, so removing that last entry below leaves
            // this number valid.
            const int number = byPath_.value(picture.path);
            // A copy ends its own link's thumbnail under way, not another's.
            const bool wasUnderWay = picture.kind == PictureReport::Kind::Thumbnail && underWayEntry_ >= 0 &&
                                     (!picture.copy || (underWay_ && underWay_->link == picture.link));
            // The thumbnail under way was this file: its entry goes.
            if (wasUnderWay) RemoveUnderWay();
            Entry& kept = entries_[static_cast<std::size_t>(number)];
            // A copy carries no time of its own: the picture's stays.
            if (picture.copy) entry.time = kept.time;
            // The replacement keeps the hold and new marks, so a rewrite neither shows a held
            // entry nor counts it again.
            entry.held = kept.held;
            entry.unseen = kept.unseen;
            kept = std::move(entry);
            emit pictureRewritten(picture.path);
            Changed(number, number);
            // Tells views that the thumbnail they followed is now entry number, where its file
            // already had an entry.
            if (wasUnderWay) emit underWayWrittenAs(number);
            continue;
        }
        ++added;
        if (picture.kind == PictureReport::Kind::Thumbnail && underWayEntry_ >= 0) {
            // The thumbnail under way has arrived: its entry becomes the
            // written picture, in its place.
            flushFresh();
            const int number = underWayEntry_;
            const bool wasHeld = entries_[static_cast<std::size_t>(number)].held;
            byPath_.insert(entry.path, number);
            entries_[static_cast<std::size_t>(number)] = std::move(entry);
            // Completed out of the user's sight: a new picture too.
            if (wasHeld || holding_) Mark(number, wasHeld);
            underWayEntry_ = -1;
            underWay_.reset();
            Changed(number, number);
            continue;
        }
        // Before the thumbnail under way, which stays the newest entry.
        freshPaths.insert(entry.path);
        fresh.push_back(std::move(entry));
    }
    flushFresh();

    // A description may let a thumbnail pass the search, or change its text.
    if (!described.empty()) {
        // Sorted so each thumbnail's index is found by binary search during the one pass over the
        // entries.
        std::sort(described.begin(), described.end());
        for (int number = 0; number < static_cast<int>(entries_.size()); ++number) {
            const Entry& entry = entries_[static_cast<std::size_t>(number)];
            if (entry.kind != PictureReport::Kind::Thumbnail) continue;
            if (!std::binary_search(described.begin(), described.end(), entry.index)) continue;
            Changed(number, number);
        }
    }

    if (report.underWay) {
        const ThumbnailUnderWay& now = *report.underWay;
        if (now.active) {
            underWay_ = now;
            ++underWayVersion_;
            const QString name = now.name;
            if (underWayEntry_ < 0) {
                Entry entry;
                entry.kind = PictureReport::Kind::Thumbnail;
                // It takes thumbnails_, the count of thumbnails listed so far, as its description
                // index.
                entry.index = thumbnails_;
                entry.name = name;
                entry.underWay = true;
                entry.time = kUnknownTime;
                const int number = static_cast<int>(entries_.size());
                // Held while holding but not marked unseen: an entry under way is never counted as
                // new.
                if (holding_) {
                    entry.held = true;
                    firstMarked_ = std::min(firstMarked_, number);
                }
                ++changes_;
                entries_model_->beginInsertRows(QModelIndex(), number, number);
                entries_.push_back(std::move(entry));
                underWayEntry_ = number;
                entries_model_->endInsertRows();
            } else {
                Entry& entry = entries_[static_cast<std::size_t>(underWayEntry_)];
                entry.name = name;
                entry.index = thumbnails_;
                Changed(underWayEntry_, underWayEntry_);
            }
        } else if (underWayEntry_ >= 0) {
            // Ended without a picture of its own: the entry goes.
            RemoveUnderWay();
        } else {
            underWay_.reset();
        }
        emit underWayChanged();
    }
    // A slot of the signals above may have cached the figures partway through the batch; this bump
    // drops them.
    ++changes_;
    if (added > 0) emit entriesAdded(added);
}

void GalleryModel::Clear() {
    ++changes_;
    // A reset, not row removals: every entry, path, description and the state of the thumbnail
    // under way go at once, while filter, search and order stay.
    entries_model_->beginResetModel();
    entries_.clear();
    byPath_.clear();
    descriptions_.clear();
    underWay_.reset();
    underWayEntry_ = -1;
    thumbnails_ = 0;
    firstMarked_ = std::numeric_limits<int>::max();
    entries_model_->endResetModel();
}

void GalleryModel::SetFilter(Filter filter) {
    if (filter == filter_) return;
    filter_ = filter;
    ++changes_;
    invalidateFilter();
}

void GalleryModel::SetSearch(const QString& text) {
    // Trimmed first, so adding a trailing space does not filter again.
    const QString trimmed = text.trimmed();
    if (trimmed == search_) return;
    search_ = trimmed;
    ++changes_;
    invalidateFilter();
}

void GalleryModel::SetNewestFirst(bool newestFirst) {
    if (newestFirst == newestFirst_) return;
    // Every row moves: held entries come in with the rest.
    newestFirst_ = newestFirst;
    // Clearing the marks without Changed is enough, since invalidateFilter runs filterAcceptsRow
    // again for every row.
    for (int number = firstMarked_; number < static_cast<int>(entries_.size()); ++number) {
        entries_[static_cast<std::size_t>(number)].held = false;
        entries_[static_cast<std::size_t>(number)].unseen = false;
    }
    firstMarked_ = std::numeric_limits<int>::max();
    ++changes_;
    invalidateFilter();
    sort(0, newestFirst_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}

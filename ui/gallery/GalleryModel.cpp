#include "GalleryModel.h"

#include "ChunkStates.h"
#include "Module1.h"
#include "Wording.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {

// An unknown reception time (the engine's own marker).
constexpr std::int64_t kUnknownTime = Module1::kNoTime;

}  // namespace

GalleryModel::GalleryModel(QObject* parent) : QAbstractListModel(parent) {}

int GalleryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int GalleryModel::RowForPosition(int position) const {
    return newestFirst_ ? static_cast<int>(visible_.size()) - 1 - position : position;
}

const GalleryModel::Entry& GalleryModel::EntryAt(int row) const {
    return entries_[static_cast<std::size_t>(visible_[static_cast<std::size_t>(RowForPosition(row))])];
}

int GalleryModel::RowOfEntry(int entry) const {
    const auto it = std::lower_bound(visible_.begin(), visible_.end(), entry);
    if (it == visible_.end() || *it != entry) return -1;
    return RowForPosition(static_cast<int>(it - visible_.begin()));
}

QString GalleryModel::Description(std::size_t thumbnailIndex) const {
    return thumbnailIndex < descriptions_.size() ? descriptions_[thumbnailIndex] : QString();
}

QString GalleryModel::MissingText(const QString& name, const std::vector<int>& missing) {
    if (missing.empty()) return QString();
    return name + QStringLiteral(": ") + QString::fromStdString(Module1::MissingChunksPhrase(missing));
}

QString GalleryModel::TimeText(std::int64_t time) {
    // The engine's wording, as the main window's lists and kss-decode show it.
    return QString::fromStdString(Module1::FormatReceptionTime(time));
}

QString GalleryModel::AccessibleText(int number) const {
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
        for (int chunk = 1; chunk <= underWay_->mark && chunk < static_cast<int>(underWay_->received.size());
             ++chunk)
            received += underWay_->received[static_cast<std::size_t>(chunk)] ? 1 : 0;
        parts << QStringLiteral("being received: ") +
                     QString::fromStdString(Module1::ChunksOfText(static_cast<std::size_t>(received),
                                                                  static_cast<std::size_t>(underWay_->mark)));
        // Gaps that the chunks still to come can't fill are missing already.
        QList<bool> map;
        for (int chunk = underWay_->mark; chunk >= 1; --chunk)
            map << (chunk < static_cast<int>(underWay_->received.size()) &&
                    underWay_->received[static_cast<std::size_t>(chunk)]);
        const QList<ChunkState> states = ChunkStatesOf(map, true);
        if (const std::vector<int> missing = ChunksIn(states, ChunkState::Missing); !missing.empty())
            parts << QString::fromStdString(Module1::MissingChunksPhrase(missing));
        if (const QString notYet = NotYetText(ChunksIn(states, ChunkState::NotYet)); !notYet.isEmpty()) parts << notYet;
    } else {
        parts << (entry.kind == PictureReport::Kind::Icon ? QStringLiteral("icon") : QStringLiteral("thumbnail"));
    }
    if (!entry.missing.empty())
        parts << QStringLiteral("incomplete: ") + QString::fromStdString(Module1::MissingChunksPhrase(entry.missing));
    if (!entry.written) parts << QStringLiteral("could not be written");
    const QString time = TimeText(entry.time);
    if (!time.isEmpty()) parts << QStringLiteral("received %1").arg(time);
    return parts.join(QStringLiteral("; "));
}

QVariant GalleryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const int number = visible_[static_cast<std::size_t>(RowForPosition(index.row()))];
    const Entry& entry = entries_[static_cast<std::size_t>(number)];
    const bool thumbnail = entry.kind == PictureReport::Kind::Thumbnail;
    switch (role) {
    case Qt::DisplayRole:
        return entry.name;
    case Qt::ToolTipRole: {
        QStringList lines{entry.name};
        if (thumbnail && !Description(entry.index).isEmpty()) lines << Description(entry.index);
        if (!TimeText(entry.time).isEmpty()) lines << TimeText(entry.time);
        if (!entry.missing.empty()) lines << MissingText(entry.name, entry.missing);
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
        return entry.time == kUnknownTime ? QVariant() : QVariant::fromValue<qint64>(entry.time);
    case MissingRole: {
        QList<int> missing(entry.missing.begin(), entry.missing.end());
        return QVariant::fromValue(missing);
    }
    case IsThumbnailRole:
        return thumbnail;
    case IsIncompleteRole:
        return !entry.missing.empty();
    case IsUnderWayRole:
        return entry.underWay;
    case WrittenRole:
        return entry.written;
    case EntryRole:
        return number;
    case ChunkMapRole: {
        QList<bool> map;
        if (entry.underWay && underWay_) {
            for (int chunk = underWay_->mark; chunk >= 1; --chunk)
                map << (chunk < static_cast<int>(underWay_->received.size()) &&
                        underWay_->received[static_cast<std::size_t>(chunk)]);
        }
        return QVariant::fromValue(map);
    }
    case VersionRole:
        return entry.underWay ? underWayVersion_ : 0;
    default:
        return {};
    }
}

bool GalleryModel::Passes(const Entry& entry, int) const {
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
        if (entry.missing.empty()) return false;
        break;
    }
    if (search_.isEmpty()) return true;
    if (entry.name.contains(search_, Qt::CaseInsensitive)) return true;
    return entry.kind == PictureReport::Kind::Thumbnail &&
           Description(entry.index).contains(search_, Qt::CaseInsensitive);
}

void GalleryModel::Rebuild() {
    ++changes_;
    beginResetModel();
    visible_.clear();
    for (int number = 0; number < static_cast<int>(entries_.size()); ++number)
        if (Shown(entries_[static_cast<std::size_t>(number)], number)) visible_.push_back(number);
    endResetModel();
}

void GalleryModel::Mark(int number, bool held) {
    ++changes_;
    Entry& entry = entries_[static_cast<std::size_t>(number)];
    entry.held = held;
    entry.unseen = !entry.underWay;
    firstMarked_ = std::min(firstMarked_, number);
}

// One pass over the marked entries gives all three figures; the footer
// asks for them after every change, and a long hold during a pass can mark
// many entries, so they are kept until the next change.
const GalleryModel::MarkedCounts& GalleryModel::Marked() const {
    if (markedAt_ == changes_) return marked_;
    marked_ = MarkedCounts{};
    for (int number = firstMarked_; number < static_cast<int>(entries_.size()); ++number) {
        const Entry& entry = entries_[static_cast<std::size_t>(number)];
        if (!entry.held && !entry.unseen) continue;
        marked_.held = marked_.held || entry.held;
        if (entry.underWay || !Passes(entry, number)) continue;
        if (entry.unseen) ++marked_.fresh;
        if (entry.held) ++marked_.heldPassing;
    }
    markedAt_ = changes_;
    return marked_;
}

bool GalleryModel::HasHeld() const { return Marked().held; }

int GalleryModel::NewCount() const { return Marked().fresh; }

int GalleryModel::MatchingCount() const {
    int count = static_cast<int>(visible_.size());
    if (underWayEntry_ >= 0 && RowOfEntry(underWayEntry_) >= 0) --count;
    return count + Marked().heldPassing;
}

void GalleryModel::ReleaseHeld() {
    ++changes_;
    std::vector<int> joining;
    for (int number = firstMarked_; number < static_cast<int>(entries_.size()); ++number) {
        Entry& entry = entries_[static_cast<std::size_t>(number)];
        entry.unseen = false;
        if (!entry.held) continue;
        entry.held = false;
        if (Passes(entry, number)) joining.push_back(number);
    }
    firstMarked_ = std::numeric_limits<int>::max();
    if (joining.empty()) return;
    // Held entries arrived after every row but the thumbnail under way, so
    // they land side by side: one insertion. Should a row sit between them,
    // they go one by one.
    const auto at = std::lower_bound(visible_.begin(), visible_.end(), joining.front());
    if (at != visible_.end() && *at < joining.back()) {
        for (int number : joining) InsertVisible(number);
        return;
    }
    const int position = static_cast<int>(at - visible_.begin());
    const int count = static_cast<int>(joining.size());
    const int after = static_cast<int>(visible_.size()) + count;
    const int first = newestFirst_ ? after - position - count : position;
    beginInsertRows(QModelIndex(), first, first + count - 1);
    visible_.insert(at, joining.begin(), joining.end());
    endInsertRows();
}

void GalleryModel::InsertVisible(int entry) {
    const auto it = std::lower_bound(visible_.begin(), visible_.end(), entry);
    if (it != visible_.end() && *it == entry) return;
    const int position = static_cast<int>(it - visible_.begin());
    // Rows count from the newest when newest first: the new row goes where
    // its position lands after the insertion.
    const int row = newestFirst_ ? static_cast<int>(visible_.size()) - position : position;
    beginInsertRows(QModelIndex(), row, row);
    visible_.insert(visible_.begin() + position, entry);
    endInsertRows();
}

void GalleryModel::RemoveVisible(int entry) {
    const auto it = std::lower_bound(visible_.begin(), visible_.end(), entry);
    if (it == visible_.end() || *it != entry) return;
    const int row = RowForPosition(static_cast<int>(it - visible_.begin()));
    beginRemoveRows(QModelIndex(), row, row);
    visible_.erase(it);
    endRemoveRows();
}

void GalleryModel::ChangeEntry(int entry) {
    ++changes_;
    const bool passes = Shown(entries_[static_cast<std::size_t>(entry)], entry);
    const int row = RowOfEntry(entry);
    if (passes && row < 0) {
        InsertVisible(entry);
    } else if (!passes && row >= 0) {
        RemoveVisible(entry);
    } else if (row >= 0) {
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed);
    }
}

void GalleryModel::Apply(const RunReport& report) {
    ++changes_;
    int added = 0;

    // Descriptions first: a thumbnail in the same batch then shows its own.
    std::vector<std::size_t> described;
    for (const DescriptionReport& description : report.descriptions) {
        if (description.index >= descriptions_.size()) descriptions_.resize(description.index + 1);
        descriptions_[description.index] = QString::fromLatin1(description.text);
        described.push_back(description.index);
    }

    // Rows of a batch that all land at the newest end are announced as one
    // insertion.
    std::vector<int> fresh;
    const auto flushFresh = [&] {
        if (fresh.empty()) return;
        const int first = static_cast<int>(visible_.size());
        const int count = static_cast<int>(fresh.size());
        if (newestFirst_)
            beginInsertRows(QModelIndex(), 0, count - 1);
        else
            beginInsertRows(QModelIndex(), first, first + count - 1);
        visible_.insert(visible_.end(), fresh.begin(), fresh.end());
        endInsertRows();
        fresh.clear();
    };

    for (const PictureReport& picture : report.pictures) {
        Entry entry;
        entry.kind = picture.kind;
        entry.index = picture.index;
        entry.name = picture.name;
        entry.path = picture.path;
        entry.time = picture.time;
        entry.missing = picture.missing;
        entry.written = picture.written;
        if (picture.kind == PictureReport::Kind::Thumbnail) ++thumbnails_;
        if (const auto known = byPath_.constFind(picture.path); known != byPath_.cend()) {
            // The file was written again (a recording opened twice, a
            // thumbnail that gained chunks): its one entry, where it is,
            // tells of the new file from now on.
            flushFresh();
            const int number = *known;
            if (picture.kind == PictureReport::Kind::Thumbnail && underWayEntry_ >= 0) {
                // The thumbnail under way was this file: its entry goes. It
                // is the last entry.
                const int last = underWayEntry_;
                RemoveVisible(last);
                underWayEntry_ = -1;
                underWay_.reset();
                entries_.erase(entries_.begin() + last);
            }
            Entry& kept = entries_[static_cast<std::size_t>(number)];
            entry.held = kept.held;
            entry.unseen = kept.unseen;
            kept = std::move(entry);
            emit pictureRewritten(picture.path);
            ChangeEntry(number);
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
            ChangeEntry(number);
            continue;
        }
        const int number = static_cast<int>(entries_.size());
        byPath_.insert(entry.path, number);
        entries_.push_back(std::move(entry));
        if (underWayEntry_ >= 0) {
            // The thumbnail under way stays the newest entry: it takes the
            // new number and the picture its old one. It was the highest
            // number, so visible_ stays sorted.
            flushFresh();
            const int old = underWayEntry_;
            std::swap(entries_[static_cast<std::size_t>(number)], entries_[static_cast<std::size_t>(old)]);
            byPath_.insert(entries_[static_cast<std::size_t>(old)].path, old);
            underWayEntry_ = number;
            if (!visible_.empty() && visible_.back() == old) visible_.back() = number;
            if (holding_)
                Mark(old, true);
            else if (Passes(entries_[static_cast<std::size_t>(old)], old))
                InsertVisible(old);
            continue;
        }
        if (holding_)
            Mark(number, true);
        else if (Passes(entries_.back(), number))
            fresh.push_back(number);
    }
    flushFresh();

    // A description may let a thumbnail pass the search, or change its text.
    if (!described.empty()) {
        std::sort(described.begin(), described.end());
        for (int number = 0; number < static_cast<int>(entries_.size()); ++number) {
            const Entry& entry = entries_[static_cast<std::size_t>(number)];
            if (entry.kind != PictureReport::Kind::Thumbnail) continue;
            if (!std::binary_search(described.begin(), described.end(), entry.index)) continue;
            ChangeEntry(number);
        }
    }

    if (report.underWay) {
        const ThumbnailUnderWay& now = *report.underWay;
        if (now.active) {
            underWay_ = now;
            ++underWayVersion_;
            const QString name = QStringLiteral("thumb_%1.jpg").arg(now.identifier);
            if (underWayEntry_ < 0) {
                Entry entry;
                entry.kind = PictureReport::Kind::Thumbnail;
                entry.index = thumbnails_;
                entry.name = name;
                entry.underWay = true;
                entry.time = kUnknownTime;
                underWayEntry_ = static_cast<int>(entries_.size());
                entries_.push_back(std::move(entry));
                if (holding_)
                    Mark(underWayEntry_, true);
                else if (Passes(entries_.back(), underWayEntry_))
                    InsertVisible(underWayEntry_);
            } else {
                Entry& entry = entries_[static_cast<std::size_t>(underWayEntry_)];
                entry.name = name;
                entry.index = thumbnails_;
                ChangeEntry(underWayEntry_);
            }
        } else if (underWayEntry_ >= 0) {
            // Ended without a picture of its own: the entry goes. It is the
            // last entry.
            const int number = underWayEntry_;
            RemoveVisible(number);
            underWayEntry_ = -1;
            underWay_.reset();
            entries_.erase(entries_.begin() + number);
        } else {
            underWay_.reset();
        }
        emit underWayChanged();
    }
    ++changes_;
    if (added > 0) emit entriesAdded(added);
}

void GalleryModel::Clear() {
    ++changes_;
    beginResetModel();
    entries_.clear();
    byPath_.clear();
    descriptions_.clear();
    visible_.clear();
    underWay_.reset();
    underWayEntry_ = -1;
    thumbnails_ = 0;
    firstMarked_ = std::numeric_limits<int>::max();
    endResetModel();
}

void GalleryModel::SetFilter(Filter filter) {
    if (filter == filter_) return;
    filter_ = filter;
    Rebuild();
}

void GalleryModel::SetSearch(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == search_) return;
    search_ = trimmed;
    Rebuild();
}

void GalleryModel::SetNewestFirst(bool newestFirst) {
    if (newestFirst == newestFirst_) return;
    // Every row moves: held entries come in with the rest.
    newestFirst_ = newestFirst;
    for (int number = firstMarked_; number < static_cast<int>(entries_.size()); ++number) {
        entries_[static_cast<std::size_t>(number)].held = false;
        entries_[static_cast<std::size_t>(number)].unseen = false;
    }
    firstMarked_ = std::numeric_limits<int>::max();
    Rebuild();
}

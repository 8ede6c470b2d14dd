#include "LinkSources.h"

#include <QFileInfo>

#include <algorithm>

#include "Module1.h"

namespace {

// How many chunks a thumbnail has: its mark while it was under way, or
// what its file holds (chunks of kChunkSize bytes), whichever says more;
// at least its highest missing chunk.
int ChunkCount(const PictureReport& picture, int markSeen) {
    int count = markSeen;
    count = std::max(count, static_cast<int>(QFileInfo(picture.path).size() / Module1::kChunkSize));
    if (!picture.missing.empty()) count = std::max(count, picture.missing.back());
    return std::min(count, Module1::kChunkSlots);
}

}  // namespace

bool LinkSources::Apply(const RunReport& report) {
    bool changed = false;
    bool peersChanged = false;
    if (report.link && report.link->id > 0 && !report.link->peer.isEmpty()) {
        QString& peer = peers_[report.link->id];
        peersChanged = peer != report.link->peer;
        peer = report.link->peer;
    }
    if (report.underWay && report.underWay->active && report.underWay->link > 0) {
        int& mark = chunks_[report.underWay->name];
        mark = std::max(mark, report.underWay->mark);
    }
    for (const PictureReport& picture : report.pictures) {
        if (picture.kind != PictureReport::Kind::Thumbnail) continue;
        if (picture.link <= 0) {
            // A recording wrote the file: it is drawn as always.
            if (heard_.remove(picture.name) > 0) {
                built_.maps.remove(picture.name);
                changed = true;
            }
            continue;
        }
        if (!peers_.count(picture.link)) {
            peers_[picture.link];
            peersChanged = true;
        }
        if (picture.copy && !heard_.contains(picture.name)) continue;  // its first report was a recording's
        const int count = ChunkCount(picture, chunks_.value(picture.name));
        const auto missing = [&](int chunk) {
            return std::binary_search(picture.missing.begin(), picture.missing.end(), chunk);
        };
        Heard& heard = heard_[picture.name];
        if (!picture.copy) heard.clear();
        for (int chunk = 1; chunk <= count; ++chunk) {
            if (missing(chunk)) {
                heard[chunk] = -1;
                continue;
            }
            // Held now: the copy gave it unless the file held it before.
            const auto before = heard.find(chunk);
            if (before == heard.end() || before->second < 0) heard[chunk] = picture.link;
        }
        built_.maps.insert(picture.name, MapOf(heard));
        changed = true;
    }
    if (peersChanged) built_.recordings = LinkNames();
    changed = changed || peersChanged;
    // A copy for the views: the maps are shared with it until the next
    // change, so that only the pictures a batch touched are worked out again.
    if (changed) sources_ = peers_.size() < 2 ? nullptr : std::make_shared<const ChunkSources>(built_);
    return changed;
}

QList<int> LinkSources::MapOf(const Heard& heard) {
    const int count = heard.empty() ? 0 : heard.rbegin()->first;
    QList<int> map;
    map.reserve(count);
    // The file's first chunk, the highest number, first.
    for (int chunk = count; chunk >= 1; --chunk) {
        const auto source = heard.find(chunk);
        map << (source == heard.end() || source->second < 0 ? -1 : source->second - 1);
    }
    return map;
}

QStringList LinkSources::LinkNames() const {
    QStringList names;
    if (peers_.empty()) return names;
    // Source i is link i + 1, so that a link keeps its colour.
    const int last = peers_.rbegin()->first;
    for (int id = 1; id <= last; ++id) {
        const auto peer = peers_.find(id);
        const QString name = peer == peers_.end() || peer->second.isEmpty() ? QStringLiteral("link %1").arg(id)
                                                                              : peer->second;
        // Two links to one peer are told apart by their numbers.
        const bool shared = std::count_if(peers_.begin(), peers_.end(), [&](const auto& p) {
                                return peer != peers_.end() && p.second == peer->second;
                            }) > 1;
        names << (shared ? QStringLiteral("%1 (link %2)").arg(name).arg(id) : name);
    }
    return names;
}

std::shared_ptr<const ChunkSources> LinkSources::Sources() const { return sources_; }

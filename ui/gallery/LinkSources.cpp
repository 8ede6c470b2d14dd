#include "LinkSources.h"

#include <QFileInfo>

#include <algorithm>

#include "ChunkSources.h"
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
    if (report.link && report.link->id > 0 && !report.link->peer.isEmpty()) {
        QString& peer = peers_[report.link->id];
        changed = changed || peer != report.link->peer;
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
            changed = heard_.remove(picture.name) > 0 || changed;
            continue;
        }
        if (!peers_.count(picture.link)) {
            peers_[picture.link];
            changed = true;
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
        changed = true;
    }
    if (changed) Publish();
    return changed;
}

void LinkSources::Publish() {
    if (peers_.size() < 2) {
        sources_.reset();
        return;
    }
    auto sources = std::make_shared<ChunkSources>();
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
        sources->recordings << (shared ? QStringLiteral("%1 (link %2)").arg(name).arg(id) : name);
    }
    for (auto it = heard_.cbegin(); it != heard_.cend(); ++it) {
        const Heard& heard = it.value();
        const int count = heard.empty() ? 0 : heard.rbegin()->first;
        QList<int> map;
        map.reserve(count);
        // The file's first chunk, the highest number, first.
        for (int chunk = count; chunk >= 1; --chunk) {
            const auto source = heard.find(chunk);
            map << (source == heard.end() || source->second < 0 ? -1 : source->second - 1);
        }
        sources->maps.insert(it.key(), map);
    }
    sources_ = std::move(sources);
}

std::shared_ptr<const ChunkSources> LinkSources::Sources() const { return sources_; }

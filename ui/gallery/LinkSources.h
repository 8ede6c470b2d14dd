// Which live link gave each chunk of a thumbnail heard live, worked out
// from the run's reports alone, as chunk maps coloured by source
// (ChunkSources) for the gallery's tiles and large view: the legend names
// each link by its peer ("127.0.0.1:8001").
//
// A thumbnail's first report from link L lists it: every chunk the file
// holds (all but `missing`) came from L. A copy from link M went into the
// same file: the chunks that were missing before and are not now came from
// M. Chunks still missing are missing. A picture a recording gave (link 0)
// has no map here and is drawn as always.
//
// The maps are shown once more than one link has run this session: with
// one link every chunk is that link's, and the usual map says more.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

#include "ChunkSources.h"
#include "RunReport.h"

class LinkSources {
public:
    // Takes one batch; true when what Sources() gives changed.
    bool Apply(const RunReport& report);
    // The maps, or null while at most one link has run.
    std::shared_ptr<const ChunkSources> Sources() const;

private:
    // Per chunk number (1 = the file's last chunk), the link that gave it;
    // -1 for a chunk missing.
    using Heard = std::map<int, int>;
    // A picture's map as ChunkSources holds it.
    static QList<int> MapOf(const Heard& heard);
    // What the legend calls each link: source i is link i + 1.
    QStringList LinkNames() const;

    QHash<QString, Heard> heard_;       // by picture name
    QHash<QString, int> chunks_;        // chunk count by name, from the thumbnails under way
    std::map<int, QString> peers_;      // by link id
    ChunkSources built_;                // every picture's map, kept up to date
    std::shared_ptr<const ChunkSources> sources_;
};

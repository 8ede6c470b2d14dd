// The icon list and the thumbnail list as Qt models over the engine's own
// lists: no copy of the names, so a run that lists a hundred thousand
// pictures shows them as soon as the lists are caught up, and a view asks
// only for the rows it paints.
//
// Every entry's tooltip gives the picture's reception time (UTC, ISO 8601)
// when its recording carried one. A thumbnail that was written with chunks
// missing is drawn in a warning colour with a small mark beside its name, and
// its tooltip names the missing chunk numbers. The name itself, the preview
// and the description are those of any other entry.
//
// The state may belong to a decode pass on another thread; `readable` says
// whether it may be read now (it borrows it when it can). When it can't,
// rows show the names last read for them, or nothing, and are filled in at
// the next catch-up.
#pragma once

#include <QAbstractListModel>
#include <QHash>

#include <cstdint>
#include <functional>
#include <vector>

#include "Module1.h"

class PictureListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { Icons, Thumbnails };

    PictureListModel(const Module1::DecoderState& state, Kind kind, std::function<bool()> readable,
                     QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Shows the entries the engine added since the last call, and repaints
    // rows that were painted blank. Reads the state: call it when that is
    // allowed.
    void CatchUp();

    // The entry's file name, or an empty text when the state can't be read now.
    QString Name(int row) const;

    // "2026-03-01T14:05:09.250Z" for milliseconds since 1970-01-01 UTC.
    static QString ReceptionTimeText(std::int64_t msSinceEpoch);
    // The tooltip of an entry: its reception time and, for a thumbnail,
    // the chunks it lacked (lowest first). Empty when there is neither.
    static QString ToolTip(std::int64_t time, const std::vector<int>& missing);
    // The colour of an incomplete thumbnail's name.
    static const QColor kIncompleteColour;

private:
    const Module1::TextList& List() const;
    const std::vector<std::int64_t>& Times() const;

    const Module1::DecoderState& state_;
    Kind kind_;
    std::function<bool()> readable_;
    int rows_ = 0;
    mutable bool blanks_ = false;  // some row was painted without its text
    // Names read lately, shown while the state can't be read (the rows on
    // screen, as a rule). Bounded: emptied when it grows past kRecentNames.
    static constexpr int kRecentNames = 1024;
    mutable QHash<int, QString> recent_;
};

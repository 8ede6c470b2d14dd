#include "PictureListModel.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <limits>
#include <QStringList>

const QColor PictureListModel::kIncompleteColour(176, 32, 0);

namespace {

// The mark beside an incomplete thumbnail's name: a small warning-coloured
// disc with a white bar, the common sign for "look here".
QPixmap IncompleteMark() {
    static const QPixmap mark = [] {
        QPixmap pixmap(9, 9);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PictureListModel::kIncompleteColour);
        painter.drawEllipse(QRectF(0.5, 0.5, 8, 8));
        painter.fillRect(QRect(4, 2, 1, 3), Qt::white);
        painter.fillRect(QRect(4, 6, 1, 1), Qt::white);
        return pixmap;
    }();
    return mark;
}

}  // namespace

PictureListModel::PictureListModel(const Module1::DecoderState& state, Kind kind, std::function<bool()> readable,
                                   QObject* parent)
    : QAbstractListModel(parent), state_(state), kind_(kind), readable_(std::move(readable)) {}

const Module1::TextList& PictureListModel::List() const {
    return kind_ == Kind::Icons ? state_.icons : state_.thumbnails;
}

const std::vector<std::int64_t>& PictureListModel::Times() const {
    return kind_ == Kind::Icons ? state_.iconTimes : state_.thumbnailTimes;
}

int PictureListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant PictureListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_) return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::ForegroundRole &&
        role != Qt::DecorationRole)
        return {};
    if (readable_ && !readable_()) {
        blanks_ = true;
        if (role == Qt::DisplayRole) {
            const auto known = recent_.constFind(index.row());
            if (known != recent_.constEnd()) return *known;
        }
        return {};
    }
    const auto row = static_cast<std::size_t>(index.row());
    if (role == Qt::DisplayRole) {
        const std::string_view name = List()[row];
        QString text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        if (recent_.size() >= kRecentNames) recent_.clear();
        recent_.insert(index.row(), text);
        return text;
    }

    const std::vector<int> missing =
        kind_ == Kind::Thumbnails ? Module1::MissingChunks(state_, row) : std::vector<int>();
    switch (role) {
    case Qt::ToolTipRole: {
        const std::int64_t time = row < Times().size() ? Times()[row] : Module1::kNoTime;
        const QString tip = ToolTip(time, missing);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::ForegroundRole:
        return missing.empty() ? QVariant() : QVariant(kIncompleteColour);
    case Qt::DecorationRole:
        return missing.empty() ? QVariant() : QVariant(IncompleteMark());
    default:
        return {};
    }
}

void PictureListModel::CatchUp() {
    if (blanks_ && rows_ > 0) {
        blanks_ = false;
        emit dataChanged(index(0), index(rows_ - 1));
    }
    const std::size_t size = List().size();
    if (size <= static_cast<std::size_t>(rows_)) return;
    // A view counts rows in int; beyond that the list stops growing on screen.
    const int rows = static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
    beginInsertRows(QModelIndex(), rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
}

QString PictureListModel::Name(int row) const {
    if (row < 0 || row >= rows_) return {};
    return data(index(row), Qt::DisplayRole).toString();
}

QString PictureListModel::ReceptionTimeText(std::int64_t msSinceEpoch) {
    // The engine's own wording, so that the window and kss-decode agree.
    return QString::fromStdString(Module1::FormatReceptionTime(msSinceEpoch));
}

QString PictureListModel::ToolTip(std::int64_t time, const std::vector<int>& missing) {
    QStringList lines;
    if (time != Module1::kNoTime) lines.append(QStringLiteral("Received %1").arg(ReceptionTimeText(time)));
    if (!missing.empty()) {
        // Lowest first, the way people count them.
        std::vector<int> sorted = missing;
        std::sort(sorted.begin(), sorted.end());
        QStringList numbers;
        for (int number : sorted) numbers.append(QString::number(number));
        lines.append((missing.size() == 1 ? QStringLiteral("Incomplete: chunk %1 missing")
                                          : QStringLiteral("Incomplete: chunks %1 missing"))
                         .arg(numbers.join(QStringLiteral(", "))));
    }
    return lines.join(QLatin1Char('\n'));
}

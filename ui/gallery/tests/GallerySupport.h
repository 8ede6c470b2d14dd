// Reports for the gallery's tests and benchmark, made from real pictures:
// a recording decoded by kss-decode into a folder, and a thumbnail's chunks
// as they would arrive.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTimeZone>

#include <algorithm>
#include <limits>
#include <vector>

#include "RunReport.h"

namespace gallery_test {

inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// One report from what kss-decode --json printed for the pictures it wrote
// into `folder`: the pictures in the order they were received, and the
// descriptions.
inline RunReport ReportFromJson(const QByteArray& printed, const QString& folder) {
    RunReport report;
    const QJsonObject json = QJsonDocument::fromJson(printed).object();
    const QJsonObject received = json.value(QStringLiteral("received")).toObject();
    const QJsonObject incomplete = json.value(QStringLiteral("incomplete")).toObject();
    const auto timeOf = [&](const QString& name) -> std::int64_t {
        const QString text = received.value(name).toString();
        if (text.isEmpty()) return kNoTime;
        return QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch();
    };
    const auto add = [&](const QJsonArray& names, PictureReport::Kind kind) {
        std::size_t index = 0;
        for (const QJsonValue& value : names) {
            PictureReport picture;
            picture.kind = kind;
            picture.index = index++;
            picture.name = value.toString();
            picture.path = QDir(folder).filePath(picture.name);
            picture.time = timeOf(picture.name);
            for (const QJsonValue& chunk : incomplete.value(picture.name).toArray())
                picture.missing.push_back(chunk.toInt());
            report.pictures.push_back(std::move(picture));
        }
    };
    add(json.value(QStringLiteral("icons")).toArray(), PictureReport::Kind::Icon);
    add(json.value(QStringLiteral("thumbnails")).toArray(), PictureReport::Kind::Thumbnail);
    // Arrival order; pictures without a time keep their order after the rest.
    std::stable_sort(report.pictures.begin(), report.pictures.end(),
                     [](const PictureReport& a, const PictureReport& b) {
                         if (a.time == kNoTime || b.time == kNoTime) return a.time != kNoTime && b.time == kNoTime;
                         return a.time < b.time;
                     });
    std::size_t index = 0;
    for (const QJsonValue& value : json.value(QStringLiteral("descriptions")).toArray())
        report.descriptions.push_back({index++, QByteArray::fromHex(value.toString().toLatin1())});
    return report;
}

// Decodes `recording` with kss-decode into `folder` and returns its report
// (ReportFromJson). Empty (and `error` set) when kss-decode failed.
inline RunReport DecodeToReport(const QString& kssDecode, const QString& recording, const QString& folder,
                                QString* error = nullptr, QByteArray* printed = nullptr) {
    QProcess process;
    process.start(kssDecode, {QStringLiteral("--out"), folder, QStringLiteral("--json"), recording});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        if (error) *error = QString::fromLocal8Bit(process.readAllStandardError());
        return RunReport();
    }
    const QByteArray output = process.readAllStandardOutput();
    if (printed) *printed = output;
    return ReportFromJson(output, folder);
}

// The thumbnail under way after the chunks in `received` (numbers 1..count)
// of `file` arrived, file split in 200-byte chunks, the first chunk numbered
// `count`.
inline ThumbnailUnderWay UnderWayOf(const QByteArray& file, const std::vector<int>& received,
                                    const QString& identifier = QStringLiteral("0BADCAFE")) {
    const int count = static_cast<int>((file.size() + 199) / 200);
    ThumbnailUnderWay underWay;
    underWay.identifier = identifier;
    underWay.name = QStringLiteral("thumb_%1.jpg").arg(identifier);
    underWay.active = true;
    underWay.received.assign(201, false);
    int mark = 1;
    for (int chunk : received) {
        underWay.received[static_cast<std::size_t>(chunk)] = true;
        if (chunk >= 2) mark = std::max(mark, chunk);
    }
    underWay.mark = mark;
    QByteArray padded = file;
    padded.append(QByteArray(count * 200 - file.size(), '\0'));
    // From the mark down to the first chunk not received. The file's first
    // chunk is `count`: when the mark is lower, the file's start is missing.
    for (int chunk = mark; chunk >= 1 && underWay.received[static_cast<std::size_t>(chunk)]; --chunk) {
        if (chunk > count) break;
        underWay.prefix += padded.mid((count - chunk) * 200, 200);
    }
    return underWay;
}

}  // namespace gallery_test

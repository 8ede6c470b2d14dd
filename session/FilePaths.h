// Paths between the file system's bytes and text a user reads.
//
// The file system names files with bytes; Qt shows text. Every place that
// turns one into the other goes through these two, which use the locale's
// file name encoding (QFile::encodeName/decodeName), so a folder whose name
// isn't valid UTF-8 still names the same folder after the round trip.
#pragma once

#include <QFile>
#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

inline QString PathText(std::string_view path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}
inline QString PathText(const std::string& path) { return PathText(std::string_view(path)); }
inline QString PathText(const char* path) { return PathText(std::string_view(path)); }
inline QString PathText(const std::filesystem::path& path) { return PathText(std::string_view(path.native())); }

inline std::string PathBytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

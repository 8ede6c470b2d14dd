// Paths between the file system's bytes and text a user reads.
//
// The file system names files with bytes; Qt holds text. Every place that
// turns one into the other goes through PathText and PathBytes, whose round
// trip keeps every byte whatever the locale: well-formed UTF-8 becomes its
// characters, and each byte that isn't part of UTF-8 becomes the lone
// surrogate U+DC00 + byte (U+DC80..U+DCFF), which no UTF-8 name can hold,
// and turns back into that byte. (QFile::encodeName would put U+FFFD in
// its place and name another file.) Such text is for the system, not for
// the eye: PathShown gives what people read, with those bytes as "\xE9".
#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

QString PathText(std::string_view path);
inline QString PathText(const std::string& path) { return PathText(std::string_view(path)); }
inline QString PathText(const char* path) { return PathText(std::string_view(path)); }
inline QString PathText(const std::filesystem::path& path) { return PathText(std::string_view(path.native())); }

std::string PathBytes(const QString& text);

// The path as people read it, on one line (Module1::ShownName).
QString PathShown(std::string_view path);
inline QString PathShown(const QString& path) { return PathShown(PathBytes(path)); }

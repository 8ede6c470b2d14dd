/*
 * Converts file-system path bytes to QString and back without loss. PathText decodes UTF-8 one
 * character at a time and maps each undecodable byte to U+DC00 plus that byte. PathBytes
 * re-encodes the text and turns those lone surrogates back into the original bytes.
 */
#include "FilePaths.h"

#include "Utf8.h"

namespace {
constexpr char16_t kStrayByteBase = 0xDC00;
}  // namespace

QString PathText(std::string_view path) {
    QString text;
    text.reserve(static_cast<qsizetype>(path.size()));
    while (!path.empty()) {
        char32_t c = 0;
        std::size_t length = Module1::DecodeUtf8(path, c);
        if (length == 0) {
            // An undecodable byte such as 0xE9 becomes U+DCE9, and only that one byte is consumed,
            // so decoding resumes at the next byte.
            text += QChar(static_cast<char16_t>(kStrayByteBase + static_cast<unsigned char>(path.front())));
            length = 1;
        } else {
            const char32_t one[1] = {c};
            text += QString::fromUcs4(one, 1);
        }
        path.remove_prefix(length);
    }
    return text;
}

std::string PathBytes(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            Module1::AppendUtf8(bytes, QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else if (u >= kStrayByteBase + 0x80 && u <= kStrayByteBase + 0xFF) {
            bytes += static_cast<char>(u - kStrayByteBase);
        } else if (QChar::isSurrogate(u)) {
            Module1::AppendUtf8(bytes, 0xFFFD);  // half a character from elsewhere
        } else {
            Module1::AppendUtf8(bytes, u);
        }
    }
    return bytes;
}

QString PathShown(std::string_view path) { return QString::fromStdString(Module1::ShownName(path)); }

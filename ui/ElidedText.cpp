#include "ElidedText.h"

#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>

namespace {

constexpr QChar kEllipsis(0x2026);

// Every kind of line break a description or a file name may hold.
const QRegularExpression& LineBreak() {
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
    return breaks;
}

// Other control characters would vanish, or worse: text drawing takes
// U+009C (a byte 0x9C of a Latin-1 description) as the end of the text.
// A tab becomes a space; the rest show as the replacement character.
QString ShowControls(QString text) {
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c.category() != QChar::Other_Control) continue;
        c = c == QLatin1Char('\t') ? QChar(QLatin1Char(' ')) : QChar(QChar::ReplacementCharacter);
    }
    return text;
}

// The text with one kind of line break only, LF, and no other control characters.
QString NormalizeLines(const QString& text) {
    QString lines = text;
    lines.replace(LineBreak(), QStringLiteral("\n"));
    return ShowControls(lines);
}

}  // namespace

QString ElideToOneLine(const QLabel* label, const QString& text, int width) {
    const QFontMetrics metrics(label->font());
    const QString lines = NormalizeLines(text);
    const qsizetype lineEnd = lines.indexOf(QLatin1Char('\n'));
    if (lineEnd < 0) return metrics.elidedText(lines, Qt::ElideRight, width);

    // More lines than the label has: the first line, then the ellipsis that
    // says the text goes on.
    const QString first = lines.left(lineEnd);
    const QString cut = metrics.elidedText(first, Qt::ElideRight, width - metrics.horizontalAdvance(kEllipsis));
    return cut == first ? first + kEllipsis : cut;
}

QString PlainToolTip(const QString& text) {
    // As rich text, so that nothing in the text is taken for markup; spaces
    // and line breaks are kept as they are.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + NormalizeLines(text).toHtmlEscaped() + QStringLiteral("</p>");
}

void SetElidedText(QLabel* label, const QString& text, const QString& details) {
    const int width = label->contentsRect().width() - 2 * label->margin() - qMax(label->indent(), 0);
    const QString shown = ElideToOneLine(label, text, width);
    label->setText(shown);
    // A screen reader reads the whole text, not the part that fits.
    label->setAccessibleName(NormalizeLines(text));
    if (!details.isEmpty()) label->setToolTip(PlainToolTip(details));
    else label->setToolTip(shown == NormalizeLines(text) ? QString() : PlainToolTip(text));
}

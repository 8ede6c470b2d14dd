/*
 * Paints the program's icon and the Info window's picture in code, and supplies two helpers shared
 * by the windows: a font with fallbacks and centring a window on its screen. DrawPhoto and
 * DrawWaves are the common shapes, a photo card and three arcs. Both pictures use them, scaled to
 * the rectangle or step they are given. The icon is drawn separately at each size.
 */
#include "Look.h"

#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

QFont ClassicFont(const QString& family, qreal points) {
    QFont font;
    // Where `family` is missing, fonts with Arial's widths come next (the
    // labels were sized for narrow Windows fonts), then any sans-serif font
    // rather than whatever the system's default family happens to be.
    font.setFamilies({family, QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("Helvetica")});
    // The style hint lets font matching fall back to a sans-serif font when none of the five
    // families is installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

void CentreOnScreen(QWidget* window) {
    // A window not yet on any screen is left where it is.
    const QScreen* screen = window->screen();
    if (!screen) return;
    // frameGeometry includes the title bar and borders, so the whole window is centred.
    // availableGeometry leaves out the areas the system reserves, such as task bars.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

namespace {

// A landscape photo on a card: sky, sun and two hills inside `card`.
void DrawPhoto(QPainter& p, const QRectF& card) {
    // Every measure is a fraction of the card's width, so the card looks alike at any size. For
    // the 80-wide card in InfoPicture, u is 8: corners of radius 4.8 and a photo inset by 6.4 on
    // each side.
    const qreal u = card.width() / 10.0;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, u * 0.6, u * 0.6);

    const QRectF photo = card.adjusted(u * 0.8, u * 0.8, -u * 0.8, -u * 0.8);
    // The clip keeps the sun and hills inside the photo. save/restore then removes it, leaving the
    // caller's painter state as it was.
    p.save();
    p.setClipRect(photo);
    QLinearGradient sky(photo.topLeft(), photo.bottomLeft());
    sky.setColorAt(0, QColor(120, 190, 250));
    sky.setColorAt(1, QColor(210, 235, 255));
    p.fillRect(photo, sky);
    p.setBrush(QColor(255, 205, 40));
    // The sun's centre is 28% of the photo's width from its right edge and 30% of its height from
    // the top. Its radius is 13% of the width.
    p.drawEllipse(QPointF(photo.right() - photo.width() * 0.28, photo.top() + photo.height() * 0.3),
                  photo.width() * 0.13, photo.width() * 0.13);
    // The outline climbs the left edge, follows two curves that reach the right edge at 68% of the
    // height, then goes down and closes. Filling it covers everything below the ridge.
    QPainterPath hills;
    hills.moveTo(photo.left(), photo.bottom());
    hills.lineTo(photo.left(), photo.top() + photo.height() * 0.7);
    hills.quadTo(photo.left() + photo.width() * 0.3, photo.top() + photo.height() * 0.35,
                 photo.left() + photo.width() * 0.6, photo.top() + photo.height() * 0.72);
    hills.quadTo(photo.left() + photo.width() * 0.8, photo.top() + photo.height() * 0.55,
                 photo.right(), photo.top() + photo.height() * 0.68);
    hills.lineTo(photo.right(), photo.bottom());
    hills.closeSubpath();
    p.setBrush(QColor(60, 160, 80));
    p.drawPath(hills);
    p.restore();
}

// Three arcs spreading out from `origin` to the upper right.
void DrawWaves(QPainter& p, QPointF origin, qreal step, qreal width, const QColor& colour) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    // drawArc takes angles in sixteenths of a degree. Each arc starts 5 degrees above the three
    // o'clock direction and spans 80 degrees, ending at 85, so it lies in the upper-right quarter.
    // The radii are step, 2 x step and 3 x step.
    for (int i = 1; i <= 3; ++i) {
        const qreal r = step * i;
        p.drawArc(QRectF(origin.x() - r, origin.y() - r, 2 * r, 2 * r), 5 * 16, 80 * 16);
    }
}

QPixmap IconImage(int size) {
    QPixmap pixmap(size, size);
    // A transparent start keeps the corners outside the rounded tile see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    QLinearGradient tile(0, 0, 0, s);
    tile.setColorAt(0, QColor(40, 80, 160));
    tile.setColorAt(1, QColor(20, 45, 110));
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
    DrawPhoto(p, QRectF(s * 0.08, s * 0.34, s * 0.6, s * 0.56));
    // The pen is 6% of the size but never thinner than one pixel: 0.96 becomes 1 at 16 pixels,
    // while at 256 it is 15.36. At 256, the arcs have radii of about 28, 56 and 84.
    DrawWaves(p, QPointF(s * 0.62, s * 0.38), s * 0.11, qMax(1.0, s * 0.06), QColor(255, 210, 60));
    return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
    QIcon icon;
    // Each of the seven sizes is drawn on its own, so QIcon can hand out the drawn size that fits
    // best instead of scaling a single image.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(IconImage(size));
    return icon;
}

QPixmap InfoPicture() {
    constexpr int kWidth = 300;
    constexpr int kHeight = 217;
    // The pixmap is not cleared, because the sky gradient fills all of it before anything else is
    // painted.
    QPixmap pixmap(kWidth, kHeight);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    // Evening sky over the hills, a radio mast on the right.
    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0, QColor(25, 50, 110));
    sky.setColorAt(0.65, QColor(240, 150, 90));
    sky.setColorAt(1, QColor(250, 210, 140));
    p.fillRect(pixmap.rect(), sky);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 235, 170));
    p.drawEllipse(QPointF(70, 120), 24, 24);

    // The far ridge is painted first and the darker near ridge over it, so the near hills hide the
    // lower part of the far ones.
    QPainterPath far;
    far.moveTo(0, 150);
    far.quadTo(80, 105, 160, 140);
    far.quadTo(230, 115, 300, 135);
    far.lineTo(300, 217);
    far.lineTo(0, 217);
    far.closeSubpath();
    p.setBrush(QColor(70, 60, 100));
    p.drawPath(far);

    QPainterPath near;
    near.moveTo(0, 180);
    near.quadTo(120, 150, 300, 172);
    near.lineTo(300, 217);
    near.lineTo(0, 217);
    near.closeSubpath();
    p.setBrush(QColor(35, 35, 60));
    p.drawPath(near);

    // The mast: a thin lattice tower with waves leaving its top.
    const QPointF top(238, 40);
    // Two legs run from the top to x 222 and 254 at y 160, so they spread 16 pixels to each side
    // over 120 pixels of height.
    p.setPen(QPen(QColor(30, 30, 45), 2));
    p.drawLine(top, QPointF(222, 160));
    p.drawLine(top, QPointF(254, 160));
    p.setPen(QPen(QColor(30, 30, 45), 1));
    for (int y = 60; y < 160; y += 16) {
        // `half` widens at the legs' rate of 16 pixels per 120: about 2.7 at y 60 and 13.9 at y
        // 140. Each band draws an X from y to y + 16, using the width at its top.
        const qreal half = (y - top.y()) * 16.0 / 120.0;
        p.drawLine(QPointF(top.x() - half, y), QPointF(top.x() + half, y + 16));
        p.drawLine(QPointF(top.x() + half, y), QPointF(top.x() - half, y + 16));
    }
    p.setBrush(QColor(230, 60, 50));
    p.setPen(Qt::NoPen);
    p.drawEllipse(top, 3.5, 3.5);
    DrawWaves(p, top + QPointF(4, -2), 14, 2.5, QColor(255, 240, 200));
    p.save();
    // This maps x to 2 x 238 - x, a mirror about the mast's vertical line. The same DrawWaves call
    // as above therefore draws the arcs to the upper left.
    p.translate(2 * top.x(), 0);
    p.scale(-1, 1);
    DrawWaves(p, top + QPointF(4, -2), 14, 2.5, QColor(255, 240, 200));
    p.restore();

    // Two pictures arriving, tilted, above the hills.
    p.save();
    // Each card is drawn centred on the translated origin, so the rotation turns it about its own
    // centre.
    p.translate(120, 62);
    p.rotate(-8);
    DrawPhoto(p, QRectF(-40, -30, 80, 60));
    p.restore();
    p.save();
    p.translate(165, 95);
    p.rotate(6);
    DrawPhoto(p, QRectF(-26, -20, 52, 40));
    p.restore();

    // A strip of the bytes they came in.
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    p.setFont(mono);
    p.setPen(QColor(200, 210, 255));
    // The text is painted exactly as written, in an 11-pixel monospace font, across the foot of
    // the picture.
    p.drawText(QRectF(8, 196, 284, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("C0 00 4B 56 00 00 04 DB DC 1E 00 03 C0"));
    return pixmap;
}

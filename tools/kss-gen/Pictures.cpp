/*
 * Draws reproducible pictures with QPainter and encodes them through QImageWriter into byte
 * buffers. RenderScene seeds one Rng from the seed and the scene and hands it to one scene
 * painter. Each painter takes its random values in a fixed order, so reordering or adding draws
 * changes every later picture for the same seed. DrawThumbnail and DrawTinyThumbnail encode a
 * scene as JPEG, DrawIcon paints on a 32 by 32 grid and encodes BMP, and DescribeScene picks one
 * of three captions by seed.
 */
#include "Pictures.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace kssgen {
namespace {

// mt19937's output is fixed by the standard; the distributions are not, so
// values are derived from it by hand to stay the same on every platform.
class Rng {
public:
    explicit Rng(std::uint32_t seed) : engine_(seed) {}
    // Reduces one engine output modulo the range size, so both ends are reachable: Int(60, 140)
    // takes output % 81 and adds 60, giving 60 to 140.
    int Int(int lo, int hi) { return lo + static_cast<int>(engine_() % static_cast<std::uint32_t>(hi - lo + 1)); }
    // Dividing by 2^32 gives a fraction in [0, 1), so the result reaches lo but never hi; each
    // call uses exactly one engine output.
    double Real(double lo, double hi) { return lo + (hi - lo) * (engine_() / 4294967296.0); }

private:
    std::mt19937 engine_;
};

// The image goes into an in-memory QByteArray through a QBuffer and is then copied into Bytes. A
// negative quality leaves the writer's default, as DrawIcon does for BMP. A failed write throws
// runtime_error carrying Qt's error text.
Bytes Encode(const QImage& image, const char* format, int quality) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    if (!writer.write(image))
        throw std::runtime_error(std::string("can't encode ") + format + ": " + writer.errorString().toStdString());
    return Bytes(data.begin(), data.end());
}

void SkyGradient(QPainter& p, const QRectF& r, QColor top, QColor bottom) {
    // The gradient runs from the rectangle's own top edge to its bottom edge, so each band gets
    // the full colour range even when it starts partway down the picture.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(r, g);
}

// A ridge line across the picture: a random walk between lo and hi.
QPolygonF Ridge(Rng& rng, double w, double h, double lo, double hi, int steps) {
    // Starting at (0, h) and ending at (w, h) closes the outline along the bottom, so a filled
    // ridge covers everything below its line. steps + 1 points are spaced evenly in x (steps 8 on
    // w 800 puts them at 0, 100, ..., 800), and each step moves y by at most half the band.
    QPolygonF poly;
    poly << QPointF(0, h);
    double y = rng.Real(lo, hi);
    for (int i = 0; i <= steps; ++i) {
        poly << QPointF(w * i / steps, y);
        // Clamping keeps y inside [lo, hi]. The value drawn after the last point is never used,
        // but it still advances the Rng.
        y = std::clamp(y + rng.Real(-(hi - lo) / 2, (hi - lo) / 2), lo, hi);
    }
    poly << QPointF(w, h);
    return poly;
}

void DrawSunset(QPainter& p, Rng& rng, double w, double h) {
    // The sky gradient covers only the part above this horizon, between 55% and 68% of the height.
    const double horizon = h * rng.Real(0.55, 0.68);
    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0, QColor(40, 20, 90));
    sky.setColorAt(0.55, QColor(230, 90, 60));
    sky.setColorAt(1, QColor(255, 205, 90));
    p.fillRect(QRectF(0, 0, w, horizon), sky);
    const double sx = w * rng.Real(0.3, 0.7), r = h * rng.Real(0.08, 0.13);
    // The glow is centred 0.4 r above the horizon with radius 2.2 r, so it hangs below the horizon
    // until the water gradient painted next covers that part.
    QRadialGradient sun(sx, horizon - r * 0.4, r * 2.2);
    sun.setColorAt(0, QColor(255, 250, 200));
    sun.setColorAt(0.45, QColor(255, 220, 120));
    sun.setColorAt(1, QColor(255, 180, 80, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    p.drawEllipse(QPointF(sx, horizon - r * 0.4), r * 2.2, r * 2.2);
    // Painting the water after the sun cuts the glow off at the horizon.
    SkyGradient(p, QRectF(0, horizon, w, h - horizon), QColor(60, 40, 90), QColor(10, 20, 50));
    // The sun's glitter on the water.
    for (int i = 0; i < 14; ++i) {
        // (i + 0.5) / 14 puts each of the 14 strips in the middle of its own band of water.
        const double y = horizon + (h - horizon) * (i + 0.5) / 14;
        // The factor 1 + 0.12 i grows to 2.56 on the last strip, so the glitter widens toward the
        // bottom of the picture.
        const double half = r * rng.Real(0.4, 1.6) * (1 + i * 0.12);
        p.fillRect(QRectF(sx - half, y, 2 * half, std::max(1.0, h / 120)), QColor(255, 190, 90, 180));
    }
    // A pier running out from the left.
    p.fillRect(QRectF(0, horizon + (h - horizon) * 0.35, w * rng.Real(0.2, 0.35), h * 0.03), QColor(25, 15, 20));
}

// Three ridges are painted back to front, each over the one before. For layer 0, 1 and 2 the bands
// are 0.15 to 0.45, 0.32 to 0.60 and 0.49 to 0.75 of the height, with 8, 12 and 16 steps. The rear
// ridge's gradient starts almost white.
void DrawMountains(QPainter& p, Rng& rng, double w, double h) {
    SkyGradient(p, QRectF(0, 0, w, h), QColor(70, 130, 210), QColor(215, 230, 245));
    p.setPen(Qt::NoPen);
    const QColor colors[] = {QColor(150, 160, 190), QColor(95, 105, 140), QColor(50, 70, 60)};
    for (int layer = 0; layer < 3; ++layer) {
        const double lo = h * (0.15 + layer * 0.17), hi = h * (0.45 + layer * 0.15);
        const QPolygonF ridge = Ridge(rng, w, h, lo, hi, 8 + layer * 4);
        // The gradient starts at the top of the ridge's band, not at the top of the picture, so
        // the lighter colour falls on the peaks.
        QLinearGradient g(0, lo, 0, h);
        g.setColorAt(0, layer == 0 ? QColor(245, 245, 250) : colors[layer].lighter(120));
        g.setColorAt(0.35, colors[layer]);
        g.setColorAt(1, colors[layer].darker(130));
        p.setBrush(g);
        p.drawPolygon(ridge);
    }
}

void DrawNightSky(QPainter& p, Rng& rng, double w, double h) {
    SkyGradient(p, QRectF(0, 0, w, h), QColor(5, 5, 25), QColor(30, 40, 90));
    p.setPen(Qt::NoPen);
    // Between 60 and 140 stars. Their radius scales with width, 0.3 to 1.1 pixels at a width of
    // 160, and they stay in the top three quarters.
    const int stars = rng.Int(60, 140);
    for (int i = 0; i < stars; ++i) {
        const int b = rng.Int(150, 255);
        p.setBrush(QColor(b, b, std::min(255, b + 20)));
        const double r = rng.Real(0.3, 1.1) * w / 160;
        p.drawEllipse(QPointF(rng.Real(0, w), rng.Real(0, h * 0.75)), r, r);
    }
    const QPointF moon(w * rng.Real(0.6, 0.85), h * rng.Real(0.15, 0.3));
    const double mr = h * 0.1;
    QRadialGradient halo(moon, mr * 2.5);
    halo.setColorAt(0, QColor(255, 255, 220, 90));
    halo.setColorAt(1, QColor(255, 255, 220, 0));
    p.setBrush(halo);
    p.drawEllipse(moon, mr * 2.5, mr * 2.5);
    p.setBrush(QColor(245, 240, 200));
    p.drawEllipse(moon, mr, mr);
    // A disc in nearly the sky's colour, shifted right and up, covers most of the moon and leaves
    // a crescent on its left.
    p.setBrush(QColor(12, 12, 40));
    p.drawEllipse(moon + QPointF(mr * 0.45, -mr * 0.2), mr * 0.9, mr * 0.9);
    p.setBrush(QColor(5, 5, 10));
    // The black hills are painted last, over any stars low enough to fall behind them.
    p.drawPolygon(Ridge(rng, w, h, h * 0.78, h * 0.92, 10));
}

// The horizon lies between 45% and 55% of the height. The barn's position, then the tree's offset,
// are the only random draws after it.
void DrawFarm(QPainter& p, Rng& rng, double w, double h) {
    const double horizon = h * rng.Real(0.45, 0.55);
    SkyGradient(p, QRectF(0, 0, w, horizon), QColor(90, 160, 230), QColor(200, 225, 245));
    SkyGradient(p, QRectF(0, horizon, w, h - horizon), QColor(120, 180, 70), QColor(50, 110, 30));
    p.setPen(QPen(QColor(80, 130, 40), std::max(1.0, w / 200)));
    // Thirteen furrows spaced w/40 apart at the horizon and w/5 apart at the bottom, so they meet
    // toward the centre of the field in perspective.
    for (int i = -6; i <= 6; ++i) p.drawLine(QPointF(w / 2 + i * w / 40, horizon), QPointF(w / 2 + i * w / 5, h));
    p.setPen(Qt::NoPen);
    // by puts the barn's bottom edge 40% of its height below the horizon, so it stands in the
    // field.
    const double bx = w * rng.Real(0.15, 0.55), bw = w * 0.25, bh = h * 0.22, by = horizon - bh * 0.6;
    p.setBrush(QColor(170, 35, 30));
    p.drawRect(QRectF(bx, by, bw, bh));
    p.setBrush(QColor(90, 30, 25));
    // The roof reaches 8% of the barn's width past each wall and rises 55% of its height.
    p.drawPolygon(QPolygonF({QPointF(bx - bw * 0.08, by), QPointF(bx + bw / 2, by - bh * 0.55), QPointF(bx + bw * 1.08, by)}));
    p.setPen(QPen(Qt::white, std::max(1.0, w / 160)));
    p.setBrush(Qt::NoBrush);
    const QRectF door(bx + bw * 0.35, by + bh * 0.35, bw * 0.3, bh * 0.65);
    p.drawRect(door);
    p.drawLine(door.topLeft(), door.bottomRight());
    p.drawLine(door.topRight(), door.bottomLeft());
    p.setPen(Qt::NoPen);
    // The tree stands 10% to 30% of the width right of the barn, but never past 90% of the width.
    const double tx = std::min(w * 0.9, bx + bw + w * rng.Real(0.1, 0.3));
    p.setBrush(QColor(90, 60, 30));
    p.drawRect(QRectF(tx - w * 0.01, horizon - h * 0.15, w * 0.02, h * 0.18));
    QRadialGradient crown(tx, horizon - h * 0.2, h * 0.12);
    crown.setColorAt(0, QColor(80, 160, 60));
    crown.setColorAt(1, QColor(30, 90, 30));
    p.setBrush(crown);
    // The crown is an ellipse 0.12 h wide and 0.1 h tall, centred 0.2 h above the horizon.
    p.drawEllipse(QPointF(tx, horizon - h * 0.2), h * 0.12, h * 0.1);
}

void DrawLighthouse(QPainter& p, Rng& rng, double w, double h) {
    const double horizon = h * 0.6;
    SkyGradient(p, QRectF(0, 0, w, horizon), QColor(30, 50, 100), QColor(150, 150, 190));
    SkyGradient(p, QRectF(0, horizon, w, h - horizon), QColor(40, 70, 110), QColor(15, 30, 60));
    p.setPen(Qt::NoPen);
    // The tower's centre x lies between 25% and 45% of the width. It runs from 18% to 72% of the
    // height.
    const double x = w * rng.Real(0.25, 0.45), top = h * 0.18, base = h * 0.72;
    // The beam first, so the tower stands in front of it.
    const double lampY = top + h * 0.04;
    // A coin flip sends the beam to the right or the left edge, and its gradient fades to
    // transparent at that edge.
    const bool right = rng.Int(0, 1) == 1;
    QLinearGradient beamGrad(x, lampY, right ? w : 0, lampY);
    beamGrad.setColorAt(0, QColor(255, 250, 180, 200));
    beamGrad.setColorAt(1, QColor(255, 250, 180, 0));
    p.setBrush(beamGrad);
    const double far = right ? w : 0;
    p.drawPolygon(QPolygonF({QPointF(x, lampY), QPointF(far, lampY - h * 0.12), QPointF(far, lampY + h * 0.1)}));
    p.setBrush(QColor(45, 40, 35));
    // The rocks are drawn after the beam, and the tower after both, so each covers what lies
    // behind it.
    p.drawPolygon(Ridge(rng, w, h, h * 0.7, h * 0.8, 6));
    QPainterPath tower;
    tower.addPolygon(QPolygonF({QPointF(x - w * 0.035, top), QPointF(x + w * 0.035, top),
                                QPointF(x + w * 0.06, base), QPointF(x - w * 0.06, base)}));
    // save and restore hold the clip path to the stripes alone, so the lamp room and roof below
    // are not cut to the tower's outline.
    p.save();
    p.setClipPath(tower);
    // The stripe rectangles are 0.14 w wide, wider than the 0.12 w base, so the clip alone sets
    // the tower's slanted edges; even bands are red and odd ones white.
    for (int i = 0; i < 6; ++i)
        p.fillRect(QRectF(x - w * 0.07, top + (base - top) * i / 6, w * 0.14, (base - top) / 6),
                   i % 2 ? QColor(240, 240, 240) : QColor(200, 30, 30));
    p.restore();
    p.setBrush(QColor(255, 240, 150));
    // The lit lamp room sits on the tower's top, with a dark triangular roof above it.
    p.drawRect(QRectF(x - w * 0.03, top - h * 0.06, w * 0.06, h * 0.06));
    p.setBrush(QColor(30, 30, 30));
    p.drawPolygon(QPolygonF({QPointF(x - w * 0.04, top - h * 0.06), QPointF(x, top - h * 0.11), QPointF(x + w * 0.04, top - h * 0.06)}));
}

void DrawSkyline(QPainter& p, Rng& rng, double w, double h) {
    SkyGradient(p, QRectF(0, 0, w, h), QColor(60, 30, 100), QColor(250, 140, 70));
    p.setPen(Qt::NoPen);
    for (int layer = 0; layer < 2; ++layer) {
        // Each layer starts up to 5% of the width left of the picture, so its first building can
        // be cut off at the edge.
        double x = -rng.Real(0, w * 0.05);
        // Buildings 5% to 12% of the width, with gaps of up to 2%, are added until one starts at
        // or past the right edge. Front-layer buildings are 80% as tall.
        while (x < w) {
            const double bw = w * rng.Real(0.05, 0.12);
            const double bh = h * rng.Real(0.25, 0.7) * (layer ? 0.8 : 1.0);
            const QRectF b(x, h - bh, bw, bh);
            p.setBrush(layer ? QColor(25, 25, 45) : QColor(70, 60, 100));
            p.drawRect(b);
            if (layer) {
                // Windows are drawn only on the darker front layer, on a grid in units of s, never
                // less than one pixel. About 3 in 10 are lit, from Int(0, 9) < 3.
                const double s = std::max(1.0, w / 110);
                // The number of window cells depends on each building's size, so how many random
                // values this layer uses varies with the earlier draws.
                for (double wy = b.top() + s * 2; wy < h - s * 2; wy += s * 3)
                    for (double wx = b.left() + s; wx < b.right() - s; wx += s * 2.5)
                        if (rng.Int(0, 9) < 3) p.fillRect(QRectF(wx, wy, s, s * 1.4), QColor(255, 220, 120));
            }
            x += bw + w * rng.Real(0, 0.02);
        }
    }
}

void DrawSailing(QPainter& p, Rng& rng, double w, double h) {
    const double horizon = h * 0.55;
    SkyGradient(p, QRectF(0, 0, w, horizon), QColor(120, 180, 240), QColor(230, 240, 250));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 140, 90));
    // Passing horizon + 1 as the height closes the hills one pixel below the horizon, and the
    // water painted next covers that seam.
    p.drawPolygon(Ridge(rng, w, horizon + 1, horizon * 0.8, horizon * 0.95, 7));
    SkyGradient(p, QRectF(0, horizon, w, h - horizon), QColor(70, 130, 170), QColor(20, 60, 100));
    // The boat is laid out in units of s = w/160, so it keeps its shape at any width; wl is the
    // waterline.
    const double bx = w * rng.Real(0.3, 0.6), wl = h * rng.Real(0.72, 0.8), s = w / 160;
    p.setBrush(QColor(110, 60, 30));
    p.drawPolygon(QPolygonF({QPointF(bx - 22 * s, wl - 6 * s), QPointF(bx + 24 * s, wl - 6 * s),
                             QPointF(bx + 16 * s, wl), QPointF(bx - 16 * s, wl)}));
    p.setBrush(QColor(250, 250, 245));
    // The white main sail lies to the right of the mast, and the red jib on the next line to its
    // left.
    p.drawPolygon(QPolygonF({QPointF(bx, wl - 50 * s), QPointF(bx, wl - 8 * s), QPointF(bx + 22 * s, wl - 8 * s)}));
    p.setBrush(QColor(230, 90, 60));
    p.drawPolygon(QPolygonF({QPointF(bx - 2 * s, wl - 44 * s), QPointF(bx - 2 * s, wl - 8 * s), QPointF(bx - 18 * s, wl - 8 * s)}));
    p.setPen(QPen(QColor(60, 40, 20), std::max(1.0, 1.2 * s)));
    p.drawLine(QPointF(bx, wl - 52 * s), QPointF(bx, wl - 6 * s));
    p.setPen(QPen(QColor(200, 220, 240, 140), std::max(1.0, s)));
    for (int i = 0; i < 12; ++i) {
        // Twelve short wave strokes fall between just below the horizon and the bottom edge.
        const double y = rng.Real(horizon + 2, h), x = rng.Real(0, w);
        p.drawLine(QPointF(x, y), QPointF(x + rng.Real(4, 14) * s, y));
    }
}

void DrawForest(QPainter& p, Rng& rng, double w, double h) {
    SkyGradient(p, QRectF(0, 0, w, h * 0.5), QColor(170, 200, 230), QColor(235, 235, 220));
    // The ground starts at 45% of the height and covers the bottom tenth of the sky band.
    SkyGradient(p, QRectF(0, h * 0.45, w, h * 0.55), QColor(100, 140, 60), QColor(40, 80, 30));
    p.setPen(Qt::NoPen);
    const int trees = rng.Int(18, 30);
    std::vector<QPointF> bases;
    // Bases may lie up to 5% below the picture, so the nearest trees show only their crowns.
    for (int i = 0; i < trees; ++i) bases.emplace_back(rng.Real(0, w), rng.Real(h * 0.45, h * 1.05));
    // Sorting by y paints the higher, farther trees first, so nearer trees overlap them.
    std::sort(bases.begin(), bases.end(), [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
    for (const QPointF& b : bases) {
        // Size works out to 0.35 y: a base at y 180 gives 63, and the crown's tip is then 69.3
        // pixels above the base.
        const double size = (b.y() / h) * h * 0.35;
        p.setBrush(QColor(80, 50, 25));
        p.drawRect(QRectF(b.x() - size * 0.05, b.y() - size * 0.2, size * 0.1, size * 0.2));
        const int g = rng.Int(70, 130);
        p.setBrush(QColor(20, g, 40));
        p.drawPolygon(QPolygonF({QPointF(b.x() - size * 0.3, b.y() - size * 0.18),
                                 QPointF(b.x(), b.y() - size * 1.1),
                                 QPointF(b.x() + size * 0.3, b.y() - size * 0.18)}));
    }
}

QImage RenderScene(Scene scene, std::uint32_t seed, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Adding the scene to the scaled seed gives each scene its own random stream for the same
    // seed; the unsigned product wraps modulo 2^32.
    Rng rng(seed * 7919u + static_cast<std::uint32_t>(scene));
    const double w = width, h = height;
    switch (scene) {
        case Scene::Sunset: DrawSunset(p, rng, w, h); break;
        case Scene::Mountains: DrawMountains(p, rng, w, h); break;
        case Scene::NightSky: DrawNightSky(p, rng, w, h); break;
        case Scene::Farm: DrawFarm(p, rng, w, h); break;
        case Scene::Lighthouse: DrawLighthouse(p, rng, w, h); break;
        case Scene::Skyline: DrawSkyline(p, rng, w, h); break;
        case Scene::Sailing: DrawSailing(p, rng, w, h); break;
        case Scene::Forest: DrawForest(p, rng, w, h); break;
    }
    return image;
}

}  // namespace

Bytes DrawThumbnail(Scene scene, std::uint32_t seed, int width, int height, int quality) {
    return Encode(RenderScene(scene, seed, width, height), "jpg", quality);
}

Bytes DrawTinyThumbnail(Scene scene, std::uint32_t seed, int width, int height, int quality) {
    // The scene is turned greyscale before it is encoded.
    return Encode(RenderScene(scene, seed, width, height).convertToFormat(QImage::Format_Grayscale8), "jpg", quality);
}

Bytes DrawIcon(IconKind kind, int size) {
    // Each case below fills the whole 32 by 32 grid with its own background, so the white fill
    // shows only for a kind the switch does not handle.
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(QColor(255, 255, 255));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A size of 64 gives a scale of 2, so every coordinate below is in grid units.
    p.scale(size / 32.0, size / 32.0);  // drawn on a 32 x 32 grid
    p.setPen(Qt::NoPen);
    switch (kind) {
        case IconKind::Sun:
            p.fillRect(0, 0, 32, 32, QColor(120, 190, 250));
            p.setPen(QPen(QColor(255, 200, 0), 2.5));
            for (int i = 0; i < 8; ++i) {
                p.save();
                p.translate(16, 16);
                // Eight rays 45 degrees apart, each drawn from radius 9 to 14 around the centre.
                p.rotate(45 * i);
                p.drawLine(QPointF(0, 9), QPointF(0, 14));
                p.restore();
            }
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 220, 40));
            p.drawEllipse(QPointF(16, 16), 7, 7);
            break;
        case IconKind::House:
            p.fillRect(0, 0, 32, 32, QColor(200, 230, 255));
            p.fillRect(0, 26, 32, 6, QColor(90, 170, 60));
            p.setBrush(QColor(240, 220, 170));
            p.drawRect(QRectF(7, 14, 18, 13));
            p.setBrush(QColor(190, 40, 30));
            p.drawPolygon(QPolygonF({QPointF(4, 15), QPointF(16, 4), QPointF(28, 15)}));
            p.setBrush(QColor(110, 70, 40));
            p.drawRect(QRectF(14, 19, 5, 8));
            break;
        case IconKind::Antenna:
            p.fillRect(0, 0, 32, 32, QColor(30, 40, 70));
            p.setPen(QPen(QColor(200, 200, 210), 2));
            p.drawLine(QPointF(16, 12), QPointF(10, 30));
            p.drawLine(QPointF(16, 12), QPointF(22, 30));
            p.drawLine(QPointF(12, 24), QPointF(20, 24));
            p.setPen(QPen(QColor(255, 170, 40), 1.8));
            p.setBrush(Qt::NoBrush);
            // Arcs with radius 5, 9 and 13 around (16, 10). Qt measures angles in sixteenths of a
            // degree, so each one starts at 30 degrees and spans 120, above the mast's top.
            for (int r = 5; r <= 13; r += 4) p.drawArc(QRectF(16 - r, 10 - r, 2 * r, 2 * r), 30 * 16, 120 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 60, 60));
            p.drawEllipse(QPointF(16, 11), 2, 2);
            break;
        case IconKind::Battery:
            p.fillRect(0, 0, 32, 32, QColor(240, 240, 240));
            p.setBrush(QColor(60, 60, 60));
            p.drawRoundedRect(QRectF(3, 9, 24, 14), 2, 2);
            p.drawRect(QRectF(27, 13, 3, 6));
            p.setBrush(QColor(60, 200, 80));
            // The green bar fills 15 of the 20 units inside the battery's rim.
            p.drawRect(QRectF(5, 11, 15, 10));
            break;
        case IconKind::Warning:
            p.fillRect(0, 0, 32, 32, QColor(255, 255, 255));
            p.setBrush(QColor(250, 200, 0));
            p.setPen(QPen(QColor(40, 40, 40), 1.5));
            p.drawPolygon(QPolygonF({QPointF(16, 3), QPointF(30, 28), QPointF(2, 28)}));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(20, 20, 20));
            p.drawRect(QRectF(14.5, 11, 3, 9));
            p.drawEllipse(QPointF(16, 24), 1.8, 1.8);
            break;
        case IconKind::Envelope:
            p.fillRect(0, 0, 32, 32, QColor(70, 110, 170));
            p.setBrush(QColor(250, 245, 230));
            p.setPen(QPen(QColor(120, 100, 80), 1.5));
            p.drawRect(QRectF(4, 8, 24, 17));
            p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(16, 18), QPointF(28, 8)}));
            break;
        case IconKind::Tree:
            p.fillRect(0, 0, 32, 32, QColor(220, 240, 255));
            p.setBrush(QColor(110, 70, 30));
            p.drawRect(QRectF(14, 22, 4, 8));
            p.setBrush(QColor(30, 140, 50));
            p.drawPolygon(QPolygonF({QPointF(16, 2), QPointF(27, 24), QPointF(5, 24)}));
            break;
        case IconKind::Moon:
            p.fillRect(0, 0, 32, 32, QColor(15, 15, 50));
            p.setBrush(QColor(250, 240, 180));
            p.drawEllipse(QPointF(15, 16), 10, 10);
            p.setBrush(QColor(15, 15, 50));
            // A disc in the background colour laid over the lit disc leaves a crescent.
            p.drawEllipse(QPointF(20, 13), 9, 9);
            p.setBrush(QColor(255, 255, 255));
            p.drawEllipse(QPointF(26, 25), 1, 1);
            p.drawEllipse(QPointF(6, 5), 0.8, 0.8);
            break;
    }
    // Painting is ended before the image is converted and encoded.
    p.end();
    // Converting to RGB888 gives 24-bit pixels, and -1 leaves the BMP writer's default quality.
    return Encode(image.convertToFormat(QImage::Format_RGB888), "bmp", -1);
}

std::string DescribeScene(Scene scene, std::uint32_t seed) {
    // Rows follow the Scene enum's order, with three captions for each scene.
    static const char* const kTexts[kScenes][3] = {
        {"Sunset over the harbour, seen from the north pier",
         "Evening sun sinking into the sea off the breakwater",
         "Last light over the bay, calm water"},
        {"Mountain ridges in the morning haze, view to the south",
         "Snow on the high peaks above the valley",
         "Three ridges from the summit relay site"},
        {"Clear night sky with a crescent moon over the hills",
         "Stars above the repeater site, new antenna mast",
         "Moonrise over the ridge, no clouds"},
        {"Red barn and ploughed field at the farm station",
         "Harvest time: the field behind the shack",
         "The old barn with the big oak tree"},
        {"Lighthouse on the point, beam sweeping the bay",
         "Coast watch: lighthouse at dusk, light sea",
         "Red and white tower on the rocks, evening"},
        {"City skyline at dusk, lights coming on",
         "Downtown towers from the rooftop antenna",
         "Evening over the city, windows lit"},
        {"Sailing boat on the lake, light breeze",
         "Dinghy race on the reservoir, lead boat",
         "Red and white sails near the green shore"},
        {"Pine forest below the fire lookout",
         "Trees around the field-day camp",
         "Edge of the forest, late afternoon"},
    };
    const int i = static_cast<int>(scene);
    char text[kMaxDescriptionSize + 1];
    // seed % 3 picks the caption: seed 10 gives the second one, followed by " (picture 10)".
    // snprintf cuts the text to kMaxDescriptionSize bytes, since the extra byte holds the
    // terminator.
    std::snprintf(text, sizeof text, "%s (picture %u)", kTexts[i][seed % 3], seed);
    return text;
}

}  // namespace kssgen

// Paints the program's pictures: the mark (window/tray icon and title logo),
// the contact card and the thank-you picture. Run by make-art.sh; the results
// are committed under app/resources/qres/.
//
//   paintart OUTPUT_DIR
//
// writes icon-16.png ... icon-256.png, logo.png, me.png, nrm.jpg and
// chevron-down.png.

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>

namespace {

const QColor kAccent("#481cfe");
const QColor kAccentLight("#7b5cff");
const QColor kAccentDark("#2c0fb4");
const QColor kAmber("#ffb547");
const QColor kInk("#2b2d3a");
const QColor kMuted("#8a8fa3");
const QString kFamily = QStringLiteral("Noto Sans CJK SC");

// The font is built at a pixel size rather than a point size, so text keeps the same size in
// pixels on every output picture, and without hinting glyph outlines are not snapped to the pixel
// grid.
QFont font(int pixelSize, int weight = QFont::Normal)
{
    QFont f(kFamily);
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// A new QImage's pixels are uninitialised, so the transparent fill is what keeps every unpainted
// pixel see-through in the saved PNG.
QImage transparentImage(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// A tag with a punched hole, pointing left, in a unit box scaled by `s`.
QPainterPath tagPath(qreal x, qreal y, qreal s)
{
    // The point sits at (x, y + 0.31s), and the body runs from x + 0.34s to x + s, 0.62s tall. The
    // hole is centred at x + 0.33s with radius 0.085s and is subtracted from the path, so it shows
    // through when filled. For a 64 px mark the tag scale is 0.34 * 64 = 21.76, which gives a hole
    // radius of about 1.85 px.
    QPainterPath p;
    p.moveTo(x + 0.34 * s, y);
    p.lineTo(x + s, y);
    p.lineTo(x + s, y + 0.62 * s);
    p.lineTo(x + 0.34 * s, y + 0.62 * s);
    p.lineTo(x, y + 0.31 * s);
    p.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(QPointF(x + 0.33 * s, y + 0.31 * s), 0.085 * s, 0.085 * s);
    return p.subtracted(hole);
}

// The program's mark: a violet rounded square holding two stacked file cards
// and an amber tag.
void paintMark(QPainter& p, const QRectF& r)
{
    // Only the width is used, so the rect is treated as square. save() and restore() keep the
    // translation, brush and pen from reaching callers that go on painting with the same painter.
    const qreal s = r.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(r.topLeft());

    QLinearGradient bg(0, 0, s, s);
    bg.setColorAt(0, kAccentLight);
    bg.setColorAt(1, kAccentDark);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    // The 3% inset on each side and the 22% corner radius scale with the size. At 16 px this gives
    // a rect from 0.48 to 15.52 with a radius of 3.52.
    p.drawRoundedRect(QRectF(0.03 * s, 0.03 * s, 0.94 * s, 0.94 * s), 0.22 * s, 0.22 * s);

    // Back card.
    p.setBrush(QColor(255, 255, 255, 110));
    // The back card is the front card's rect shifted 0.10s right and 0.09s up, so it peeks out
    // above and to the right.
    p.drawRoundedRect(QRectF(0.30 * s, 0.18 * s, 0.48 * s, 0.58 * s), 0.06 * s, 0.06 * s);
    // Front card with a folded corner.
    QPainterPath card;
    // At 64 px the front card is (12.8, 17.28, 30.72 x 37.12) and the fold is 8.96 px.
    const QRectF fr(0.20 * s, 0.27 * s, 0.48 * s, 0.58 * s);
    const qreal fold = 0.14 * s;
    // The outline goes clockwise from the top edge. Three corners are rounded with quadTo over
    // 0.06s, and the top-right corner is cut by the diagonal fold line.
    card.moveTo(fr.left() + 0.06 * s, fr.top());
    card.lineTo(fr.right() - fold, fr.top());
    card.lineTo(fr.right(), fr.top() + fold);
    card.lineTo(fr.right(), fr.bottom() - 0.06 * s);
    card.quadTo(fr.right(), fr.bottom(), fr.right() - 0.06 * s, fr.bottom());
    card.lineTo(fr.left() + 0.06 * s, fr.bottom());
    card.quadTo(fr.left(), fr.bottom(), fr.left(), fr.bottom() - 0.06 * s);
    card.lineTo(fr.left(), fr.top() + 0.06 * s);
    card.quadTo(fr.left(), fr.top(), fr.left() + 0.06 * s, fr.top());
    p.setBrush(Qt::white);
    p.drawPath(card);
    // The fold triangle is drawn after the card so that it sits on top of the cut-off corner.
    QPainterPath corner;
    corner.moveTo(fr.right() - fold, fr.top());
    corner.lineTo(fr.right() - fold, fr.top() + fold);
    corner.lineTo(fr.right(), fr.top() + fold);
    corner.closeSubpath();
    p.setBrush(QColor("#d9d0ff"));
    p.drawPath(corner);

    // Text lines on the front card (left out at the smallest sizes).
    if (s >= 32) {
        p.setBrush(QColor("#c9bdff"));
        const qreal lh = 0.045 * s;
        for (int i = 0; i < 3; ++i) {
            // Lines start 0.20s below the card top and are 0.10s apart. The third line is shorter
            // (0.18s against 0.28s).
            const qreal w = (i == 2 ? 0.18 : 0.28) * s;
            p.drawRoundedRect(QRectF(fr.left() + 0.07 * s, fr.top() + (0.20 + i * 0.10) * s, w, lh),
                              lh / 2, lh / 2);
        }
    }

    // The tag over the card's lower right corner.
    p.setBrush(kAmber);
    // The outline width is 0.025s but never below 1 px: 0.4 becomes 1 at 16 px, and it is 6.4 at
    // 256 px.
    p.setPen(QPen(kAccentDark, qMax(1.0, 0.025 * s)));
    // The tag box starts at (0.50s, 0.60s) with scale 0.34s, so it spans x from 0.50s to 0.84s and
    // y from 0.60s to about 0.81s, overlapping the card's lower right.
    p.drawPath(tagPath(0.50 * s, 0.60 * s, 0.34 * s));
    p.restore();
}

QImage markImage(int size)
{
    QImage img = transparentImage(size, size);
    QPainter p(&img);
    paintMark(p, QRectF(0, 0, size, size));
    return img;
}

// Twelve rounded rects, each alpha 4, go from the largest to the smallest, so the shade builds up
// toward the card. Everything is shifted 6 px down; the outermost ring reaches 12 px past the
// sides, 6 px above the top and 18 px below. The radius grows with i so that the corners stay
// concentric.
void softShadow(QPainter& p, const QRectF& r, qreal radius)
{
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = 12; i >= 1; --i) {
        p.setBrush(QColor(40, 20, 120, 4));
        p.drawRoundedRect(r.adjusted(-i, -i + 6, i, i + 6), radius + i, radius + i);
    }
    p.restore();
}

// A small round badge with a line icon inside, for the rows of the card.
void rowBadge(QPainter& p, const QPointF& c, int kind)
{
    // The badge is a 17 px disc centred on c. Kind 0 is a folder, 1 a bubble, and any other value
    // a book; each icon stays within about 8 px of the centre.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#efeaff"));
    p.drawEllipse(c, 17, 17);
    QPen pen(kAccent, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (kind == 0) { // folder
        QPainterPath f;
        f.moveTo(c + QPointF(-8, -5));
        f.lineTo(c + QPointF(-3, -5));
        f.lineTo(c + QPointF(-1, -3));
        f.lineTo(c + QPointF(8, -3));
        f.lineTo(c + QPointF(8, 6));
        f.lineTo(c + QPointF(-8, 6));
        f.closeSubpath();
        p.drawPath(f);
    } else if (kind == 1) { // speech bubble
        QPainterPath b;
        b.addRoundedRect(QRectF(c + QPointF(-8, -7), QSizeF(16, 11)), 3, 3);
        p.drawPath(b);
        p.drawLine(c + QPointF(-3, 4), c + QPointF(-5, 8));
    } else { // book
        p.drawRect(QRectF(c + QPointF(-7, -7), QSizeF(14, 14)));
        p.drawLine(c + QPointF(-3, -7), c + QPointF(-3, 7));
    }
    p.restore();
}

// A picture of the given size filled with a vertical gradient.
QImage canvas(int w, int h, const char* top, const char* bottom)
{
    // RGB32 carries no alpha, which suits the JPEG output; the gradient covers every pixel.
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient bg(0, 0, 0, h);
    bg.setColorAt(0, QColor(top));
    bg.setColorAt(1, QColor(bottom));
    p.fillRect(img.rect(), bg);
    return img;
}

void beginPainting(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

QImage contactCard()
{
    // The card area is (40, 48, 440 x 582), so its bottom at 630 leaves 62 px for the footer line.
    const int W = 520, H = 692;
    QImage img = canvas(W, H, "#f1eeff", "#fbfbff");
    QPainter p(&img);
    beginPainting(p);
    // Soft circles in the background.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(72, 28, 254, 14));
    p.drawEllipse(QPointF(470, 60), 140, 140);
    p.drawEllipse(QPointF(40, 640), 110, 110);

    const QRectF card(40, 48, W - 80, H - 110);
    softShadow(p, card, 22);
    QPainterPath cardPath;
    cardPath.addRoundedRect(card, 22, 22);
    p.setBrush(Qt::white);
    p.drawPath(cardPath);

    // Header band.
    p.save();
    // Clipping to the rounded card makes the band's top corners follow the 22 px rounding; without
    // it fillRect would leave square corners poking out. restore() removes the clip again.
    p.setClipPath(cardPath);
    QLinearGradient band(card.topLeft(), card.topRight());
    band.setColorAt(0, kAccentLight);
    band.setColorAt(1, kAccentDark);
    // The band is 150 px tall, and the avatar centre is card.top() + 150 = 198, so the avatar sits
    // on the band's lower edge.
    p.fillRect(QRectF(card.left(), card.top(), card.width(), 150), band);
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawEllipse(QPointF(card.right() - 40, card.top() + 20), 90, 90);
    p.drawEllipse(QPointF(card.left() + 30, card.top() + 150), 60, 60);
    p.restore();

    p.setPen(QColor(255, 255, 255, 220));
    p.setFont(font(15, QFont::Medium));
    p.drawText(QRectF(card.left() + 28, card.top() + 22, 300, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("联系卡片"));
    p.setFont(font(12));
    p.setPen(QColor(255, 255, 255, 170));
    p.drawText(QRectF(card.left() + 28, card.top() + 46, 300, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("CONTACT CARD"));

    // Avatar: the mark in a white ring.
    const QPointF ac(W / 2.0, card.top() + 150);
    // A white disc of radius 62 around a tinted disc of radius 55 leaves a 7 px ring. The 76 px
    // mark's corners lie 38 * √2 ≈ 53.7 px from the centre, inside the inner disc.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(ac, 62, 62);
    p.setBrush(QColor("#f4f1ff"));
    p.drawEllipse(ac, 55, 55);
    paintMark(p, QRectF(ac.x() - 38, ac.y() - 38, 76, 76));

    // The name box starts at 198 + 74 = 272 and the subtitle at 312.
    p.setPen(kInk);
    p.setFont(font(28, QFont::Bold));
    p.drawText(QRectF(card.left(), ac.y() + 74, card.width(), 40), Qt::AlignCenter,
               QStringLiteral("Tamsel 开发组"));
    p.setPen(kMuted);
    p.setFont(font(15));
    p.drawText(QRectF(card.left(), ac.y() + 114, card.width(), 26), Qt::AlignCenter,
               QStringLiteral("桌面文件整理 · 全文检索"));

    // Divider.
    const qreal dy = ac.y() + 162;
    // The divider lies at dy = 198 + 162 = 360, inset 36 px from each side of the card.
    p.setPen(QPen(QColor("#ecebf3"), 1));
    p.drawLine(QPointF(card.left() + 36, dy), QPointF(card.right() - 36, dy));

    struct Row { int kind; QString title; QString text; };
    const Row rows[] = {
        {0, QStringLiteral("项目"), QStringLiteral("Tamsel 文件整理工具")},
        {1, QStringLiteral("反馈"), QStringLiteral("在项目的问题列表中留言")},
        {2, QStringLiteral("说明"), QStringLiteral("随程序附带的 README")},
    };
    // Row centres fall at 404, 474 and 544. For each row the title goes in the 20 px above the
    // centre, the text in the 24 px below it, and the badge sits at x = 104.
    qreal ry = dy + 44;
    for (const Row& row : rows) {
        rowBadge(p, QPointF(card.left() + 64, ry), row.kind);
        p.setPen(kMuted);
        p.setFont(font(13));
        p.drawText(QRectF(card.left() + 96, ry - 21, 300, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   row.title);
        p.setPen(kInk);
        p.setFont(font(16, QFont::Medium));
        p.drawText(QRectF(card.left() + 96, ry - 1, 320, 24), Qt::AlignLeft | Qt::AlignVCenter,
                   row.text);
        // The last row's text box ends at 567, inside the card's bottom at 630.
        ry += 70;
    }

    // Footer line.
    p.setPen(QColor("#b3b0c8"));
    // The footer box spans 644 to 674, below the card and inside the 692 px picture.
    p.setFont(font(13));
    p.drawText(QRectF(0, card.bottom() + 14, W, 30), Qt::AlignCenter,
               QStringLiteral("感谢使用 Tamsel"));
    // Painting ends before the image is returned, so the returned copy holds everything drawn.
    p.end();
    return img;
}

// The plume has three cubic segments, each h/3 tall, bulging alternately 12 px right and left and
// ending back at x. For h = 110 the first runs from y up to about y - 36.7 and bulges right.
void steam(QPainter& p, qreal x, qreal y, qreal h)
{
    QPainterPath s;
    s.moveTo(x, y);
    for (int i = 0; i < 3; ++i) {
        const qreal y0 = y - i * h / 3;
        const qreal dx = (i % 2 == 0) ? 12 : -12;
        s.cubicTo(x + dx, y0 - h / 9, x + dx, y0 - 2 * h / 9, x, y0 - h / 3);
    }
    p.drawPath(s);
}

// The bowl picture is built back to front: dots, texts, steam, chopsticks, broth, toppings, bowl
// body, foot and rim highlight. Each later layer covers the earlier ones.
QImage thankYou()
{
    const int W = 520, H = 712;
    QImage img = canvas(W, H, "#fff7ea", "#ffeede");
    QPainter p(&img);
    beginPainting(p);
    // Confetti dots.
    const struct { qreal x, y, r; const char* c; } dots[] = {
        {60, 90, 6, "#ffb547"}, {470, 120, 5, "#7b5cff"}, {430, 60, 4, "#ff7a59"},
        {90, 300, 4, "#7b5cff"}, {455, 330, 6, "#ffb547"}, {40, 470, 5, "#ff7a59"},
        {480, 520, 4, "#7b5cff"}, {120, 40, 3, "#ff7a59"}, {380, 260, 3, "#7b5cff"},
    };
    // Dots are filled without outline. The same NoPen is also in effect for the texts' setPen
    // calls that follow, which replace it.
    p.setPen(Qt::NoPen);
    for (const auto& d : dots) {
        p.setBrush(QColor(d.c));
        p.drawEllipse(QPointF(d.x, d.y), d.r, d.r);
    }

    p.setPen(QColor("#5a3a1e"));
    p.setFont(font(40, QFont::Bold));
    p.drawText(QRectF(0, 52, W, 60), Qt::AlignCenter, QStringLiteral("谢谢你的支持！"));
    p.setPen(QColor("#9a7457"));
    p.setFont(font(17));
    p.drawText(QRectF(0, 112, W, 30), Qt::AlignCenter, QStringLiteral("一碗牛肉面，再加个蛋"));

    // Steam.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(160, 130, 110, 120), 5, Qt::SolidLine, Qt::RoundCap));
    // The middle plume starts 10 px higher and is 20 px taller than the outer two, which stand 55
    // px to either side.
    steam(p, 205, 300, 110);
    steam(p, 260, 290, 130);
    steam(p, 315, 300, 110);

    // With W = 520 the centre is (260, 380). The rim below is then (90, 342, 340 x 76).
    const QPointF c(W / 2.0, 380);
    const qreal R = 170;

    // Chopsticks behind the bowl.
    p.setPen(QPen(QColor("#b07a45"), 9, Qt::SolidLine, Qt::RoundCap));
    // The chopsticks are drawn before the broth and bowl, so their lower ends are hidden behind
    // them.
    p.drawLine(QPointF(330, 300), QPointF(470, 180));
    p.setPen(QPen(QColor("#c48d55"), 9, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(345, 312), QPointF(490, 215));

    // Broth surface.
    const QRectF rim(c.x() - R, c.y() - 38, 2 * R, 76);
    QRadialGradient broth(c, R);
    broth.setColorAt(0, QColor("#e9a35a"));
    broth.setColorAt(1, QColor("#c9733a"));
    p.setPen(Qt::NoPen);
    p.setBrush(broth);
    p.drawEllipse(rim);

    // Noodles: wavy strands on the surface.
    p.save();
    // The clip is inset 6 px across and 4 px down, so the noodle strokes stay off the rim's edge.
    QPainterPath clip;
    clip.addEllipse(rim.adjusted(6, 4, -6, -4));
    p.setClipPath(clip);
    p.setPen(QPen(QColor("#ffe39a"), 6, Qt::SolidLine, Qt::RoundCap));
    // Seven strands from y = 356 to 404, 8 px apart. Each strand waves ±7 px per 40 px. The x loop
    // runs from 90 up to 410, giving nine periods that end at 450, past the rim's right edge; the
    // clip cuts off the excess.
    for (int i = 0; i < 7; ++i) {
        QPainterPath n;
        const qreal y = rim.top() + 14 + i * 8;
        n.moveTo(rim.left(), y);
        for (qreal x = rim.left(); x < rim.right(); x += 40)
            n.cubicTo(x + 10, y - 7, x + 30, y + 7, x + 40, y);
        p.drawPath(n);
    }
    p.restore();

    // Beef slices.
    p.setPen(QPen(QColor("#6b3a22"), 2));
    p.setBrush(QColor("#8c4a2b"));
    p.drawEllipse(QRectF(c.x() - 120, c.y() - 26, 70, 30));
    p.drawEllipse(QRectF(c.x() - 80, c.y() - 8, 64, 28));
    // The egg.
    p.setPen(QPen(QColor("#e9e1d2"), 2));
    p.setBrush(QColor("#fffdf7"));
    p.drawEllipse(QRectF(c.x() + 10, c.y() - 30, 88, 52));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#ffb21e"));
    p.drawEllipse(QPointF(c.x() + 54, c.y() - 4), 19, 15);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawEllipse(QPointF(c.x() + 48, c.y() - 9), 5, 3);
    // Spring onion.
    p.setBrush(QColor("#56b04a"));
    const QPointF greens[] = {{-20, -22}, {0, 10}, {-140, 2}, {110, 6}, {-40, 18}, {130, -16}, {70, 22}};
    for (const QPointF& g : greens)
        p.drawEllipse(QRectF(c.x() + g.x(), c.y() + g.y(), 9, 6));

    // Bowl body.
    QPainterPath bowl;
    // Both control points lie 150 px below the rim line, so the curve's lowest point is 0.75 * 150
    // = 112.5 px below c, where the foot at c.y() + 112 joins it. arcTo takes degrees: from 0 with
    // a sweep of -180 it follows the rim's front half back to the start, so the bowl covers the
    // lower half of the broth.
    bowl.moveTo(c.x() - R, c.y());
    bowl.cubicTo(c.x() - R, c.y() + 150, c.x() + R, c.y() + 150, c.x() + R, c.y());
    bowl.arcTo(rim, 0, -180);
    bowl.closeSubpath();
    QLinearGradient bowlGrad(c.x() - R, 0, c.x() + R, 0);
    bowlGrad.setColorAt(0, QColor("#d9482b"));
    bowlGrad.setColorAt(0.55, QColor("#f0673e"));
    bowlGrad.setColorAt(1, QColor("#b8371f"));
    p.setBrush(bowlGrad);
    p.drawPath(bowl);
    // Pattern band on the bowl.
    p.save();
    // The zigzag band at by = 442 has a 24 px period and ±8 px amplitude. It is clipped to the
    // bowl body so that it keeps to the bowl's curved outline.
    p.setClipPath(bowl);
    p.setPen(QPen(QColor("#ffe0b8"), 4));
    p.setBrush(Qt::NoBrush);
    const qreal by = c.y() + 62;
    QPainterPath band;
    band.moveTo(c.x() - R, by);
    for (qreal x = c.x() - R; x < c.x() + R; x += 24) {
        band.lineTo(x + 6, by - 8);
        band.lineTo(x + 12, by);
        band.lineTo(x + 18, by + 8);
        band.lineTo(x + 24, by);
    }
    p.drawPath(band);
    p.restore();
    // Foot of the bowl and its shadow.
    p.setBrush(QColor(120, 60, 30, 40));
    // The pen is still the NoPen set before the greens (restore() brings it back), so the shadow
    // and foot have no outline. The shadow is drawn first so the foot covers it.
    p.drawEllipse(QRectF(c.x() - 120, c.y() + 132, 240, 22));
    p.setBrush(QColor("#a93320"));
    p.drawRoundedRect(QRectF(c.x() - 60, c.y() + 112, 120, 24), 8, 8);
    // Rim highlight.
    p.setPen(QPen(QColor("#ffd2b5"), 4));
    p.setBrush(Qt::NoBrush);
    // drawArc counts angles in sixteenths of a degree, unlike arcTo above, so -180 * 16 traces the
    // same front half of the rim over the bowl's top edge.
    p.drawArc(rim, 0, -180 * 16);

    p.setPen(QColor("#5a3a1e"));
    p.setFont(font(19, QFont::Medium));
    p.drawText(QRectF(0, 580, W, 32), Qt::AlignCenter, QStringLiteral("你的鼓励是 Tamsel 变得更好的动力"));
    p.setPen(QColor("#b08d70"));
    p.setFont(font(14));
    p.drawText(QRectF(0, 616, W, 26), Qt::AlignCenter, QStringLiteral("祝你的文件井井有条"));

    // Small mark at the bottom.
    paintMark(p, QRectF(W / 2.0 - 14, 656, 28, 28));
    // Painting ends before the image is returned, as in contactCard.
    p.end();
    return img;
}

// The drop-down chevron of the theme's combo boxes (drawn at twice its size).
QImage chevron()
{
    // The picture is 20 x 12 for a chevron shown at half that size. The V runs from (3, 3) down to
    // (10, 9) and back up to (17, 3); round caps keep its ends inside the picture.
    QImage img = transparentImage(20, 12);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#7b8094"), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(3, 3), QPointF(10, 9), QPointF(17, 3)}));
    return img;
}

// A quality of -1 leaves the format's default. A failed write only prints the path and returns
// false, so the caller goes on with the other files.
bool save(const QImage& img, const QString& path, const char* format, int quality = -1)
{
    if (img.save(path, format, quality))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

// Painting text needs a GUI application object, so one is created before any font is made. The
// exit code is 2 for a missing argument, 1 if any file could not be written, and 0 otherwise.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: paintart OUTPUT_DIR\n");
        return 2;
    }
    // The output directory is not created here; writing into a directory that does not exist fails
    // per file through save().
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    // Using &= rather than stopping at the first failure still writes the remaining files and
    // remembers that one failed.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        ok &= save(markImage(size), out.filePath(QStringLiteral("icon-%1.png").arg(size)), "PNG");
    ok &= save(markImage(64), out.filePath(QStringLiteral("logo.png")), "PNG");
    ok &= save(contactCard(), out.filePath(QStringLiteral("me.png")), "PNG");
    // The JPEG is saved at quality 92; its canvas is RGB32, so no transparency is lost.
    ok &= save(thankYou(), out.filePath(QStringLiteral("nrm.jpg")), "JPEG", 92);
    ok &= save(chevron(), out.filePath(QStringLiteral("chevron-down.png")), "PNG");
    return ok ? 0 : 1;
}

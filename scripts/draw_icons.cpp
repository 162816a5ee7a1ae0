// Draws the six 32x32 RGBA icons of the desktop program into a directory
// (gui/images): a blank page, an open folder, a line chart on a grid, a
// pencil, the product icon and the ensemble-learning icon.
//
// Build and run (from a build tree configured with the desktop program):
//   cmake --build . --target zelta_draw_icons
//   QT_QPA_PLATFORM=offscreen gui/zelta_draw_icons ../gui/images
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <cstdio>
#include <functional>

namespace {

const int kSize = 32;

QImage canvas() {
    QImage img(kSize, kSize, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

// A sheet of paper with a folded top-right corner.
void drawNew(QPainter& p) {
    QPainterPath sheet;
    sheet.moveTo(7, 3);
    sheet.lineTo(19, 3);
    sheet.lineTo(26, 10);
    sheet.lineTo(26, 29);
    sheet.lineTo(7, 29);
    sheet.closeSubpath();
    QLinearGradient g(7, 3, 26, 29);
    g.setColorAt(0, QColor(255, 255, 255));
    g.setColorAt(1, QColor(222, 228, 236));
    p.setPen(QPen(QColor(90, 100, 115), 1.2));
    p.setBrush(g);
    p.drawPath(sheet);
    QPolygonF fold;
    fold << QPointF(19, 3) << QPointF(19, 10) << QPointF(26, 10);
    p.setBrush(QColor(200, 208, 220));
    p.drawPolygon(fold);
}

// A manila folder with its front flap tilted open.
void drawOpen(QPainter& p) {
    p.setPen(QPen(QColor(130, 90, 20), 1.2));
    QPainterPath back;
    back.moveTo(3, 8);
    back.lineTo(11, 8);
    back.lineTo(14, 11);
    back.lineTo(26, 11);
    back.lineTo(26, 26);
    back.lineTo(3, 26);
    back.closeSubpath();
    p.setBrush(QColor(222, 170, 60));
    p.drawPath(back);
    // a sheet peeking out
    p.setPen(QPen(QColor(120, 120, 120), 0.8));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8, 9, 15, 10));
    QPolygonF flap;
    flap << QPointF(6, 15) << QPointF(30, 15) << QPointF(26, 26) << QPointF(3, 26);
    QLinearGradient g(0, 15, 0, 26);
    g.setColorAt(0, QColor(252, 214, 110));
    g.setColorAt(1, QColor(236, 182, 62));
    p.setPen(QPen(QColor(130, 90, 20), 1.2));
    p.setBrush(g);
    p.drawPolygon(flap);
}

// A rising line chart over a light grid with axes.
void drawDiagram(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 250, 252));
    p.drawRect(QRectF(3, 3, 26, 26));
    p.setPen(QPen(QColor(200, 208, 222), 1));
    for (int k = 8; k <= 28; k += 5) {
        p.drawLine(QPointF(k, 3), QPointF(k, 28));
        p.drawLine(QPointF(4, k - 5), QPointF(29, k - 5));
    }
    p.setPen(QPen(QColor(60, 60, 70), 1.5));
    p.drawLine(QPointF(4, 28), QPointF(29, 28));
    p.drawLine(QPointF(4, 3), QPointF(4, 28));
    QPolygonF line;
    line << QPointF(5, 24) << QPointF(10, 18) << QPointF(15, 21) << QPointF(20, 11)
         << QPointF(25, 14) << QPointF(28, 6);
    p.setPen(QPen(QColor(205, 40, 40), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(line);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 90, 190));
    for (const QPointF& pt : line) p.drawEllipse(pt, 1.5, 1.5);
}

// A yellow pencil lying diagonally, point to the lower left.
void drawPencil(QPainter& p) {
    p.translate(16, 16);
    p.rotate(-45);
    // body from x = -8 to 11, width 7
    QLinearGradient body(0, -3.5, 0, 3.5);
    body.setColorAt(0, QColor(255, 220, 80));
    body.setColorAt(1, QColor(225, 160, 20));
    p.setPen(QPen(QColor(110, 80, 10), 1));
    p.setBrush(body);
    p.drawRect(QRectF(-7, -3.5, 17, 7));
    // eraser and ferrule
    p.setBrush(QColor(235, 120, 140));
    p.drawRect(QRectF(12.5, -3.5, 3, 7));
    p.setBrush(QColor(190, 190, 200));
    p.drawRect(QRectF(10, -3.5, 2.5, 7));
    // sharpened wood and lead
    QPolygonF wood;
    wood << QPointF(-7, -3.5) << QPointF(-14, 0) << QPointF(-7, 3.5);
    p.setBrush(QColor(240, 205, 160));
    p.drawPolygon(wood);
    QPolygonF lead;
    lead << QPointF(-11.5, -1.25) << QPointF(-14, 0) << QPointF(-11.5, 1.25);
    p.setBrush(QColor(50, 50, 50));
    p.drawPolygon(lead);
}

// The product mark: a brain-like oval split into hemispheres, with a
// highlighted region of interest.
void drawBrain(QPainter& p, const QColor& tissue) {
    QRadialGradient g(13, 11, 18);
    g.setColorAt(0, tissue.lighter(135));
    g.setColorAt(1, tissue);
    p.setPen(QPen(tissue.darker(170), 1.2));
    p.setBrush(g);
    p.drawEllipse(QRectF(3, 5, 26, 22));
    p.setPen(QPen(tissue.darker(150), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(16, 6), QPointF(16, 26));
    QPainterPath folds;
    folds.moveTo(7, 12);
    folds.cubicTo(9, 9, 11, 14, 13, 11);
    folds.moveTo(19, 11);
    folds.cubicTo(21, 14, 23, 9, 25, 12);
    folds.moveTo(6, 19);
    folds.cubicTo(8, 16, 11, 21, 13, 18);
    p.drawPath(folds);
    p.setPen(QPen(QColor(150, 0, 0), 1));
    p.setBrush(QColor(230, 40, 40));
    p.drawEllipse(QRectF(19, 16, 7, 6));
}

void drawZelta(QPainter& p) { drawBrain(p, QColor(120, 150, 215)); }

// The product mark with three stacked copies behind it: many runs, one
// consensus.
void drawZeltaEl(QPainter& p) {
    p.setPen(QPen(QColor(90, 110, 90), 1));
    for (int k = 2; k >= 1; --k) {
        p.setBrush(QColor(170 + 20 * k, 200 + 15 * k, 170 + 20 * k));
        p.drawEllipse(QRectF(3 + 2 * k, 5 - 2 * k, 24, 20));
    }
    p.save();
    p.translate(-1, 2);
    drawBrain(p, QColor(95, 170, 110));
    p.restore();
}

bool save(const QString& dir, const char* name, const std::function<void(QPainter&)>& draw) {
    QImage img = canvas();
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
    }
    const QString path = QDir(dir).filePath(QString::fromLatin1(name));
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelta_draw_icons DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    bool ok = save(dir, "new.png", drawNew) && save(dir, "open.png", drawOpen) &&
              save(dir, "diagram_32.png", drawDiagram) && save(dir, "pencil_32.png", drawPencil) &&
              save(dir, "zelta.png", drawZelta) && save(dir, "zelta_el.png", drawZeltaEl);
    return ok ? 0 : 1;
}

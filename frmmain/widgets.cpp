/*
 * Draws the window's simple shapes and bevels and sets the password character. Each widget stores
 * its colour or kind and reads it again whenever it is painted.
 */
#include "frmmain/widgets.h"

#include <QPainter>

QColor toqcolor(TColour colour) {
    const TRgb rgb = colourtorgb(colour);
    return QColor(rgb.red, rgb.green, rgb.blue);
}

TShape::TShape(QWidget *parent, TColour brush) : QWidget(parent), brush(brush) {}

void TShape::setbrushcolour(TColour colour) {
    brush = colour;
    // Only schedules a repaint, so several changes in a row can end in one.
    update();
}

void TShape::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(toqcolor(brush));
    // A one-pixel outline reaches one pixel past the rectangle's width and height; without the
    // cut, the right and bottom edges would fall outside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

TBevel::TBevel(QWidget *parent, TKind kind) : QWidget(parent), shape(kind) {}

void TBevel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    const int right = width() - 1, bottom = height() - 1;
    if (shape == TKind::topline) {
        painter.setPen(shadow);
        painter.drawLine(0, 0, right, 0);
        painter.setPen(light);
        painter.drawLine(0, 1, right, 1);
        return;
    }
    // Dark above and left, light below and right makes the box look sunken. The light lines come
    // last and take the corners they share with the dark ones.
    painter.setPen(shadow);
    painter.drawLine(0, 0, right, 0);
    painter.drawLine(0, 0, 0, bottom);
    painter.setPen(light);
    painter.drawLine(0, bottom, right, bottom);
    painter.drawLine(right, 0, right, bottom);
}

int TAsteriskStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                              QStyleHintReturn *returned) const {
    if (hint == SH_LineEdit_PasswordCharacter)
        return '*';
    return QProxyStyle::styleHint(hint, option, widget, returned);
}

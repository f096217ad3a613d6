/*
 * Draws the window's small custom widgets: a coloured rectangle, a lowered bevel and a status
 * panel that shortens its text, along with a style that changes the password echo. The panel works
 * out its shortened text afresh at each paint and each refit, so text, width and font need no
 * cached copy.
 */
#include "frmmain/widgets.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

QColor toqcolor(TColour colour) {
    const TRgb rgb = colourtorgb(colour);
    return QColor(rgb.red, rgb.green, rgb.blue);
}

TShape::TShape(QWidget *parent, TColour brush) : QWidget(parent), brush(brush) {}

void TShape::setbrushcolour(TColour colour) {
    brush = colour;
    update();
}

void TShape::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(toqcolor(brush));
    // With a one-pixel pen drawRect covers one pixel more than its size: a widget 10 wide needs 9
    // to keep its right edge in view.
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
    painter.setPen(shadow);
    painter.drawLine(0, 0, right, 0);
    painter.drawLine(0, 0, 0, bottom);
    painter.setPen(light);
    // The light lines come last and so take the two corners they share with the dark ones.
    painter.drawLine(0, bottom, right, bottom);
    painter.drawLine(right, 0, right, bottom);
}

TPanel::TPanel(QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

// Text must be set through here: setText alone would leave the tooltip and the accessible name as
// they were.
void TPanel::settext(const QString &text) {
    setText(text);
    refit();
}

QString TPanel::showntext() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void TPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                          isEnabled(), showntext(), foregroundRole());
}

void TPanel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    // A new width may cut a text that fitted before, or the reverse; the same holds for a new font
    // below.
    refit();
}

void TPanel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refit();
}

void TPanel::refit() {
    // The two texts differ just when something was cut; when all of it fits, both extras are
    // cleared.
    const bool cut = showntext() != text();
    setToolTip(cut ? text() : QString());
    setAccessibleName(cut ? text() : QString());
}

int TAsteriskStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                              QStyleHintReturn *returned) const {
    if (hint == SH_LineEdit_PasswordCharacter)
        return '*';
    // Other hints, and so the rest of the look, come from the base style.
    return QProxyStyle::styleHint(hint, option, widget, returned);
}

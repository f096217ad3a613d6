#pragma once

#include "common/colours.h"

#include <QLabel>
#include <QProxyStyle>
#include <QWidget>

// A filled rectangle with a one-pixel black outline.
class TShape : public QWidget {
    Q_OBJECT

public:
    TShape(QWidget *parent, TColour brush);
    void setbrushcolour(TColour colour);
    TColour brushcolour() const { return brush; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TColour brush;
};

// A lowered box, or a lowered line along the top edge.
class TBevel : public QWidget {
    Q_OBJECT

public:
    enum class TKind { box, topline };
    TBevel(QWidget *parent, TKind kind);
    TKind kind() const { return shape; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TKind shape;
};

// A panel of the status bar: a text too long for it ends in "…" inside it,
// never drawn over the next panel, and the whole text is its tooltip and its
// name to a screen reader; text() keeps the whole text.
class TPanel : public QLabel {
    Q_OBJECT

public:
    explicit TPanel(QWidget *parent);
    void settext(const QString &text);
    // What the panel shows of its text.
    QString showntext() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refit();
};

QColor toqcolor(TColour colour);

// The application's style, but with "*" as the echo of a password.
class TAsteriskStyle : public QProxyStyle {
    Q_OBJECT

public:
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr,
                  const QWidget *widget = nullptr,
                  QStyleHintReturn *returned = nullptr) const override;
};

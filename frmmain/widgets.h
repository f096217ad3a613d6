#pragma once

#include "common/colours.h"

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

QColor toqcolor(TColour colour);

// The application's style, but with "*" as the echo of a password.
class TAsteriskStyle : public QProxyStyle {
    Q_OBJECT

public:
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr,
                  const QWidget *widget = nullptr,
                  QStyleHintReturn *returned = nullptr) const override;
};

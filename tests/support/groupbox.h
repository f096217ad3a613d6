#pragma once

#include <QRect>

class QGroupBox;

// Where the style puts a group box's title and its frame.
struct TGroupRects {
    QRect title, frame;
};
TGroupRects grouprects(const QGroupBox *group);

/*
 * Rebuilds the style option for a group box from its title and a frame line of width 1, then asks
 * the box's own style for the title and frame rectangles.
 */
#include "tests/support/groupbox.h"

#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionGroupBox>

TGroupRects grouprects(const QGroupBox *group) {
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QStyle *style = group->style();
    return {style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group),
            style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, group)};
}

#include "frmmain/urlboxaccessible.h"

#include "frmmain/urlbox.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QLineEdit>

namespace {

// As Qt's own combo box interface: the drop-down list and the line edit are
// its children, and it opens and closes the list; only the name differs.
class TUrlBoxAccessible : public QAccessibleWidget {
public:
    explicit TUrlBoxAccessible(TUrlBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text which) const override {
        if (which == QAccessible::Value)
            return box()->currentText();
        return QAccessibleWidget::text(which);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.expandable = true;
        state.expanded = box()->view()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }
    int childCount() const override { return 2; }
    QAccessibleInterface *child(int index) const override {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1)
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        if (child->object() == box()->view())
            return 0;
        if (child->object() == box()->lineEdit())
            return 1;
        return -1;
    }
    // The box is the focus proxy of its line edit, which has the focus to
    // a screen reader.
    QAccessibleInterface *focusChild() const override { return child(1); }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString &action) override {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }

private:
    TUrlBox *box() const { return static_cast<TUrlBox *>(widget()); }
};

QAccessibleInterface *urlboxinterface(const QString &classname, QObject *object) {
    if (classname == QLatin1String(TUrlBox::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new TUrlBoxAccessible(static_cast<TUrlBox *>(object));
    return nullptr;
}

} // namespace

void installurlboxaccessible() {
    static const bool installed = (QAccessible::installFactory(urlboxinterface), true);
    (void)installed;
}

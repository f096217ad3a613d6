/*
 * Registers a factory that gives the main window an accessible interface of its own, whose state
 * adds the window's busy flag to what Qt reports.
 */
#include "frmmain/formaccessible.h"

#include "frmmain/frmmain.h"

#include <QAccessibleWidget>

namespace {

class TFormAccessible : public QAccessibleWidget {
public:
    explicit TFormAccessible(TForm1 *form) : QAccessibleWidget(form) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = static_cast<const TForm1 *>(widget())->busyshown();
        return state;
    }
};

QAccessibleInterface *forminterface(const QString &classname, QObject *object) {
    if (classname == QLatin1String(TForm1::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new TFormAccessible(static_cast<TForm1 *>(object));
    // Null leaves the object to Qt's other factories.
    return nullptr;
}

} // namespace

void installformaccessible() {
    // The static's initialiser runs once, so repeated calls install one factory.
    static const bool installed = (QAccessible::installFactory(forminterface), true);
    (void)installed;
}

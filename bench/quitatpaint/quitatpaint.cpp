// A plugin Qt loads into any of its programs (QT_QPA_GENERIC_PLUGINS): the
// program leaves its event loop, without a close, once a window has been
// painted for the first time. Start-up timing runs each program to there.
#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QTimer>
#include <QWidget>

class TQuitAtPaint : public QObject {
    Q_OBJECT

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override {
        if (!done && event->type() == QEvent::Paint && receiver->isWidgetType() &&
            static_cast<QWidget *>(receiver)->isWindow()) {
            done = true;
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
        return false;
    }

private:
    bool done = false;
};

class TQuitAtPaintPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "quitatpaint.json")

public:
    QObject *create(const QString &, const QString &) override {
        auto *watch = new TQuitAtPaint;
        qApp->installEventFilter(watch);
        return watch;
    }
};

#include "quitatpaint.moc"

#include "tests/support/modalwatch.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class TThrower : public QObject {
public:
    bool event(QEvent *event) override {
        if (event->type() == QEvent::User)
            throw std::runtime_error("device exploded");
        return QObject::event(event);
    }
};

TEST(Application, ExceptionFromAnEventHandlerIsReportedAndTheProgramGoesOn) {
    TModalWatch watch;
    TThrower thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ASSERT_EQ(watch.seen.size(), 1u);
    EXPECT_EQ(watch.seen.front().text, "device exploded");

    // The loop still delivers events afterwards.
    bool delivered = false;
    QMetaObject::invokeMethod(
        &thrower, [&] { delivered = true; }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered);
}

} // namespace

// The five minutes a whole read may take, at their real length: a long test.
#include "frmmain/frmmain.h"
#include "settings/configuration.h"
#include "tests/support/bounds.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/modalwatch.h"
#include "tests/support/temphome.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// A byte a second keeps every single wait short; the read still ends, as a
// failed one, five minutes after it began.
TEST(ReadLimit, AWholeReadEndsAfterFiveMinutes) {
    TTempHome home;
    settings() = TSettings();
    TModalWatch boxes;
    TForm1 form;
    form.show();
    TLoopbackDevice device({dripping(400)});
    form.ComboBox1->setEditText(QString::fromStdString(device.url()));
    const auto started = std::chrono::steady_clock::now();
    form.SpeedButton1->click();
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(defaultreadlimit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.reading(); },
                                static_cast<int>((limit + 6 * prompt).count())));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, defaultreadlimit);
    EXPECT_LT(took, defaultreadlimit + prompt);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "Cannot read data from this URL!");
}

} // namespace

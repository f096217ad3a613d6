#include "app/translator.h"
#include "frmmain/frmmain.h"
#include "frmmain/watch.h"
#include "settings/configuration.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/modalwatch.h"
#include "tests/support/temphome.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The build puts the Hungarian catalogue into the "languages" folder beside
// this test, where the search finds it as it finds the program's own.
TEST(Translation, HungarianWindowAndMessages) {
    setenv("LANG", "hu_HU.UTF-8", 1);
    const char *argv[] = {"da7daruz"};
    installtranslation(1, const_cast<char **>(argv));

    TTempHome home;
    settings() = TSettings();
    TModalWatch watch;
    TForm1 form;
    EXPECT_EQ(form.GroupBox1->title(), "Bemenetek");
    EXPECT_EQ(form.GroupBox4->title(), "Állapot");
    EXPECT_EQ(form.Label1->text(), "Hőmérséklet");
    EXPECT_EQ(form.Label8->text(), "Ajtó- és ablaknyitás-érzékelő");
    EXPECT_EQ(form.SpeedButton1->accessibleName(), "Adatok olvasása az eszközről");
    EXPECT_EQ(form.SpeedButton1->toolTip(), "Adatok olvasása az eszközről (F5)");
    EXPECT_EQ(form.Label3->accessibleDescription(), "nincs mért érték");
    EXPECT_EQ(form.ComboBox1->lineEdit()->placeholderText(), "http://vezérlő:port");
    EXPECT_EQ(form.watcher()->menu()->actions().at(0)->text(), "Olvasás most");
    EXPECT_EQ(form.windowTitle(), "DA7DAruz v0.3");

    form.ComboBox1->setEditText("http://127.0.0.1:" + QString::number(closedport()));
    form.SpeedButton1->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.reading(); }, 10000));
    ASSERT_EQ(watch.seen.size(), 1u);
    EXPECT_EQ(watch.seen[0].text, "Nem lehet adatot olvasni erről az URL-ről!");

    // The toolkit's own texts, such as the line edit's context menu, too.
    EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Undo"), "&Undo");
    EXPECT_FALSE(installqtcatalogue({"xx"}));
}

} // namespace

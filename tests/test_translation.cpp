#include "app/catalogue.h"
#include "app/translator.h"
#include "frmmain/frmmain.h"
#include "settings/configuration.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/modalwatch.h"
#include "tests/support/temphome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

TEST(Translation, HungarianWindowAndMessages) {
    std::ifstream in(std::string(DA7DARUZ_SOURCE_DIR) + "/languages/da7daruz.hu.po");
    std::stringstream po;
    po << in.rdbuf();
    auto catalogue = parsepo(po.str());
    ASSERT_TRUE(catalogue);
    installcatalogue(std::move(*catalogue));

    TTempHome home;
    settings() = TSettings();
    TModalWatch watch;
    TForm1 form;
    EXPECT_EQ(form.GroupBox1->title(), "Bemenetek");
    EXPECT_EQ(form.GroupBox4->title(), "Állapot");
    EXPECT_EQ(form.Label1->text(), "Hőmérséklet");
    EXPECT_EQ(form.Label8->text(), "Ajtó- és ablaknyitás-érzékelő");
    EXPECT_EQ(form.SpeedButton1->toolTip(), "Adatok olvasása az eszközről");
    EXPECT_EQ(form.windowTitle(), "DA7DAruz v0.3");

    form.ComboBox1->setEditText("http://127.0.0.1:" + QString::number(closedport()));
    form.SpeedButton1->click();
    ASSERT_EQ(watch.seen.size(), 1u);
    EXPECT_EQ(watch.seen[0].text, "Nem lehet adatot olvasni erről az URL-ről!");
}

} // namespace

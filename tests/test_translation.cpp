/*
 * The first test installs the Hungarian catalogue through the program's own installtranslation,
 * then builds the window and checks its captions, the message of a failed read and one of the
 * toolkit's own texts. The second parses each catalogue straight from the source tree, installs it
 * by hand and measures a new window at its smallest size. Both give the window a temporary home
 * and fresh settings before it is built, and both install the translation first, because the
 * captions are checked right after construction.
 */
#include "app/catalogue.h"
#include "app/translator.h"
#include "common/messages.h"
#include "frmmain/frmmain.h"
#include "frmmain/watch.h"
#include "settings/configuration.h"
#include "tests/support/groupbox.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/modalwatch.h"
#include "tests/support/temphome.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

// The build puts the Hungarian catalogue into the "languages" folder beside
// this test, where the search finds it as it finds the program's own.
TEST(Translation, HungarianWindowAndMessages) {
    // The last argument replaces a LANG that the environment already holds, so the test does not
    // depend on the language of the machine it runs on.
    setenv("LANG", "hu_HU.UTF-8", 1);
    const char *argv[] = {"da7daruz"};
    // The array has no null entry at its end, so the count of 1 is the only bound on it. The cast
    // removes const from a string literal, which must not be written to.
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

    // The address uses a port from closedport(), so the read started by the click ends in the
    // failure message checked below.
    form.ComboBox1->setEditText("http://127.0.0.1:" + QString::number(closedport()));
    form.SpeedButton1->click();
    // The wait keeps the event loop running for up to 10 s while the read ends. Both checks are
    // ASSERTs because seen[0] may only be looked at when exactly one box was shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.reading(); }, 10000));
    ASSERT_EQ(watch.seen.size(), 1u);
    EXPECT_EQ(watch.seen[0].text, "Nem lehet adatot olvasni erről az URL-ről!");

    // The toolkit's own texts, such as the line edit's context menu, too.
    EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Undo"), "&Undo");
    EXPECT_FALSE(installqtcatalogue({"xx"}));
}

// Binary mode hands the bytes on unchanged. A file that cannot be opened gives an empty string and
// no error.
std::string readfile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// At the window's minimum width, in every language it ships, each caption's
// text fits inside its control and each control inside what holds it: a
// text too long is shortened in its catalogue, never cut by the layout.
// Each language's window goes to the output folder as a picture.
TEST(Translation, EveryCaptionFitsAtTheMinimumWidth) {
    std::filesystem::create_directories(DA7DARUZ_OUTPUT_DIR);
    for (const char *language : {"en", "hu", "de", "nl", "pl"}) {
        SCOPED_TRACE(language);
        // Declared before the form, the translator is destroyed after it. English leaves it empty,
        // and nothing is installed for that turn.
        std::optional<TTranslator> translator;
        if (std::string(language) != "en") {
            auto catalogue = parsepo(readfile(std::string(DA7DARUZ_SOURCE_DIR) +
                                              "/languages/da7daruz." + language + ".po"));
            ASSERT_TRUE(catalogue);
            translator.emplace(std::move(*catalogue));
            QCoreApplication::installTranslator(&*translator);
        }
        TTempHome home;
        settings() = TSettings();
        TForm1 form;
        form.resize(form.minimumWidth(), form.minimumHeight());
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // Pins the width the captions are measured at: in a wider window a text that is too long
        // could still pass.
        ASSERT_EQ(form.width(), 306);
        for (QLabel *label : form.findChildren<QLabel *>()) {
            if (label->text().isEmpty() || qobject_cast<TPanel *>(label))
                continue;
            const std::string name = label->objectName().toStdString();
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                      label->contentsRect().width())
                << name;
            // Inside the group's frame, or the readout panel it names.
            const QWidget *parent = label->parentWidget();
            // Geometry is relative to the parent, so label and holder compare directly only when
            // they share one. Labels 1 and 3 belong in Bevel2, 2 and 4 in Bevel3. The others get
            // the group's frame less one pixel a side, so a frame 100 wide leaves 98 and a label
            // touching the line fails.
            const QRect holder = label == form.Label1   ? form.Bevel2->geometry()
                                 : label == form.Label2 ? form.Bevel3->geometry()
                                 : label == form.Label3 ? form.Bevel2->geometry()
                                 : label == form.Label4
                                     ? form.Bevel3->geometry()
                                     : grouprects(qobject_cast<const QGroupBox *>(parent))
                                           .frame.adjusted(1, 1, -1, -1);
            EXPECT_TRUE(holder.contains(label->geometry()))
                << name << " " << label->text().toStdString();
        }
        for (const QGroupBox *group :
             {form.GroupBox1, form.GroupBox2, form.GroupBox3, form.GroupBox4}) {
            const auto [title, frame] = grouprects(group);
            EXPECT_LE(group->fontMetrics().horizontalAdvance(group->title()), title.width())
                << group->title().toStdString();
            EXPECT_TRUE(frame.contains(title)) << group->title().toStdString();
        }
        // The panel is measured against both phase texts it can show, not the one it holds now.
        // The message's name goes in as the disambiguation, so it has to match the catalogue's
        // entry along with the text.
        for (const TMessage &phase : {message04, message05})
            EXPECT_LE(form.panels[2]->fontMetrics().horizontalAdvance(QCoreApplication::translate(
                          "frmmain", phase.text.data(), phase.name.data())),
                      form.panels[2]->contentsRect().width())
                << phase.text;
        form.grab().save(QString::fromLatin1(DA7DARUZ_OUTPUT_DIR "/window-") +
                         QString::fromLatin1(language) + QStringLiteral(".png"));
        // Qt searches all installed translators, so one left in place could supply this language's
        // text where the next catalogue lacks an entry.
        if (translator)
            QCoreApplication::removeTranslator(&*translator);
    }
}

} // namespace

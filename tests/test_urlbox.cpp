/*
 * Drives the URL entry box with synthetic key events and checks the text, selection and cursor it
 * ends up with, as well as the contents and order of its drop-down list. Where completion matters,
 * a test fills the list first and types afterwards, because a completion can only come from
 * entries already there. Starting texts are put straight into the line edit when no key is meant
 * to have produced them. Each test has a box of its own; the clipboard is shared by the whole
 * process, so it is set anew before each paste.
 */
#include "frmmain/urlbox.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Reads the rows back from top to bottom, so one comparison covers both which entries there are
// and where they stand.
QStringList items(const TUrlBox &box) {
    QStringList shown;
    for (int i = 0; i < box.count(); ++i)
        shown << box.itemText(i);
    return shown;
}

TEST(UrlBox, TypedLettersBecomeLowerCase) {
    TUrlBox box;
    // The list is empty here, so no completion can mix with the lower-casing.
    QTest::keyClicks(&box, "AB");
    EXPECT_EQ(box.text(), "ab");
    // Text that arrives otherwise keeps its case.
    box.setEditText("MiXed");
    EXPECT_EQ(box.text(), "MiXed");
}

TEST(UrlBox, CompletionFromTheList) {
    TUrlBox box;
    box.fill("alpha");
    box.fill("beta");
    QLineEdit *edit = box.lineEdit();
    QTest::keyClick(&box, Qt::Key_B);
    EXPECT_EQ(box.text(), "beta");
    EXPECT_EQ(edit->selectedText(), "eta");
    // The cursor stands at the start of the selection, right behind the typed character, not at
    // the end of the text.
    EXPECT_EQ(edit->cursorPosition(), 1);
    // The proposed "eta" is selected, so the next key overwrites it: E turns the text into "be",
    // which completes to "beta" again with only "ta" left selected.
    QTest::keyClick(&box, Qt::Key_E);
    EXPECT_EQ(box.text(), "beta");
    EXPECT_EQ(edit->selectedText(), "ta");
    EXPECT_EQ(edit->cursorPosition(), 2);
}

TEST(UrlBox, CompletionKeepsTheStoredCase) {
    TUrlBox box;
    box.fill("Alpha");
    QTest::keyClick(&box, Qt::Key_A);
    // The key gives a small a, yet the text shows the entry's capital: a completion puts the
    // entry's spelling in place of what was typed, not just its tail behind it.
    EXPECT_EQ(box.text(), "Alpha");
    EXPECT_EQ(box.lineEdit()->selectedText(), "lpha");
}

TEST(UrlBox, NoCompletionInTheMiddleOrForSpaceAndMinus) {
    TUrlBox box;
    box.fill("ab-cd");
    box.fill("a bc");
    box.fill("xyzzy");
    QLineEdit *edit = box.lineEdit();
    edit->setText("xz");
    // Y goes in between x and z and leaves the cursor at 2 of 3. "xyzzy" begins with the resulting
    // "xyz", so only the cursor's place keeps it from completing.
    edit->setCursorPosition(1);
    QTest::keyClick(&box, Qt::Key_Y);
    EXPECT_EQ(box.text(), "xyz");

    edit->setText("ab");
    // "ab-cd" begins with "ab-", so there is a match to be had; it is the key that holds the
    // completion back.
    QTest::keyClick(&box, Qt::Key_Minus);
    EXPECT_EQ(box.text(), "ab-");
    edit->setText("ab");
    // The same character typed on the keypad does complete; the modifier is all that tells the two
    // apart.
    QTest::keyClick(&box, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(box.text(), "ab-cd");

    edit->setText("a");
    QTest::keyClick(&box, Qt::Key_Space);
    EXPECT_EQ(box.text(), "a ");
}

// One key event as the platform delivers it: key, modifiers held, text.
struct TKey {
    QEvent::Type type;
    int key;
    // A release can carry other modifiers than its press, when one was let go or pressed in
    // between.
    Qt::KeyboardModifiers held;
    // Empty for bare modifier keys, and a control character such as \x01 for Ctrl+A.
    QString text;
};

TKey press(int key, Qt::KeyboardModifiers held = {}, const QString &text = {}) {
    return {QEvent::KeyPress, key, held, text};
}

TKey release(int key, Qt::KeyboardModifiers held = {}, const QString &text = {}) {
    return {QEvent::KeyRelease, key, held, text};
}

// The events are sent one by one because a ready-made key click cannot express these orders, such
// as Ctrl going up between the press and the release of A.
TEST(UrlBox, OnlyTypedCharactersComplete) {
    // Ctrl alone or Alt alone keeps a key from completing. Both together with a printable text, as
    // in the last case, still count as a typed character.
    const auto ctrl = Qt::ControlModifier;
    struct Case {
        const char *name;
        // The single entry of the list, and the text in the line edit before the first key.
        QString entry, start;
        std::vector<TKey> keys;
        QString text, selected;
    };
    // In the Ctrl+A, Ctrl+C and Ctrl+Z cases the starting text already begins the entry, so a
    // completion set off by any press or release would show at once: "x_" would turn into "x_yz".
    const Case cases[] = {
        {"a letter completes",
         "x_yz",
         "x",
         {press(Qt::Key_Underscore, Qt::ShiftModifier, "_"),
          release(Qt::Key_Underscore, Qt::ShiftModifier, "_")},
         "x_yz",
         "yz"},
        {"Ctrl+A selects all",
         "x_yz",
         "x_",
         {press(Qt::Key_Control, ctrl), press(Qt::Key_A, ctrl, "\x01"),
          release(Qt::Key_A, ctrl, "\x01"), release(Qt::Key_Control)},
         "x_",
         "x_"},
        {"Ctrl let go before the letter",
         "x_yz",
         "x_",
         {press(Qt::Key_Control, ctrl), press(Qt::Key_A, ctrl, "\x01"), release(Qt::Key_Control),
          release(Qt::Key_A, {}, "a")},
         "x_",
         "x_"},
        {"Ctrl+C copies",
         "abc",
         "ab",
         {press(Qt::Key_C, ctrl, "\x03"), release(Qt::Key_C, ctrl, "\x03")},
         "ab",
         ""},
        {"Ctrl+Z undoes",
         "abc",
         "ab",
         {press(Qt::Key_Z, ctrl, "\x1a"), release(Qt::Key_Z, ctrl, "\x1a")},
         "ab",
         ""},
        {"Alt with a letter",
         "abc",
         "a",
         {press(Qt::Key_B, Qt::AltModifier, "b"), release(Qt::Key_B, Qt::AltModifier, "b")},
         "",
         ""},
        {"Meta with a letter",
         "abc",
         "a",
         {press(Qt::Key_B, Qt::MetaModifier, "b"), release(Qt::Key_B, Qt::MetaModifier, "b")},
         "",
         ""},
        {"Ctrl pressed after the letter",
         "abc",
         "a",
         {press(Qt::Key_B, {}, "b"), press(Qt::Key_Control, ctrl), release(Qt::Key_B, ctrl),
          release(Qt::Key_Control)},
         "abc",
         "c"},
        {"AltGr character",
         "a@b",
         "a",
         {press(Qt::Key_At, {}, "@"), release(Qt::Key_At, {}, "@")},
         "a@b",
         "b"},
        {"AltGr as Ctrl and Alt",
         "a@b",
         "a",
         {press(Qt::Key_Q, ctrl | Qt::AltModifier, "@"),
          release(Qt::Key_Q, ctrl | Qt::AltModifier)},
         "a@b",
         "b"},
    };
    for (const Case &c : cases) {
        TUrlBox box;
        box.fill(c.entry.toStdString());
        // Setting the text also moves the cursor to its end, without which nothing could complete.
        box.lineEdit()->setText(c.start);
        for (const TKey &k : c.keys) {
            QKeyEvent event(k.type, k.key, k.held, k.text);
            QApplication::sendEvent(&box, &event);
        }
        // An empty expected text: whatever the line edit made of the key,
        // nothing was completed.
        if (!c.text.isEmpty())
            EXPECT_EQ(box.text(), c.text) << c.name;
        else
            EXPECT_NE(box.text(), c.entry) << c.name;
        EXPECT_EQ(box.lineEdit()->selectedText(), c.selected) << c.name;
    }
}

TEST(UrlBox, SelectAllThenBackspaceEmptiesTheBox) {
    TUrlBox box;
    box.fill("x_yz");
    box.lineEdit()->setText("x_");
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    // This empties the box only if the selection outlived the release of A. Had "x_" been
    // completed to "x_yz" by then, just the selected "yz" would go and "x_" would stay.
    QTest::keyClick(&box, Qt::Key_Backspace);
    EXPECT_EQ(box.text(), "");
}

TEST(UrlBox, PastedTextIsNeitherCompletedNorLowered) {
    TUrlBox box;
    box.fill("http://10.0.0.15");
    box.fill("HTTP://ROOM-B");
    // Both pasted texts are the beginning of an entry, so coming through unextended shows that
    // pasting does not complete; the capitals of the second show that it does not lower either.
    QApplication::clipboard()->setText("http://10.0.0.1");
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box.text(), "http://10.0.0.1");
    EXPECT_EQ(box.lineEdit()->selectedText(), "");

    box.lineEdit()->clear();
    QApplication::clipboard()->setText("HTTP://ROOM");
    QTest::keyClick(&box, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(box.text(), "HTTP://ROOM");
    EXPECT_EQ(box.lineEdit()->selectedText(), "");
}

TEST(UrlBox, ReturnSelectsTheWholeText) {
    TUrlBox box;
    box.setEditText("http://dev");
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.lineEdit()->selectedText(), "http://dev");
    EXPECT_EQ(box.count(), 0) << "return adds nothing to the list";
}

TEST(UrlBox, DropDownShowsTheListInItsOrder) {
    TUrlBox box;
    // The spy is attached before the filling because a QComboBox makes the first item put into an
    // empty list current, which would change the text.
    QSignalSpy changes(&box, &QComboBox::editTextChanged);
    for (const char *url : {"b", "A", "a"})
        box.fill(url);
    EXPECT_EQ(items(box), (QStringList{"A", "b"}));
    EXPECT_EQ(box.text(), "");
    EXPECT_EQ(changes.count(), 0) << "filling does not touch the text";

    box.setEditText("a");
    // Unlike filling, this compares exactly, so "a" goes in although "A" is there, and lands
    // before it.
    box.addtext();
    EXPECT_EQ(items(box), (QStringList{"a", "A", "b"}));
    EXPECT_EQ(box.text(), "a");
}

TEST(UrlBox, RemovingEmptiesTheTextQuietly) {
    TUrlBox box;
    box.fill("one");
    box.fill("two");
    // Removal goes by the exact text: "ONE" does not match "one", and the refused text stays in
    // place.
    box.setEditText("ONE");
    EXPECT_FALSE(box.removetext());
    EXPECT_EQ(box.text(), "ONE");
    box.setEditText("one");
    // Started only after the text was set, so that any change counted would come from the removal.
    QSignalSpy changes(&box, &QComboBox::editTextChanged);
    EXPECT_TRUE(box.removetext());
    EXPECT_EQ(items(box), (QStringList{"two"}));
    EXPECT_EQ(box.text(), "");
    EXPECT_EQ(changes.count(), 0);
}

} // namespace

#include "frmmain/urlbox.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QStringList items(const TUrlBox &box) {
    QStringList shown;
    for (int i = 0; i < box.count(); ++i)
        shown << box.itemText(i);
    return shown;
}

TEST(UrlBox, TypedLettersBecomeLowerCase) {
    TUrlBox box;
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
    EXPECT_EQ(edit->cursorPosition(), 1);
    QTest::keyClick(&box, Qt::Key_E);
    EXPECT_EQ(box.text(), "beta");
    EXPECT_EQ(edit->selectedText(), "ta");
    EXPECT_EQ(edit->cursorPosition(), 2);
}

TEST(UrlBox, CompletionKeepsTheStoredCase) {
    TUrlBox box;
    box.fill("Alpha");
    QTest::keyClick(&box, Qt::Key_A);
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
    edit->setCursorPosition(1);
    QTest::keyClick(&box, Qt::Key_Y);
    EXPECT_EQ(box.text(), "xyz");

    edit->setText("ab");
    QTest::keyClick(&box, Qt::Key_Minus);
    EXPECT_EQ(box.text(), "ab-");
    edit->setText("ab");
    QTest::keyClick(&box, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(box.text(), "ab-cd");

    edit->setText("a");
    QTest::keyClick(&box, Qt::Key_Space);
    EXPECT_EQ(box.text(), "a ");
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
    QSignalSpy changes(&box, &QComboBox::editTextChanged);
    for (const char *url : {"b", "A", "a"})
        box.fill(url);
    EXPECT_EQ(items(box), (QStringList{"A", "b"}));
    EXPECT_EQ(box.text(), "");
    EXPECT_EQ(changes.count(), 0) << "filling does not touch the text";

    box.setEditText("a");
    box.addtext();
    EXPECT_EQ(items(box), (QStringList{"a", "A", "b"}));
    EXPECT_EQ(box.text(), "a");
}

TEST(UrlBox, RemovingEmptiesTheTextQuietly) {
    TUrlBox box;
    box.fill("one");
    box.fill("two");
    box.setEditText("ONE");
    EXPECT_FALSE(box.removetext());
    EXPECT_EQ(box.text(), "ONE");
    box.setEditText("one");
    QSignalSpy changes(&box, &QComboBox::editTextChanged);
    EXPECT_TRUE(box.removetext());
    EXPECT_EQ(items(box), (QStringList{"two"}));
    EXPECT_EQ(box.text(), "");
    EXPECT_EQ(changes.count(), 0);
}

} // namespace

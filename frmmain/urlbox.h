#pragma once

#include "frmmain/present/urllist.h"

#include <QComboBox>

// The URL box: an editable combo box whose drop-down is the URL list in its
// own order. Typed characters become lower case, typed text is completed
// from the list, and the return key selects the whole text.
class TUrlBox : public QComboBox {
    Q_OBJECT

public:
    explicit TUrlBox(QWidget *parent = nullptr);

    const TUrlList &urllist() const { return list; }
    QString text() const { return currentText(); }

    // Stored URLs into the list, each by the filling rule, and the drop-down
    // built once for all of them; the text of the box stays as it is.
    void fillall(const std::vector<std::string> &urls);
    void fill(const std::string &url) { fillall({url}); }
    // The box's text into the list by the add rule; the text stays.
    void addtext();
    // Deletes the first entry equal to the box's text and empties the text,
    // without a change of text being reported. False when none was equal.
    bool removetext();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    void showlist();
    void complete();
    TUrlList list;
    // The key whose press typed the last completing character, until its release.
    int completingkey = 0;
};

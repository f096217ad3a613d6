#include "frmmain/frmmain.h"

TForm1 *Form1 = nullptr;

TForm1::TForm1(QWidget *parent) : QWidget(parent) {
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("DA7DAruz v0.3"));
    resize(359, 551);
    setMinimumSize(306, 550);
}

TForm1::~TForm1() {
    if (Form1 == this)
        Form1 = nullptr;
}

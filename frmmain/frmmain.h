#pragma once

#include <QWidget>

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;
};

// The main window, set as soon as it exists.
extern TForm1 *Form1;

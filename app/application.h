#pragma once

#include <QApplication>

// Reports an exception that leaves an event handler in a dialog and goes on,
// instead of letting it end the program.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

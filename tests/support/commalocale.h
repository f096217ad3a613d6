#pragma once

#include <string>

// Puts the process under a UTF-8 locale whose decimal point is "," (German),
// compiling it into a temporary folder when the system has not got it.
// The C locale comes back when the object goes.
class TCommaLocale {
public:
    TCommaLocale();
    ~TCommaLocale();
    TCommaLocale(const TCommaLocale &) = delete;
    TCommaLocale &operator=(const TCommaLocale &) = delete;

    bool active() const { return ok; }

private:
    bool ok = false;
};

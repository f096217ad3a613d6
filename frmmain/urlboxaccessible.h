#pragma once

// The URL box to screen readers: a combo box named by its name whatever it
// holds, with its text as its value. Qt's own combo box interface on Linux
// takes the text for the name once the box holds one.
// Installs it once for every URL box; the box does so as it is made.
void installurlboxaccessible();

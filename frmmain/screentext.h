#pragma once

#include <QString>

// A device text as the window shows it: one longer than 1024 code points
// keeps its first 1023 and an ellipsis, since laying out megabytes of text
// would cost seconds at every paint.
QString screentext(const QString &text);

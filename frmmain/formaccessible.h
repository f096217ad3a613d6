#pragma once

// The main window to screen readers: busy while it shows a read under way,
// which Qt's own interface for a widget never says. Installs it once.
void installformaccessible();

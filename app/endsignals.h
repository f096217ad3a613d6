#pragma once

// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, a closed terminal, the end of
// a session) end the program as a close of the window does, so the URL list
// and the UID are saved.

// Blocks the three signals for this thread and every thread it starts, and
// gives a descriptor they arrive on; -1 when there is none. Call it first in
// main, before any thread exists.
int blockendsignals();

// With the application object: a signal on the descriptor closes any open
// message box as if OK were pressed, then the windows as a close does, and
// ends the event loop. No Qt call is made in a signal handler: the signals
// arrive as data.
void closeonendsignals(int fd);

// What a signal does, also for a caller that has no signal.
void endasonsignal();

// Whether one of the signals has come: a window that is not shown yet is
// closed by its creator instead.
bool endsignalled();

#pragma once

// Runs the road that the first argument chooses, once the application object
// exists and has taken its own options out of argv. Always gives 0.
int startup(int argc, char **argv);

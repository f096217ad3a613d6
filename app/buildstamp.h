#pragma once

#include "app/commandline.h"

// When and by whom the program was built, taken anew at every build of the
// program; only the programs that show it link it.
extern const TBuildStamp buildstamp;

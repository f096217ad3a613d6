#pragma once

#include "monitor/cli/commandline.h"
#include "monitor/core/log.h"

// --log.level and --log.format, which set the log as they are parsed.
void addlogoptions(TCommandLine &line, TLog &log);

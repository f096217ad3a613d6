#pragma once

#include "settings/settings.h"

#include <string>
#include <string_view>
#include <vector>

// "/.config/da7daruz/" under the home directory, not cut: cut to a short
// text it would name some other directory, so makeuserdir leaves one that
// does not fit.
std::string settingsdirectory(std::string_view userdir);
// The settings file in that directory (not cut).
std::string settingsfile(std::string_view userdir);

// userdir from HOME (empty when unset), then the settings directory created;
// a failure to create it goes unnoticed, and a directory whose path is too
// long for a short text is not created.
void makeuserdir();

// Reads uid and all 64 URL slots from the file; a missing file reads as
// empty. False when the file is there but cannot be read, is no regular file
// or is larger than 1 MiB: the record stays.
bool loadconfiguration(std::string_view path);

// Rewrites the file with uid and all 64 slots, keeping whatever else it
// holds. False when the old file cannot be read (so what could not be read is
// never replaced) or the new one not written.
bool saveconfiguration(std::string_view path);

// The settings part of creating the window: makeuserdir, cfgfilename, and the
// load when something is at that path. False when that load failed.
bool loadatcreate();

// The settings part of closing the window: the slots emptied, then filled
// from the URL list in its order, uid from the UID box, and the save.
// False when the save failed or the path is too long to be used.
bool saveatclose(const std::vector<std::string> &urllist, std::string_view uidtext);

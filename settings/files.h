#pragma once

#include <optional>
#include <string>

// The whole content of a file; the empty text when nothing is there; nothing
// when it exists but cannot be read.
std::optional<std::string> readwhole(const std::string &path);

// Creates the directory with every missing one above it, from the top down,
// with 0777 less the umask. False when it is not a directory in the end.
bool makedirectories(const std::string &path);

// Replaces the file's content in one step: the bytes go to a new file beside
// it, which is flushed to disk and renamed over it, so a failed write leaves
// the old file whole. A symbolic link at the path stays and the file it leads
// to is replaced. A new file gets 0600; an existing one keeps its mode.
bool replacefile(const std::string &path, const std::string &content);

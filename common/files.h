#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The whole content of a regular file of at most limit bytes; the empty text
// when nothing is there; nothing when it exists but cannot be read, is no
// regular file (a FIFO, a device, a directory) or is larger than the limit.
// Opening never blocks.
std::optional<std::string> readwhole(const std::string &path, std::size_t limit);

// The directory part of a path: "." when it has no slash, "/" for a file at
// the root.
std::string directoryof(const std::string &path);

// Creates the directory with every missing one above it, from the top down,
// with 0777 less the umask. False when it is not a directory in the end.
bool makedirectories(const std::string &path);

// Replaces the file's content in one step: the bytes go to a new file beside
// it, which is flushed to disk and renamed over it, so a failed write leaves
// the old file whole. A symbolic link at the path stays and the file it leads
// to is replaced; anything there that is no regular file is never replaced.
// A new file gets 0600; an existing one keeps its mode. The new file has no
// name until it is complete; temporary files that earlier saves left behind
// (regular files of the user named path.XXXXXX, older than a minute) are
// removed.
bool replacefile(const std::string &path, const std::string &content);

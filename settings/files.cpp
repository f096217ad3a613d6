/*
 * Reads whole files, creates chains of directories and replaces a file through a temporary one.
 * replacefile resolves the path with linktarget first, so that the rename lands on the file behind
 * the links and not on a link, and it flushes the new content before that rename. Failures come
 * back as false or as an empty optional.
 */
#include "settings/files.h"

#include "common/descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "/etc/a.ini" gives "/etc", "/a.ini" gives "/" and a bare "a.ini" gives ".".
std::string directoryof(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links at the path itself (not in its directories) to the
// file that is to be replaced.
std::optional<std::string> linktarget(std::string path) {
    // The bound ends a walk through links that lead back to each other.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0)
            return errno == ENOENT ? std::optional(path) : std::nullopt;
        if (!S_ISLNK(status.st_mode))
            return path;
        std::string target(4096, '\0');
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        // readlink cuts a long target without an error, so a full buffer may hold only part of it
        // and is refused.
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
            return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
        // A relative target counts from the link's own directory: "/a/b" leading to "c" becomes
        // "/a/c".
        path = target.front() == '/' ? target : directoryof(path) + "/" + target;
    }
    return std::nullopt;
}

bool writeall(int fd, const std::string &content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        // write may take only part of the bytes, hence the loop; zero is a failure here, or the
        // loop might not end.
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

std::optional<std::string> readwhole(const std::string &path) {
    const TDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

bool makedirectories(const std::string &path) {
    // The search starts at 1 to step over a leading slash: "/a/b" makes "/a", then "/a/b". Results
    // of mkdir are ignored, since it also fails for levels that exist; the stat below decides.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string level = path.substr(0, slash);
        if (!level.empty())
            mkdir(level.c_str(), 0777);
        if (slash == std::string::npos)
            break;
    }
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool replacefile(const std::string &path, const std::string &content) {
    const auto target = linktarget(path);
    if (!target)
        return false;
    mode_t mode = 0600;
    struct stat status {};
    if (stat(target->c_str(), &status) == 0)
        mode = status.st_mode & 07777;

    // It lies in the target's own directory because rename cannot cross file systems.
    std::string temporary = *target + ".XXXXXX";
    TDescriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0)
        return false;
    // The chain stops at the first failure, so the rename is reached only with the mode set and
    // the content written, flushed and closed.
    const bool written = fchmod(file.get(), mode) == 0 && writeall(file.get(), content) &&
                         fsync(file.get()) == 0 && file.closenow();
    if (!written || rename(temporary.c_str(), target->c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable; the new content is in place either way.
    const TDescriptor directory(
        open(directoryof(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        fsync(directory.get());
    return true;
}

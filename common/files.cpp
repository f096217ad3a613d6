#include "common/files.h"

#include "common/descriptor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

std::string directoryof(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// Follows symbolic links at the path itself (not in its directories) to the
// file that is to be replaced.
std::optional<std::string> linktarget(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0)
            return errno == ENOENT ? std::optional(path) : std::nullopt;
        if (!S_ISLNK(status.st_mode))
            return path;
        std::string target(4096, '\0');
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
            return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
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
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool writecontent(int fd, const std::string &content, mode_t mode) {
    return fchmod(fd, mode) == 0 && writeall(fd, content) && fsync(fd) == 0;
}

// The names of our temporary files: the file's name, a dot and six letters
// or digits, as mkostemp makes them.
bool istemporaryname(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + 7 || !name.starts_with(base) || name[base.size()] != '.')
        return false;
    return std::all_of(name.end() - 6, name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes what killed saves left: only our names, only regular files of this
// user, and only those a minute old, since another instance may be saving.
void removeleftovers(int directoryfd, const std::string &base) {
    const int listfd = openat(directoryfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listfd < 0)
        return;
    DIR *listing = fdopendir(listfd);
    if (!listing) {
        close(listfd);
        return;
    }
    const auto now = std::chrono::system_clock::now();
    while (const dirent *entry = readdir(listing)) {
        if (!istemporaryname(entry->d_name, base))
            continue;
        struct stat status {};
        if (fstatat(directoryfd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_uid != geteuid())
            continue;
        const auto changed = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec);
        if (now - changed >= std::chrono::seconds(60))
            unlinkat(directoryfd, entry->d_name, 0);
    }
    closedir(listing);
}

std::string randomsuffix() {
    static constexpr std::string_view letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char noise[6] = {};
    if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
        const auto tick =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < sizeof noise; ++i)
            noise[i] = static_cast<unsigned char>(tick >> (8 * i));
    }
    std::string suffix;
    for (const unsigned char c : noise)
        suffix += letters[c % letters.size()];
    return suffix;
}

// A file without a name in the directory, so that a save killed while it
// writes leaves nothing behind; -1 where the file system or a missing /proc
// does not allow one.
int openunnamed(const std::string &directoryname, mode_t mode) {
    const int fd = open(directoryname.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0 && access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Gives the whole unnamed file a temporary name of ours in the directory.
std::optional<std::string> nameunnamed(int fd, int directoryfd, const std::string &base) {
    const std::string procpath = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base + "." + randomsuffix();
        if (linkat(AT_FDCWD, procpath.c_str(), directoryfd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno != EEXIST)
            break;
    }
    return std::nullopt;
}

// The content in a named temporary file, where files without a name are not
// to be had; gives the temporary file's name in the directory.
std::optional<std::string> writenamed(const std::string &target, const std::string &content,
                                      mode_t mode) {
    std::string temporary = target + ".XXXXXX";
    TDescriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0)
        return std::nullopt;
    if (!writecontent(file.get(), content, mode) || !file.closenow()) {
        unlink(temporary.c_str());
        return std::nullopt;
    }
    return temporary.substr(temporary.rfind('/') + 1);
}

} // namespace

std::optional<std::string> readwhole(const std::string &path, std::size_t limit) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer for ever.
    const TDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
    struct stat status {};
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > limit)
        return std::nullopt;
    std::string content;
    content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return content;
        // The file may grow while it is read.
        if (static_cast<std::size_t>(got) > limit - content.size())
            return std::nullopt;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

bool makedirectories(const std::string &path) {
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
    if (stat(target->c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return false;
        mode = status.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }
    const std::string directoryname = directoryof(*target);
    const TDescriptor directory(open(directoryname.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return false;
    const std::string base = target->substr(target->rfind('/') + 1);
    removeleftovers(directory.get(), base);

    std::optional<std::string> named;
    TDescriptor unnamed(openunnamed(directoryname, mode));
    if (unnamed.get() >= 0) {
        if (!writecontent(unnamed.get(), content, mode))
            return false;
        named = nameunnamed(unnamed.get(), directory.get(), base);
        if (named && !unnamed.closenow()) {
            unlinkat(directory.get(), named->c_str(), 0);
            return false;
        }
    } else {
        named = writenamed(*target, content, mode);
    }
    if (!named)
        return false;
    if (renameat(directory.get(), named->c_str(), directory.get(), base.c_str()) != 0) {
        unlinkat(directory.get(), named->c_str(), 0);
        return false;
    }
    // Make the rename itself durable; the new content is in place either way.
    fsync(directory.get());
    return true;
}

// File input and output of the song-source subcommands.
#include "tools/tool_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

bool tool_write(const std::string &path, const void *bytes, std::size_t size, std::string *error) {
    if (path == "-") {
        if (std::fwrite(bytes, 1, size, stdout) != size || std::fflush(stdout) != 0) {
            *error = std::string("cannot write standard output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    const std::filesystem::path target(path);
    std::string temp = ((target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()) /
                        ("." + target.filename().string() + ".XXXXXX"))
                           .string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const auto *p = static_cast<const char *>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, p + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    const int saved = errno;
    const bool ok = done == size && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(ok ? errno : saved);
        std::remove(temp.c_str());
        return false;
    }
    // mkstemp creates the file readable by its owner only; give it the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    std::error_code ignored;
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0666 & ~mask),
                                 std::filesystem::perm_options::replace, ignored);
    return true;
}

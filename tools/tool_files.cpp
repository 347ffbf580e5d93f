// File input and output of the song-source subcommands.
#include "tools/tool_files.h"

#include "tools/posix_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Creates and opens the new file named by `name`, whose last six characters are XXXXXX and become
// unique (mkstemp; mingw-w64 has only _mktemp, so there a retried exclusive create).
int make_temp(std::string *name) {
#ifdef _WIN32
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = *name;
        if (_mktemp_s(candidate.data(), candidate.size() + 1) != 0) return -1;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
        if (fd >= 0 || errno != EEXIST) {
            *name = candidate;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
#else
    return mkstemp(name->data());
#endif
}

} // namespace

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
    const int fd = make_temp(&temp);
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
    // std::filesystem::rename replaces an existing target on Windows too, where rename() refuses.
    std::error_code renamed;
    if (ok) std::filesystem::rename(temp, path, renamed);
    if (!ok || renamed) {
        *error = "cannot write " + path + ": " + (ok ? renamed.message() : std::strerror(saved));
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

// A fresh folder under the system's temporary folder, removed with everything in it at the end of
// the test.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

struct TempDir {
    std::filesystem::path path;

    // A random name that nobody else holds: create_directory fails for an existing folder.
    TempDir() {
        std::random_device seed;
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "qmfix-test-%08x", static_cast<unsigned>(seed()));
            if (std::filesystem::create_directory(base / name, error)) path = base / name;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string operator/(const std::string &name) const { return (path / name).string(); }
};

inline void write_file(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The whole file in one read (fake executables are tens of megabytes).
inline std::vector<std::uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::streamoff size = in.tellg();
    if (size <= 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), size);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Reads `count` bytes at `offset` (fewer when the file ends first).
inline std::vector<std::uint8_t> read_bytes_at(const std::string &path, std::int64_t offset, int count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    in.read(reinterpret_cast<char *>(bytes.data()), count);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// A sparse file of `size` bytes that begins with `head` and holds `at_bytes` at `at`.
inline void write_sparse_file(const std::string &path, std::int64_t size,
                              const std::vector<std::uint8_t> &head, std::int64_t at,
                              const std::vector<std::uint8_t> &at_bytes) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(head.data()), static_cast<std::streamsize>(head.size()));
        out.seekp(at);
        out.write(reinterpret_cast<const char *>(at_bytes.data()),
                  static_cast<std::streamsize>(at_bytes.size()));
    }
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
}

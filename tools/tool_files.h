// File input and output shared by the song-source subcommands of qmsong: whole-file reads (with "-"
// for standard input) and writes that replace the target only once everything is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the whole file, or standard input for "-". False with a message in `error`.
bool tool_read(const std::string &path, std::string *out, std::string *error);

// Writes `bytes` to `path` through a temporary file in the same folder, renamed over the target when
// complete, so that a failed write leaves any earlier file untouched; "-" writes standard output.
bool tool_write(const std::string &path, const void *bytes, std::size_t size, std::string *error);

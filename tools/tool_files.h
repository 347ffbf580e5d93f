// File input and output shared by the song-source subcommands of qmsong: writes that replace the target only
// once everything is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes `bytes` to `path` through a temporary file in the same folder, renamed over the target when
// complete, so that a failed write leaves any earlier file untouched; "-" writes standard output.
bool tool_write(const std::string &path, const void *bytes, std::size_t size, std::string *error);

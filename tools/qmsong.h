// Pieces shared by the qmsong subcommands: exit statuses, loading a song image into the player, the
// song's length, and the registration of a subcommand on the command line.
//
// Exit status: 0 success, 1 input/output failure, 2 bad arguments or a rejected image.
#pragma once

#include "player/playback.h"
#include "player/song_image.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int EXIT_IO = 1;
constexpr int EXIT_USAGE = 2;

// Rendered after the song has finished, for the tails of its notes, reverb and delay.
constexpr std::int64_t TAIL_FRAMES = 4 * SONG_SAMPLE_RATE;
// Without --seconds or --frames a render stops after an hour: a damaged or hostile image can claim
// weeks of sound (a 634-byte image, 56 days: 859 GB of WAV).
constexpr std::int64_t DEFAULT_FRAMES_MAX = 3600LL * SONG_SAMPLE_RATE;

// The song argument of info, render and play.
constexpr const char *SONG_INPUT_HELP = "Song image or song source file (compiled in memory; told apart by "
                                        "content), or - for standard input (default: the embedded song)";

// One subcommand: its node on the command line and what runs when the command line chose it.
struct QmsongCommand {
    CLI::App *app;
    std::function<int()> run; // the exit status
};

// Each subcommand lives in its own file (tools/qmsong_<name>.cpp) and registers itself on `parent`.
QmsongCommand qmsong_info_command(CLI::App *parent);
QmsongCommand qmsong_render_command(CLI::App *parent);
QmsongCommand qmsong_build_command(CLI::App *parent);
QmsongCommand qmsong_dump_command(CLI::App *parent);
QmsongCommand qmsong_play_command(CLI::App *parent);
QmsongCommand qmsong_extract_command(CLI::App *parent);
QmsongCommand qmsong_import_command(CLI::App *parent);

// Reads the file at `path` ("-": standard input) into `bytes`. Refuses anything but a regular file or
// standard input (status 1), and more than SONG_IMAGE_SIZE_MAX (64 MiB) bytes before holding them
// (status 2); `what` names the input in that message ("song image"). On failure prints one line to
// standard error and returns the exit status; 0 on success.
int qmsong_read_input(const std::string &path, const char *what, std::vector<std::uint8_t> *bytes);

// True when `bytes` begin as a song image does: ticks per beat 1..429496 in the first four bytes,
// little-endian. A text never does (its fourth byte would be a character, not zero), so anything else
// is taken for a song source.
bool qmsong_is_image(const std::vector<std::uint8_t> &bytes);

// Compiles the song source `source` into `image`, printing its errors and warnings to standard error
// as NAME:LINE:COLUMN. Returns 0, or 2 after a closing line when the source has errors.
int qmsong_compile(const std::string &name, const std::vector<std::uint8_t> &source,
                   std::vector<std::uint8_t> *image);

// Reads `path` as qmsong_read_input does and compiles it when it holds a song source rather than an
// image; `compiled` tells which it was. Returns 0 or the exit status (the messages printed).
int qmsong_read_song(const std::string &path, std::vector<std::uint8_t> *image, bool *compiled);

// Reads the song image or source at `path` ("-": standard input; empty: the embedded song) into
// `image` as qmsong_read_song does, and opens it in the song player (state Idle, no tick run). On
// failure prints one line to standard error (or the source's diagnostics) and returns the exit status;
// 0 on success.
int qmsong_load(const std::string &path, std::vector<std::uint8_t> *image, bool *compiled = nullptr);

// The song's sequencer run alone from the start, as playback would run it.
struct SongSpan {
    std::int64_t calls;   // sequencer calls until the song has finished
    std::int64_t samples; // sample position of the last call
};
SongSpan qmsong_measure(const SongLayout &layout);

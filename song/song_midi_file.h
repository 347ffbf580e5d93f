// Reading a Standard MIDI File (type 0 or 1, ticks per quarter note) into its events in time order,
// through libsmf. libsmf is old: it aborts on some damaged tracks, so it runs in a child process and
// sends the events back (on Windows, which has no fork, it runs in this process); its glib complaints
// become the error instead of lines on stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Larger MIDI files are refused before libsmf sees them: a long orchestral file is a few hundred
// kilobytes, and libsmf holds every event in memory several times over.
constexpr std::size_t MIDI_FILE_SIZE_MAX = 16u << 20; // 16 MiB

struct MidiFileEvent {
    std::int32_t tick;     // from the start of the file, 0..2^31-1, not decreasing
    std::uint32_t length;  // bytes of the whole message (status byte included)
    std::uint8_t bytes[8]; // its first bytes (the rest of a long meta or system exclusive is not kept)
};

struct MidiFile {
    int tracks = 0;
    int ppq = 0;                       // ticks per quarter note, 1..32767
    std::vector<MidiFileEvent> events; // all tracks merged, in time order
};

// Reads the `size` bytes at `data`. False with a one-line `error`: not a MIDI file, type 2, SMPTE
// time, truncated, larger than MIDI_FILE_SIZE_MAX, or what libsmf cannot read or complains about.
bool midi_file_read(const std::uint8_t *data, std::size_t size, MidiFile *out, std::string *error);

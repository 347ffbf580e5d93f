// The background song: the application's one call into the song player.
#include "app/background_song.h"

#include "audio/audio_output.h"
#include "embedded/embedded_song.h"
#include "platform/ui.h"
#include "player/playback.h"

namespace {

// DirectSound sets its cooperation level for the main window; the SDL device ignores the handle.
bool open_output(RenderCallback callback, void *user) {
    return audio_open(callback, user, ui_native_window());
}

const SongOutput SOUND_OUTPUT{open_output, audio_close};

} // namespace

void start_background_song() {
    (void)song_open(embedded_song, embedded_song_size, &SOUND_OUTPUT);
    song_play(BACKGROUND_SONG_START_MS); // returns at once when the song was rejected
}

#include "synth/speech_text.h"

#include "synth/numeric.h"
#include "synth/speech_tables.h"

namespace {

// Stands in for a null text slot.
const std::uint8_t EMPTY_TEXT[1] = {0};

// The character at p, or 0 at and beyond the end of the current text's memory.
std::uint8_t text_char(const SpeechVoice *v, const std::uint8_t *p) {
    if (v->text_end == nullptr || p >= v->text_end) return 0;
    return *p;
}

} // namespace

void speech_text_select(SpeechVoice *v, const std::uint8_t *text) {
    if (text == nullptr) {
        v->text_start = EMPTY_TEXT;
        v->text_end = EMPTY_TEXT + 1;
    } else {
        v->text_start = text;
        v->text_end = v->texts_end;
    }
    v->text_position = v->text_start;
}

namespace {

bool is_digit(std::uint8_t c) {
    const auto s = static_cast<std::int8_t>(c); // bytes 128..255 are no digits
    return s >= '0' && s <= '9';
}

// Reads the name at the text position: the first entry 0..50 whose letters all match (case ignored),
// else the pause entry. Advances past the name, or by one character for a pause. A pause never
// consumes the terminating zero, so a text ending in digits does not run past its end.
void read_name(SpeechVoice *v) {
    const std::uint8_t *p = v->text_position;
    for (int e = 0; e < PAUSE_NAME_ENTRY; ++e) {
        const char *name = PhonemeNames[e].name;
        int len = 0;
        while (name[len] != 0 &&
               (text_char(v, p + len) | 0x20) == (static_cast<std::uint8_t>(name[len]) | 0x20))
            ++len;
        if (name[len] == 0) {
            v->name_entry = e;
            v->sequence_position = 0;
            v->text_position = p + len;
            return;
        }
    }
    v->name_entry = PAUSE_NAME_ENTRY;
    v->sequence_position = 0;
    if (text_char(v, p) != 0) v->text_position = p + 1;
}

} // namespace

bool speech_text_next_item(SpeechVoice *v) {
    v->sequence_position += 1;
    if (v->sequence_position < 4 && v->sequence_position < PhonemeNames[v->name_entry].phoneme_count)
        return true;

    std::uint8_t c = text_char(v, v->text_position);
    if (c == '!' || c == '_') {
        if (c == '!')
            v->wait_note_on = 1;
        else
            v->wait_note_off = 1;
        v->text_position += 1;
        v->frames_left = 0;
        v->tick_countdown = 0;
        return false;
    }
    if (c == 0) { // end of text: start over, with one pause unless the text begins with a name
        v->duration_multiplier = 1;
        v->tick_countdown = 1;
        v->name_entry = PAUSE_NAME_ENTRY;
        v->sequence_position = 0;
        v->text_position = v->text_start;
    }

    c = text_char(v, v->text_position);
    if (c == 0 || c == '!' || c == '_') return true;

    // Digits wrap modulo 2^32 like the 32-bit counter they are read into.
    std::uint32_t multiplier = 0;
    while (is_digit(c)) {
        multiplier = multiplier * 10u + static_cast<std::uint32_t>(c - '0');
        v->text_position += 1;
        c = text_char(v, v->text_position);
    }
    v->duration_multiplier = static_cast<std::int32_t>(multiplier);
    if (v->duration_multiplier == 0) v->duration_multiplier = 1;
    read_name(v);
    return true;
}

void speech_text_start_phoneme(SpeechVoice *v) {
    v->previous_phoneme = v->current_phoneme;
    v->current_phoneme = PhonemeNames[v->name_entry].phonemes[v->sequence_position];
    const float frames =
        static_cast<float>(v->duration_multiplier) * PhonemeTable[v->current_phoneme][PH_DUR];
    std::int32_t n = float_to_int32(frames);
    // DUR 0 still lasts one frame; a multiplier that wrapped negative (or out of range) too.
    if (n <= 0) n = 1;
    v->frames_left = n;
    v->step = 1.0f / static_cast<float>(static_cast<std::int64_t>(n) * v->frame_ticks);
}

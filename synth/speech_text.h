// The speech voice's text walker: reads phoneme names, duration multipliers and the wait marks "!"
// and "_" from the current text and starts each phoneme (the syntax is in speech.h).
#pragma once
#include "synth/speech.h"

#include <cstdint>

// Starts text `text`; a null slot is replaced by the empty text.
void speech_text_select(SpeechVoice *v, const std::uint8_t *text);

// Finds the next phoneme to play: the next one of the current name, else the next item of the
// text (wrapping at its end). Returns false when the text now waits at "!" or "_".
bool speech_text_next_item(SpeechVoice *v);

// Starts the phoneme at the sequence position of the name entry: its frame count and glide step.
void speech_text_start_phoneme(SpeechVoice *v);

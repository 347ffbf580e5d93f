// Fuzz target, differential: the input describes patches, globals, a speech text and a list of MIDI
// events between render blocks; the synthesizer renders it from the same fresh state on the scalar
// path and on every faster path the processor runs, and every output float must have the scalar
// path's bits (memcmp: NaN payloads and signed zeros count). A difference names the path, the sample
// and both values, then traps.
//
// Description (every read past the input's end gives 0):
//   flags        bits 0-1 patch count (1 + value % 3), bit 2 speech text, bit 3 a sample rate of its own
//   [rate]       u24, only with flag bit 3: 8000 + value % 88001 Hz (44100 otherwise)
//   seed         the LFOs' fixed sample-and-hold seed
//   patches      each: 59 voice bytes, 29 channel bytes, polyphony, entry count (value % 12), the
//                entries (3 bytes each); every byte taken as it is
//   globals      GLOBALS_BLOCK_SIZE bytes
//   [speech]     only with flag bit 2: a length (value % 32), then that many text bytes (a zero ends it)
//   steps        until TOTAL samples are rendered: a head byte (bits 0-2 event count, bit 7 left and right
//                in separate buffers), the events (3 bytes each: kind in the high nibble and channel in
//                the low one, two data bytes), then a u16 block length (1 + value % 1024). Once the input
//                is used up, the rest renders as one block.
#include "synth/cpu_path.h"
#include "synth/midi.h"
#include "synth/render.h"
#include "synth/speech.h"
#include "synth/synth_state.h"
#include "tests/synth/patch_builder.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Samples per path and input: dozens of frames at 44100 Hz, enough for notes to start, change
// program and end, while an input still takes milliseconds under the sanitizers.
constexpr int TOTAL = 3072;
constexpr int MAX_BLOCK = 1024;
constexpr int MAX_ENTRIES = 12;
constexpr int MAX_TEXT = 32;

struct Reader {
    const std::uint8_t *data;
    std::size_t size, pos;
    bool done() const { return pos >= size; }
    std::uint8_t u8() { return pos < size ? data[pos++] : 0; }
    std::uint32_t u16() { return u8() | static_cast<std::uint32_t>(u8()) << 8; }
    std::uint32_t u24() { return u16() | static_cast<std::uint32_t>(u8()) << 16; }
};

struct Step {
    std::vector<std::uint8_t> midi; // complete messages, ended by 0xFD
    int count;                      // samples rendered after the messages
    bool split;                     // left and right into separate buffers
};

struct Scenario {
    std::int32_t sample_rate = 44100;
    std::uint64_t seed = 0;
    std::vector<std::uint8_t> patch_map;
    std::uint8_t globals[GLOBALS_BLOCK_SIZE] = {};
    std::vector<std::uint8_t> text; // empty: no speech table
    std::vector<Step> steps;
};

// The controllers the synthesizer handles (1..7, all sound off, all notes off) and two it ignores.
constexpr std::uint8_t CONTROLLERS[] = {1, 2, 3, 4, 5, 6, 7, 120, 123, 124, 125, 126, 127, 0, 64};

void add_event(Reader *r, std::vector<std::uint8_t> *midi) {
    const std::uint8_t head = r->u8();
    const std::uint8_t ch = head & 0x0F;
    const std::uint8_t d1 = r->u8();
    const std::uint8_t d2 = r->u8();
    // Data bytes go in whole (0..255), as the sequencer may form them.
    switch (head >> 4) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: // note on; velocity 0 releases
        midi->insert(midi->end(), {static_cast<std::uint8_t>(0x90 | ch), d1, d2});
        break;
    case 6:
    case 7:
    case 8:
        midi->insert(midi->end(), {static_cast<std::uint8_t>(0x80 | ch), d1, d2});
        break;
    case 9:
    case 10:
    case 11:
        midi->insert(midi->end(),
                     {static_cast<std::uint8_t>(0xB0 | ch), CONTROLLERS[d1 % sizeof CONTROLLERS], d2});
        break;
    case 12:
    case 13: { // mostly the programs that have patches, sometimes any
        const std::uint8_t program = d1 < 0x80 ? static_cast<std::uint8_t>(d1 % 4) : d1;
        midi->insert(midi->end(), {static_cast<std::uint8_t>(0xC0 | ch), program});
        break;
    }
    case 14: // pitch bend and pressure, which the synthesizer ignores
        midi->insert(midi->end(), {static_cast<std::uint8_t>((d2 & 1 ? 0xE0 : 0xD0) | ch), d1});
        if (d2 & 1) midi->push_back(d2);
        break;
    default: // a system reset now and then, otherwise polyphonic pressure
        if (d1 < 8)
            midi->push_back(0xFF);
        else
            midi->insert(midi->end(), {static_cast<std::uint8_t>(0xA0 | ch), d1, d2});
        break;
    }
}

Scenario parse(Reader *r) {
    Scenario sc;
    const std::uint8_t flags = r->u8();
    if (flags & 8)
        sc.sample_rate = RATE_MIN + static_cast<std::int32_t>(r->u24() % (RATE_MAX - RATE_MIN + 1));
    sc.seed = r->u8();
    std::vector<TestPatch> patches(1 + (flags & 3) % 3);
    for (TestPatch &p : patches) {
        for (std::uint8_t &b : p.voice) b = r->u8();
        for (std::uint8_t &b : p.channel) b = r->u8();
        p.polyphony = r->u8();
        p.entries.resize(r->u8() % MAX_ENTRIES);
        for (ModEntry &e : p.entries) e = {r->u8(), r->u8(), r->u8()};
    }
    sc.patch_map = build_patch_map(patches);
    for (std::uint8_t &b : sc.globals) b = r->u8();
    if (flags & 4) {
        const int length = r->u8() % MAX_TEXT;
        for (int i = 0; i < length; ++i) sc.text.push_back(r->u8());
        sc.text.push_back(0);
    }
    int total = 0;
    while (total < TOTAL) {
        Step step;
        if (r->done()) {
            step.count = TOTAL - total;
            step.split = false;
        } else {
            const std::uint8_t head = r->u8();
            for (int e = 0; e < (head & 7); ++e) add_event(r, &step.midi);
            step.count = std::min<int>(TOTAL - total, 1 + static_cast<int>(r->u16() % MAX_BLOCK));
            step.split = (head & 0x80) != 0;
        }
        step.midi.push_back(0xFD);
        total += step.count;
        sc.steps.push_back(std::move(step));
    }
    return sc;
}

// 2 x TOTAL floats: each block's samples at its place, interleaved, or (split) its left samples
// followed by its right ones.
std::vector<float> render(const Scenario &sc) {
    std::unique_ptr<SynthState> s(new SynthState);
    s->seed_source = {nullptr, sc.seed};
    synth_init(s.get(), sc.patch_map.data(), static_cast<std::uint32_t>(sc.patch_map.size()), sc.sample_rate);
    synth_set_globals(s.get(), sc.globals);
    if (!sc.text.empty()) {
        const std::uint8_t *table[SPEECH_TABLE_SIZE] = {sc.text.data()};
        speech_set_texts(&s->speech, table, sc.text.data() + sc.text.size());
    }
    std::vector<float> out;
    out.reserve(2 * TOTAL);
    for (const Step &step : sc.steps) {
        synth_process_midi(s.get(), step.midi.data());
        // A buffer of exactly the block's size, so a write past it is a sanitizer report.
        std::vector<float> block(2 * static_cast<std::size_t>(step.count));
        synth_render(s.get(), block.data(), step.count, step.split ? block.data() + step.count : nullptr, 0);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// Where float `index` of a render came from: its sample number and side.
void locate(const Scenario &sc, std::size_t index, int *sample, const char **side) {
    std::size_t at = 0;
    for (const Step &step : sc.steps) {
        const std::size_t floats = 2 * static_cast<std::size_t>(step.count);
        if (index < at + floats) {
            const std::size_t k = index - at;
            const std::size_t n = static_cast<std::size_t>(step.count);
            *sample = static_cast<int>(at / 2 + (step.split ? k % n : k / 2));
            *side = (step.split ? k >= n : (k & 1) != 0) ? "right" : "left";
            return;
        }
        at += floats;
    }
    *sample = -1;
    *side = "?";
}

std::uint32_t bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Reader r{data, size, 0};
    const Scenario sc = parse(&r);
    const CpuPath detected = cpu_path_detect();
    cpu_path_force(CPU_PATH_SCALAR);
    const std::vector<float> reference = render(sc);
    for (CpuPath path : {CPU_PATH_SSE, CPU_PATH_AVX2}) {
        if (!cpu_path_force(path)) continue;
        const std::vector<float> out = render(sc);
        cpu_path_force(detected);
        if (out.size() == reference.size() &&
            std::memcmp(out.data(), reference.data(), sizeof(float) * out.size()) == 0)
            continue;
        std::size_t i = 0;
        while (i < out.size() && i < reference.size() && bits(out[i]) == bits(reference[i])) ++i;
        if (i >= out.size() || i >= reference.size()) {
            std::fprintf(stderr, "synth_paths_fuzz: %s rendered %zu floats, scalar %zu\n",
                         cpu_path_name(path), out.size(), reference.size());
            __builtin_trap();
        }
        int sample;
        const char *side;
        locate(sc, i, &sample, &side);
        std::fprintf(
            stderr,
            "synth_paths_fuzz: %s differs from scalar at sample %d (%s) at %d Hz: scalar %a (0x%08" PRIX32
            "), %s %a (0x%08" PRIX32 ")\n",
            cpu_path_name(path), sample, side, sc.sample_rate, static_cast<double>(reference[i]),
            bits(reference[i]), cpu_path_name(path), static_cast<double>(out[i]), bits(out[i]));
        __builtin_trap();
    }
    cpu_path_force(detected);
    return 0;
}

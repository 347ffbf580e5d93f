#include "cpu_paths.h"
#include "patch_builder.h"
#include "synth/channel_fx.h"
#include "synth/midi.h"
#include "synth/numeric.h"
#include "synth/osc.h"
#include "synth/render.h"
#include "synth/synth_state.h"
#include "synth/voice.h"
#include "tests/synth/sample_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Globals that pass the channels through: no reverb, no delay, no compressor, high cut off.
constexpr std::uint8_t PLAIN_GLOBALS[GLOBALS_BLOCK_SIZE] = {114, 0,   70, 0, 64, 64, 0,  0,  0,  0,  64,
                                                            0,   127, 0,  0, 0,  0,  64, 32, 20, 64, 64};
// The embedded song's globals: reverb and delay on.
constexpr std::uint8_t SONG_GLOBALS[GLOBALS_BLOCK_SIZE] = {114, 99,  70, 48, 100, 80, 62, 66, 0,  0,  64,
                                                           0,   121, 0,  0,  1,   2,  90, 32, 20, 64, 64};

struct Synth {
    std::vector<std::uint8_t> map;
    std::unique_ptr<SynthState> s{new SynthState};
    explicit Synth(const std::vector<TestPatch> &patches, const std::uint8_t *globals = SONG_GLOBALS) {
        s->seed_source = {nullptr, 12345};
        map = build_patch_map(patches);
        synth_init(s.get(), map.data(), static_cast<std::uint32_t>(map.size()), 44100);
        if (globals != nullptr) synth_set_globals(s.get(), globals);
    }
    void midi(std::vector<std::uint8_t> bytes) {
        bytes.push_back(0xFD);
        synth_process_midi(s.get(), bytes.data());
    }
    std::vector<float> render(int count) {
        std::vector<float> out(2 * count, 0.0f);
        synth_render(s.get(), out.data(), count, nullptr, 0);
        return out;
    }
};

TestPatch chorus_patch() {
    TestPatch p = audible_patch();
    p.channel[CP_VOLUME] = 100;                    // volume
    p.channel[CP_REVERB_SEND] = 40;                // reverb send
    p.channel[CP_DELAY_SEND] = 40;                 // delay send
    p.channel[CP_CHORUS + MODDELAY_P_AMOUNT] = 90; // chorus
    p.channel[CP_CHORUS + MODDELAY_P_FEEDBACK] = 70;
    p.channel[CP_CHORUS + MODDELAY_P_LEFT_LENGTH] = 3;
    p.channel[CP_CHORUS + MODDELAY_P_RIGHT_LENGTH] = 4;
    p.channel[CP_CHORUS + MODDELAY_P_RATE] = 60;
    p.channel[CP_CHORUS + MODDELAY_P_DEPTH] = 50;
    p.channel[CP_CHORUS + MODDELAY_P_PHASE_OFFSET] = 80;
    p.channel[CP_COMPRESSOR + COMP_P_MODE] = COMP_PARAM_RMS;
    p.channel[CP_COMPRESSOR + COMP_P_LOOKAHEAD] = 1;
    p.channel[CP_COMPRESSOR + COMP_P_THRESHOLD] = 100;
    p.channel[CP_COMPRESSOR + COMP_P_RATIO] = 64;
    p.channel[CP_COMPRESSOR + COMP_P_ATTACK] = 30;
    p.channel[CP_COMPRESSOR + COMP_P_RELEASE] = 40;
    p.channel[CP_COMPRESSOR + COMP_P_OUTPUT_GAIN] = 64;
    return p;
}

double energy(const std::vector<float> &v, std::size_t from = 0) {
    double e = 0;
    for (std::size_t i = from; i < v.size(); ++i) e += static_cast<double>(v[i]) * v[i];
    return e;
}

TEST(Render, FramesAreHandedOutAcrossCalls) {
    Synth a({chorus_patch()});
    a.midi({0x90, 60, 100});
    std::vector<float> out = a.render(200);
    EXPECT_EQ(a.s->frame_remaining, 56);
    EXPECT_GT(energy(out), 0.0);

    Synth b({chorus_patch()});
    b.midi({0x90, 60, 100});
    std::vector<float> whole = b.render(256);
    out.resize(2 * 256);
    synth_render(a.s.get(), out.data() + 400, 56, nullptr, 0);
    EXPECT_EQ(a.s->frame_remaining, 0);
    EXPECT_TRUE(same_samples(whole, out));
}

TEST(Render, BlockSizeDoesNotChangeTheSound) {
    const int total = 128 * 40;
    Synth reference({chorus_patch()});
    reference.midi({0x90, 60, 100, 0x90, 67, 90});
    const std::vector<float> whole = reference.render(total);
    ASSERT_GT(energy(whole), 1.0);
    for (int block : {64, 1, 7, 200, 279}) {
        Synth pieces({chorus_patch()});
        pieces.midi({0x90, 60, 100, 0x90, 67, 90});
        std::vector<float> out(2 * total, 0.0f);
        for (int done = 0; done < total; done += block) {
            const int n = std::min(block, total - done);
            synth_render(pieces.s.get(), out.data() + 2 * done, n, nullptr, 0);
        }
        EXPECT_TRUE(same_samples(whole, out)) << "block " << block;
    }
}

TEST(Render, AddOverwriteAndTwoOutputs) {
    const int n = 300;
    Synth reference({chorus_patch()});
    reference.midi({0x90, 60, 100});
    const std::vector<float> expected = reference.render(n);

    Synth over({chorus_patch()});
    over.midi({0x90, 60, 100});
    std::vector<float> out(2 * n, 0.75f);
    synth_render(over.s.get(), out.data(), n, nullptr, 0);
    EXPECT_TRUE(same_samples(expected, out));

    Synth add({chorus_patch()});
    add.midi({0x90, 60, 100});
    std::vector<float> sum(2 * n, 0.75f);
    synth_render(add.s.get(), sum.data(), n, nullptr, 1);
    for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(sum[i], 0.75f + expected[i]) << i;

    for (int adding : {0, 5}) {
        Synth split({chorus_patch()});
        split.midi({0x90, 60, 100});
        std::vector<float> left(n, 0.5f), right(n, -0.5f);
        synth_render(split.s.get(), left.data(), n, right.data(), adding);
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(left[k], adding ? 0.5f + expected[2 * k] : expected[2 * k]) << k;
            ASSERT_EQ(right[k], adding ? -0.5f + expected[2 * k + 1] : expected[2 * k + 1]) << k;
        }
    }
}

TEST(Render, CountZeroChangesNothing) {
    Synth a({chorus_patch()});
    a.midi({0x90, 60, 100});
    a.render(50);
    std::unique_ptr<SynthState> before(new SynthState);
    std::memcpy(before.get(), a.s.get(), sizeof(SynthState));
    float out[2] = {3.0f, 4.0f};
    synth_render(a.s.get(), out, 0, nullptr, 0);
    EXPECT_EQ(std::memcmp(before.get(), a.s.get(), sizeof(SynthState)), 0);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], 4.0f);
}

// A note started between calls sounds from the next frame boundary: the 28 samples left of the
// frame already computed are handed out unchanged.
TEST(Render, NoteBetweenCallsStartsAtTheNextFrame) {
    TestPatch p = chorus_patch();
    p.channel[CP_COMPRESSOR + COMP_P_MODE] = COMP_PARAM_OFF; // no compressor lookahead in the way
    Synth with({p}), without({p});
    with.render(100);
    without.render(100);
    with.midi({0x90, 60, 100});
    const std::vector<float> a = with.render(300), b = without.render(300);
    ASSERT_EQ(a.size(), b.size());
    const long first = first_difference(a.data(), b.data(), a.size());
    EXPECT_GE(first, 2 * 28);
    EXPECT_LT(first, 2 * (28 + 128));
}

// The frame in which envelope 1 finishes frees the voice before rendering: its amplitude ramp does
// not move in that frame and the voice is not heard.
TEST(Render, FinishedVoiceIsFreedAndNotRendered) {
    TestPatch p = chorus_patch();
    p.voice[VP_ENV1 + ENV_P_RELEASE] = 10; // short release
    Synth a({p});
    a.midi({0x90, 60, 100});
    a.render(128 * 10);
    a.midi({0x80, 60, 0});
    int frames = 0, moving = 0;
    for (; frames < 2000 && a.s->voice_channel[0] != VOICE_FREE; ++frames) {
        const float amp = a.s->voices[0].amp;
        synth_render_frame(a.s.get());
        a.s->frame_remaining = 0;
        if (a.s->voice_channel[0] == VOICE_FREE)
            EXPECT_EQ(a.s->voices[0].amp, amp);
        else
            moving += a.s->voices[0].amp != amp;
    }
    EXPECT_EQ(a.s->voice_channel[0], VOICE_FREE);
    EXPECT_GT(moving, 0);
}

TEST(MixFrame, SilentBeforeTheGlobalsAreApplied) {
    Synth a({chorus_patch()}, nullptr);
    a.midi({0x90, 60, 127, 0x90, 64, 127});
    const std::vector<float> out = a.render(128 * 20);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(MixFrame, GlobalsConfigureTheChain) {
    struct Case {
        int byte;
        std::uint8_t value;
    };
    Synth a({chorus_patch()}, nullptr);
    std::uint8_t globals[GLOBALS_BLOCK_SIZE];
    std::memcpy(globals, SONG_GLOBALS, sizeof globals);
    synth_set_globals(a.s.get(), globals);
    EXPECT_NEAR(a.s->reverb.gain[0], 0.989466f, 6e-6f);
    EXPECT_EQ(a.s->global_delay.wet, 0.5625f);
    EXPECT_EQ(a.s->global_delay.left_length, 15376);
    EXPECT_EQ(a.s->global_delay.right_length, 16368);
    EXPECT_NE(a.s->main_compressor.mode & COMP_OFF_BIT, 0); // byte 13 = 0: off
    EXPECT_NEAR(a.s->cut_filter.low_cut, 6.1035e-05f, 1e-9f);
    EXPECT_NEAR(a.s->cut_filter.high_cut, 0.908447f, 1e-6f); // (122/128)^2
    for (int i = 0; i < GLOBALS_BLOCK_SIZE; ++i) EXPECT_EQ(a.s->global_settings[i], globals[i]);

    globals[GP_LOW_CUT] = 127;
    globals[GP_HIGH_CUT] = 127;
    globals[GP_DELAY + MODDELAY_P_AMOUNT] = 64;
    globals[GP_COMPRESSOR + COMP_P_LOOKAHEAD] =
        255; // outside the format: the lookahead stays inside its line
    globals[GP_COMPRESSOR + COMP_P_MODE] = COMP_PARAM_PEAK;
    synth_set_globals(a.s.get(), globals);
    EXPECT_EQ(a.s->cut_filter.low_cut, 1.0f);
    EXPECT_EQ(a.s->cut_filter.high_cut, 1.0f);
    EXPECT_EQ(a.s->global_delay.wet, 0.0f);
    EXPECT_LE(a.s->main_compressor.lookahead, COMP_LOOKAHEAD_FRAMES - 1);
    globals[GP_HIGH_CUT] = 126;
    synth_set_globals(a.s.get(), globals);
    EXPECT_NEAR(a.s->cut_filter.high_cut, 0.984436f, 1e-6f);
}

// A foreign song's globals block may hold bytes above 127. Taken as they are, they make the cut
// filters, the reverb damping and low cut and the delay feedback grow without bound, and the first
// infinity turns the output into NaN for the rest of the song. They are held at 127.
TEST(MixFrame, GlobalsAboveTheFormatAreHeldAt127) {
    std::uint8_t high[GLOBALS_BLOCK_SIZE], top[GLOBALS_BLOCK_SIZE];
    std::memset(high, 255, sizeof high);
    std::memset(top, 127, sizeof top);
    Synth a({chorus_patch()}, high), b({chorus_patch()}, top);
    for (int i = 0; i < GLOBALS_BLOCK_SIZE; ++i) EXPECT_EQ(a.s->global_settings[i], 127.0f) << "byte " << i;
    for (Synth *s : {&a, &b}) s->midi({0x90, 60, 127, 0x90, 67, 127});
    const std::vector<float> out = a.render(44100), expected = b.render(44100);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i;
    EXPECT_TRUE(same_samples(expected, out));
}

// Aux buses carry signal only to higher-numbered channels within a frame.
TEST(MixFrame, AuxBusesFeedOnlyLaterChannels) {
    TestPatch sender = audible_patch();
    sender.channel[CP_CHORUS + MODDELAY_P_AMOUNT] = 64; // chorus dry only
    sender.channel[CP_VOLUME] = 0;                      // silent in the main mix
    sender.channel[CP_AUX_A_SEND] = 127;                // aux A send
    TestPatch receiver = audible_patch();
    receiver.channel[CP_CHORUS + MODDELAY_P_AMOUNT] = 64;
    receiver.voice[VP_OSC1 + OSC_P_VOLUME] = 0; // its own voice is silent
    receiver.channel[CP_VOLUME] = 127;          // full volume
    receiver.channel[CP_AUX_A_RECEIVE] = 127;   // aux A receive
    for (int receiving : {0, 2}) {
        Synth a({sender, receiver}, PLAIN_GLOBALS);
        const std::uint8_t rch = static_cast<std::uint8_t>(receiving);
        a.midi({static_cast<std::uint8_t>(0xC0 | rch), 1, 0x91, 60, 100,
                static_cast<std::uint8_t>(0x90 | rch), 40, 100});
        const std::vector<float> out = a.render(128 * 30);
        if (receiving == 2)
            EXPECT_GT(energy(out), 1.0) << "channel 2 hears channel 1";
        else
            EXPECT_LT(energy(out), 1e-6) << "channel 0 hears nothing from channel 1";
    }
}

// After the channels, the chain runs reverb, global delay, DC filter, cut filters and main compressor
// over main_bus, in that order. With no voice left only the tails of the reverb and delay sound.
TEST(MixFrame, GlobalChainOrder) {
    std::uint8_t globals[GLOBALS_BLOCK_SIZE];
    std::memcpy(globals, SONG_GLOBALS, sizeof globals);
    globals[GP_LOW_CUT] = 20;                               // low cut that moves
    globals[GP_COMPRESSOR + COMP_P_MODE] = COMP_PARAM_PEAK; // main compressor on
    globals[GP_COMPRESSOR + COMP_P_THRESHOLD] = 30;         // low threshold, so that it compresses
    Synth a({chorus_patch()}, globals);
    a.midi({0x90, 60, 127, 0x90, 64, 127});
    a.render(128 * 30);
    a.midi({0xB0, 120, 0}); // all sound off: only the tails are left
    std::unique_ptr<SynthState> b(new SynthState);
    for (int frame = 0; frame < 4; ++frame) {
        std::memcpy(b.get(), a.s.get(), sizeof(SynthState));
        moddelay_attach(&b->global_delay, b->global_delay_lines[0], b->global_delay_lines[1],
                        GLOBAL_DELAY_MASK);
        mix_frame(a.s.get());

        const int n = a.s->rate.frame_length;
        std::memset(b->main_bus, 0, sizeof b->main_bus);
        std::memset(b->reverb_bus, 0, sizeof b->reverb_bus);
        std::memset(b->delay_bus, 0, sizeof b->delay_bus);
        reverb_process(&b->reverb, b->reverb_bus, b->main_bus, n);
        moddelay_process_send(&b->global_delay, b->delay_bus, b->main_bus, n);
        dc_filter_stereo(&b->main_dc, b->main_bus, b->main_bus, n);
        cut_filter_process(&b->cut_filter, b->main_bus, n);
        comp_process(&b->main_compressor, b->main_bus, n, b->level_buffer);

        const std::vector<float> got(a.s->main_bus, a.s->main_bus + 2 * n),
            want(b->main_bus, b->main_bus + 2 * n);
        ASSERT_TRUE(same_samples(want, got)) << "frame " << frame;
        ASSERT_GT(energy(got), 1e-6) << "frame " << frame;
    }
    EXPECT_LT(a.s->main_compressor.gain_left, 0.99f); // the compressor was working
}

TEST(MixFrame, ChannelWithoutVoicesIsSkippedWhole) {
    Synth a({chorus_patch()});
    a.midi({0x90, 60, 100});
    a.render(128 * 5);
    a.midi({0xB0, 120, 0}); // all sound off: channel 0 holds no voice
    a.render(128);
    const std::int32_t wp = a.s->channels[0].chorus.write_position;
    const float gain = a.s->channels[0].compressor.gain_left;
    a.render(128 * 3);
    EXPECT_EQ(a.s->channels[0].chorus.write_position, wp);
    EXPECT_EQ(a.s->channels[0].compressor.gain_left, gain);
}

} // namespace

namespace {

// The mix of one channel's voices from voice_sound in the order given, as the channel's turn mixes it.
std::vector<float> mix_in_order(SynthState *s, const std::vector<int> &order) {
    const int n = s->rate.frame_length;
    std::vector<float> block(2 * n, 0.0f);
    for (int v : order) voice_mix(&s->voices[v], n, s->voice_sound[v], block.data());
    return block;
}

// On the vector paths a channel whose voices all read no aux bus gets its mix while its voices leave
// their DC filters; a channel holding an aux-reading voice mixes at its turn. Every path must give the
// scalar definition's bits in the channel blocks and the main bus frame after frame, with three
// channels whose voices interleave by index (eleven voices in the shared group: partly filled lane
// groups on both vector paths) and channel 3 holding an aux-reading voice between two that read
// nothing. The fixture is checked to notice either fault: another mix order within a channel, or the
// aux channel's other voices mixed before its aux voice.
TEST(MixFrame, ChannelMixesMatchTheScalarPathInVoiceOrder) {
    TestPatch sender = audible_patch();
    sender.channel[CP_CHORUS + MODDELAY_P_AMOUNT] = 64;
    sender.channel[CP_VOLUME] = 100;
    sender.channel[CP_AUX_A_SEND] = 127;
    TestPatch left = audible_patch();
    left.voice[VP_PAN] = 20;
    left.voice[VP_OSC2 + OSC_P_MODE] = OSC_SINE;
    left.voice[VP_OSC2 + OSC_P_VOLUME] = 90;
    left.channel[CP_VOLUME] = 110;
    TestPatch right = audible_patch();
    right.voice[VP_PAN] = 117;
    right.voice[VP_OSC1 + OSC_P_MODE] = OSC_PULSE;
    right.voice[VP_DISTORTION + DIST_P_MODE] = 1;
    right.channel[CP_VOLUME] = 90;
    TestPatch mixed_sources = audible_patch();
    mixed_sources.voice[VP_PAN] = 80;
    mixed_sources.voice[VP_OSC2 + OSC_P_MODE] = OSC_SINE;
    mixed_sources.voice[VP_OSC2 + OSC_P_VOLUME] = 127;
    mixed_sources.channel[CP_VOLUME] = 120;
    // A fresh synthesizer per path (its state points into itself, so it is not copied).
    const auto start = [&](std::vector<int> voices_of[4]) {
        auto synth = std::make_unique<Synth>(std::vector<TestPatch>{sender, left, right, mixed_sources},
                                             PLAIN_GLOBALS);
        std::vector<std::uint8_t> midi = {0xC0, 0, 0xC1, 1, 0xC2, 2, 0xC3, 3};
        for (int round = 0; round < 4; ++round) {
            for (int ch = 0; ch < 3; ++ch)
                midi.insert(midi.end(), {static_cast<std::uint8_t>(0x90 | ch),
                                         static_cast<std::uint8_t>(36 + 7 * round + 5 * ch), 100});
            if (round < 3) midi.insert(midi.end(), {0x93, static_cast<std::uint8_t>(48 + 4 * round), 110});
        }
        synth->midi(midi);
        for (int v = 0; v < VOICE_COUNT; ++v)
            if (synth->s->voice_channel[v] >= 0 && synth->s->voice_channel[v] < 4)
                voices_of[synth->s->voice_channel[v]].push_back(v);
        // The middle voice of channel 3 replaces its first oscillator with aux bus A (channel 0's send).
        OscillatorState &osc = synth->s->voices[voices_of[3].at(1)].osc2;
        osc.mode = (osc.mode & ~7) | OSC_AUX_A;
        return synth;
    };
    std::vector<int> voices_of[4];
    const int n = start(voices_of)->s->rate.frame_length;
    ASSERT_EQ(voices_of[0].size(), 4u);
    ASSERT_EQ(voices_of[3].size(), 3u);
    ASSERT_LT(voices_of[1][0], voices_of[0][1]) << "the channels' voices interleave by index";
    const int aux_voice = voices_of[3][1];

    constexpr int FRAMES = 4;
    std::vector<std::vector<float>> scalar; // per frame: main bus, then channels 0..3's blocks
    for (CpuPath path : supported_cpu_paths()) {
        ForcedCpuPath forced(path);
        SCOPED_TRACE(cpu_path_name(path));
        std::vector<int> unused[4];
        const auto synth = start(unused);
        SynthState *const s = synth->s.get();
        NumericEnvGuard env;
        {
            std::vector<int> also_unused[4];
            const auto probe = start(also_unused);
            std::uint8_t mixed[CHANNEL_COUNT];
            synth_render_independent_voices(probe->s.get(), n, mixed);
            for (int ch = 0; ch < CHANNEL_COUNT; ++ch)
                EXPECT_EQ(mixed[ch], path != CPU_PATH_SCALAR && ch < 3 ? 1 : 0) << "channel " << ch;
        }
        for (int frame = 0; frame < FRAMES; ++frame) {
            synth_render_frame(s);
            ASSERT_TRUE(voice_reads_aux(&s->voices[aux_voice]));
            std::vector<float> got(s->main_bus, s->main_bus + 2 * n);
            for (int ch = 0; ch < 4; ++ch)
                got.insert(got.end(), s->channel_blocks[ch], s->channel_blocks[ch] + 2 * n);
            if (path == CPU_PATH_SCALAR) {
                // On the scalar path every voice's sound stays in voice_sound: the other orders differ.
                const std::vector<int> &c0 = voices_of[0], &c3 = voices_of[3];
                const std::vector<float> in_order = mix_in_order(s, c0);
                EXPECT_FALSE(same_samples(in_order, mix_in_order(s, {c0[0], c0[2], c0[1], c0[3]})));
                EXPECT_FALSE(same_samples(mix_in_order(s, c3), mix_in_order(s, {c3[0], c3[2], c3[1]})));
                EXPECT_GT(energy(got), 1.0);
                scalar.push_back(got);
            } else {
                ASSERT_TRUE(same_samples(scalar[frame], got))
                    << "frame " << frame << " (main bus, then the blocks of channels 0..3, " << 2 * n
                    << " floats each)";
            }
        }
    }
}

} // namespace

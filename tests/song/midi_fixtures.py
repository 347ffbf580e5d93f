#!/usr/bin/python3
# MIDI files for the importer's tests, written and read back by mido (python3-mido), a reader that
# shares nothing with ours:
#   midi_fixtures.py write DIR   writes DIR/type0.mid, DIR/type1.mid, DIR/wide.mid, DIR/smpte.mid
#   midi_fixtures.py expect FILE prints what the file holds: "ticks_per_beat P", "notes CHANNEL N"
#                                (note-ons with a velocity, per 0-based channel), "end_ms MS" (the
#                                time of its last channel message, through its tempo map: where
#                                the player's song ends)
import sys

import mido


def message(kind, **fields):
    return mido.Message(kind, **fields)


def write(folder):
    # Type 0 at 96 ticks per beat; mido writes running status, and these note-offs are note-ons
    # with velocity 0. The tempo doubles at tick 384.
    f = mido.MidiFile(type=0, ticks_per_beat=96)
    t = mido.MidiTrack()
    f.tracks.append(t)
    t.append(mido.MetaMessage('set_tempo', tempo=500000, time=0))
    t.append(mido.MetaMessage('time_signature', numerator=3, denominator=4, time=0))
    t.append(message('program_change', channel=0, program=33, time=0))
    t.append(message('control_change', channel=0, control=7, value=100, time=0))
    t.append(message('control_change', channel=0, control=10, value=30, time=0))
    for i, note in enumerate([48, 50, 52, 53, 55, 57, 59, 60]):
        t.append(message('note_on', channel=0, note=note, velocity=90, time=0 if i == 0 else 24))
        t.append(message('note_on', channel=0, note=note, velocity=0, time=72))
        if i == 3:
            t.append(mido.MetaMessage('set_tempo', tempo=250000, time=0))
    t.append(message('pitchwheel', channel=0, pitch=2000, time=0))
    for note in [36, 38, 42, 36]:
        t.append(message('note_on', channel=9, note=note, velocity=110, time=48))
        t.append(message('note_on', channel=9, note=note, velocity=0, time=48))
    t.append(mido.MetaMessage('end_of_track', time=96))
    f.save(folder + '/type0.mid')

    # Type 1 at 1000 ticks per beat: a tempo track and two tracks of note-on/note-off pairs.
    f = mido.MidiFile(type=1, ticks_per_beat=1000)
    tempo = mido.MidiTrack()
    tempo.append(mido.MetaMessage('set_tempo', tempo=600000, time=0))
    tempo.append(mido.MetaMessage('set_tempo', tempo=400000, time=3000))
    tempo.append(mido.MetaMessage('end_of_track', time=0))
    f.tracks.append(tempo)
    for channel, program, notes in [(2, 48, [60, 64, 67, 72, 67, 64]), (3, 81, [72, 74, 76])]:
        t = mido.MidiTrack()
        t.append(message('program_change', channel=channel, program=program, time=0))
        for note in notes:
            t.append(message('note_on', channel=channel, note=note, velocity=80, time=250))
            t.append(message('note_off', channel=channel, note=note, velocity=40, time=750))
        t.append(mido.MetaMessage('end_of_track', time=500))
        f.tracks.append(t)
    f.save(folder + '/type1.mid')

    # 70 notes at once over 7 channels: 6 more than the synthesizer has voices.
    f = mido.MidiFile(type=0, ticks_per_beat=480)
    t = mido.MidiTrack()
    f.tracks.append(t)
    for channel in range(7):
        for k in range(10):
            t.append(message('note_on', channel=channel, note=40 + 3 * k, velocity=64, time=0))
    for channel in range(7):
        for k in range(10):
            t.append(message('note_off', channel=channel, note=40 + 3 * k, time=480 if channel + k == 0 else 0))
    f.save(folder + '/wide.mid')

    # SMPTE time: 25 frames per second, 40 ticks per frame.
    with open(folder + '/type0.mid', 'rb') as src, open(folder + '/smpte.mid', 'wb') as dst:
        data = bytearray(src.read())
        data[12:14] = bytes([0x100 - 25, 40])
        dst.write(data)


def expect(path):
    f = mido.MidiFile(path)
    print('ticks_per_beat', f.ticks_per_beat)
    notes = {}
    seconds = last = 0.0
    for msg in f:  # in time order, with times in seconds through the tempo map
        seconds += msg.time
        if msg.type == 'note_on' and msg.velocity > 0:
            notes[msg.channel] = notes.get(msg.channel, 0) + 1
        if not msg.is_meta:
            last = seconds
    for channel in sorted(notes):
        print('notes', channel, notes[channel])
    print('end_ms', round(last * 1000, 3))


if __name__ == '__main__':
    if sys.argv[1] == 'write':
        write(sys.argv[2])
    else:
        expect(sys.argv[2])

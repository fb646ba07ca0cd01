#!/usr/bin/env python3
"""The alternative in the JACK and ALSA latency benchmarks: a python3-rtmidi forwarder.

Opens a MIDI input and output (clients kvb_pyin and kvb_pyout, ports "in"
and "out"), on JACK or with --alsa on the ALSA sequencer, and sends every
message that arrives straight on from the input callback. Prints "ready"
once both ports exist; ends when stdin closes.
"""
import sys

import rtmidi


def main():
    api = rtmidi.API_LINUX_ALSA if "--alsa" in sys.argv[1:] else rtmidi.API_UNIX_JACK
    midi_out = rtmidi.MidiOut(rtapi=api, name="kvb_pyout")
    midi_out.open_virtual_port("out")
    midi_in = rtmidi.MidiIn(rtapi=api, name="kvb_pyin")
    midi_in.ignore_types(sysex=False, timing=False, active_sense=False)

    def forward(event, _data):
        midi_out.send_message(event[0])

    midi_in.set_callback(forward)
    midi_in.open_virtual_port("in")
    print("ready", flush=True)
    sys.stdin.read()
    midi_in.close_port()
    midi_out.close_port()


if __name__ == "__main__":
    main()

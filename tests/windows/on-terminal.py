#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a terminal of its own (a pseudo-terminal), as a user at
# a terminal runs it, and writes the text the terminal then shows to stdout,
# in UTF-8, one screen line a line, without trailing blanks: Wine gives a
# program started there a console, whose screen Wine draws on the terminal.
#
#   on-terminal.py [--interrupt-after-lines N] [--timeout SECONDS] COMMAND...
#
# --interrupt-after-lines: Ctrl+C is typed once N lines have been drawn,
# whatever they say. The exit code is the command's; 124 when it was still
# running at the timeout.
import argparse
import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time

COLUMNS, ROWS = 400, 200

# What Wine's console sends: text, CR, LF, and CSI sequences that erase,
# move the cursor or hide and show it; a title (OSC) shows nothing.
CSI = re.compile(r"\x1b\[([0-9;?]*)([A-Za-z@])")
OSC = re.compile(r"\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)")


class Screen:
    def __init__(self):
        self.lines = [[]]
        self.row = self.column = 0

    def _line(self):
        while len(self.lines) <= self.row:
            self.lines.append([])
        line = self.lines[self.row]
        while len(line) < self.column:
            line.append(" ")
        return line

    def put(self, char):
        line = self._line()
        if self.column < len(line):
            line[self.column] = char
        else:
            line.append(char)
        self.column += 1

    def csi(self, params, final):
        numbers = [int(p) if p.isdigit() else 0 for p in params.lstrip("?").split(";")]
        n = max(numbers[0], 1)
        if params.startswith("?") or final == "m":
            return
        if final == "C":
            self.column += n
        elif final == "D":
            self.column = max(self.column - n, 0)
        elif final == "A":
            self.row = max(self.row - n, 0)
        elif final == "B":
            self.row += n
        elif final in "Hf":
            self.row = max(numbers[0], 1) - 1
            self.column = (max(numbers[1], 1) - 1) if len(numbers) > 1 else 0
        elif final == "K":
            line = self._line()
            if numbers[0] == 0:
                del line[self.column:]
            elif numbers[0] == 2:
                line.clear()
        elif final == "J" and numbers[0] == 2:
            self.lines = [[]]

    def feed(self, text):
        text = OSC.sub("", text)
        at = 0
        for match in CSI.finditer(text):
            self._text(text[at:match.start()])
            self.csi(match.group(1), match.group(2))
            at = match.end()
        self._text(text[at:])

    def _text(self, text):
        for char in text:
            if char == "\r":
                self.column = 0
            elif char == "\n":
                self.row += 1
            elif char == "\b":
                self.column = max(self.column - 1, 0)
            elif char >= " " or char == "\t":
                self.put(char)

    def finished_lines(self):
        """Lines with text above the cursor's: drawn to their end."""
        return sum(1 for line in self.lines[:self.row] if "".join(line).strip())

    def text(self):
        lines = ["".join(line).rstrip() for line in self.lines]
        while lines and not lines[-1]:
            lines.pop()
        return "".join(line + "\n" for line in lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interrupt-after-lines", type=int)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()

    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    child = subprocess.Popen(options.command, stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True,
                             preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    received = b""
    interrupted = False
    end = time.monotonic() + options.timeout
    deadline = end
    # Until every writer has closed the terminal: Wine's console may still
    # draw after the program ended.
    while time.monotonic() < end:
        if child.poll() is not None:
            end = min(end, time.monotonic() + 5)
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO
                data = b""
            if not data:
                break
            received += data
        if options.interrupt_after_lines and not interrupted:
            screen = Screen()
            screen.feed(received.decode("utf-8", "replace"))
            if screen.finished_lines() >= options.interrupt_after_lines:
                os.write(master, b"\x03")
                interrupted = True
    try:
        status = child.wait(timeout=max(deadline - time.monotonic(), 0) + 1)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        status = 124
    os.close(master)
    screen = Screen()
    screen.feed(received.decode("utf-8", "replace"))
    sys.stdout.buffer.write(screen.text().encode("utf-8"))
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()

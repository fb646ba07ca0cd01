// SPDX-License-Identifier: GPL-3.0-or-later
// The file of chosen port names: what it holds, damaged files of any kind
// (read as no file), and saving it as a whole beside the record.

#include <gtest/gtest.h>

#include "PersistTestSupport.h"
#include "persist/AtomicFileWriter.h"
#include "persist/PortNamesFile.h"

namespace kv::test {
namespace {

std::optional<PortNames> Decode(const std::string& text) {
    return DecodePortNames({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

PortNames Example() {
    PortNames names;
    names.in = StoredPort{3, {kMidiApiJack, "a2j:Keys [20] (capture): Keys MIDI 1"}};
    names.out = StoredPort{0, {kMidiApiAlsa, "Synth:Synth MIDI 1 20:0"}};
    return names;
}

TEST(PortNamesFile, WrittenAsLinesAndReadBack) {
    const PortNames names = Example();
    const std::string text = EncodePortNames(names);
    EXPECT_EQ(text,
              "in=jack\t3\ta2j:Keys [20] (capture): Keys MIDI 1\n"
              "out=alsa\t0\tSynth:Synth MIDI 1 20:0\n");
    EXPECT_EQ(Decode(text), names);

    PortNames simulator;
    simulator.in = StoredPort{2, {}};
    EXPECT_EQ(EncodePortNames(simulator), "in=simulator\t2\n");
    EXPECT_EQ(Decode("in=simulator\t2\n"), simulator);

    // WinMM devices by their labels (twins numbered), so that a device
    // missing at start is waited for rather than replaced by the index.
    PortNames winmm;
    winmm.in = StoredPort{1, {kMidiApiWinMm, "Keys #2"}};
    winmm.out = StoredPort{0, {kMidiApiWinMm, "Synth - Synth MIDI 1"}};
    EXPECT_EQ(EncodePortNames(winmm), "in=winmm\t1\tKeys #2\nout=winmm\t0\tSynth - Synth MIDI 1\n");
    EXPECT_EQ(Decode(EncodePortNames(winmm)), winmm);

    // Sides missing, in any order, names in UTF-8.
    EXPECT_EQ(Decode(""), PortNames{});
    PortNames outOnly;
    outOnly.out = StoredPort{-1, {kMidiApiJack, "シンセ:入力 1"}};
    EXPECT_EQ(Decode(EncodePortNames(outOnly)), outOnly);
    EXPECT_EQ(Decode("out=alsa\t0\tSynth:Synth MIDI 1 20:0\nin=jack\t3\ta2j:Keys [20] (capture): Keys MIDI 1\n"),
              Example());
}

TEST(PortNamesFile, NamesThatCannotBeWrittenLeaveTheirSideOut) {
    PortNames names = Example();
    names.in->port.name = "bad\nname";
    EXPECT_EQ(EncodePortNames(names), "out=alsa\t0\tSynth:Synth MIDI 1 20:0\n");
    names.in->port.name = std::string(kPortNameMaxBytes + 1, 'x');
    EXPECT_EQ(EncodePortNames(names), "out=alsa\t0\tSynth:Synth MIDI 1 20:0\n");
    names.in->port.name = "";
    EXPECT_EQ(EncodePortNames(names), "out=alsa\t0\tSynth:Synth MIDI 1 20:0\n");
    names.out->port = {};  // the simulator has no output side
    EXPECT_EQ(EncodePortNames(names), "");
}

TEST(PortNamesFile, DamagedContentIsNoFileAtAll) {
    const std::string good = "in=jack\t3\ta:out\n";
    const std::vector<std::string> damaged = {
        "in=jack\t3\ta:out",                        // cut before its line end
        "in=jack\t3\ta:out\nout=jack\t1\tb:in",     // the last line cut
        "\n",                                       // an empty line
        "in=jack\t3\ta:out\nin=jack\t4\tb:out\n",   // a side twice
        "in=midi\t3\ta:out\n",                      // an unknown backend
        "in=jack\t3\t\n",                           // no name
        "in=jack\t3\n",                             // no name field
        "in=jack\tx\ta:out\n",                      // not an index
        "in=jack\t\ta:out\n",
        "in=jack\t+3\ta:out\n",
        "in=jack\t3x\ta:out\n",
        "in=jack\t99999999999\ta:out\n",            // beyond 32 bits
        "in=jack\t2147483648\ta:out\n",
        "in=jack 3 a:out\n",                        // spaces for tabs
        "in=simulator\t2\tname\n",                  // the simulator has no name
        "out=simulator\t2\n",                       // nor an output side
        "in=jack\t3\ta:\x01out\n",                  // a control character
        std::string("in=jack\t3\ta:o\0ut\n", 16),   // a NUL
        "in=jack\t3\ta:out\r\n",                    // a carriage return
        "in=jack\t3\ta:out\tb\n",                   // a tab in the name
        "IN=jack\t3\ta:out\n",
        "side=jack\t3\ta:out\n",
        "in\t3\ta:out\n",
        "\xEF\xBB\xBFin=jack\t3\ta:out\n",          // a byte order mark
        "in=jack\t3\t" + std::string(kPortNameMaxBytes + 1, 'x') + "\n",
        good + std::string(kPortNamesMaxBytes, '#'),
    };
    for (const std::string& text : damaged) EXPECT_EQ(Decode(text), std::nullopt) << text;
    EXPECT_EQ(Decode("in=jack\t-2147483648\ta:out\n")->in->index, INT32_MIN);
}

// The command line's form of a port (--in, --out, --list-ports): the file's
// backend word, a colon, the name as the file holds it; every name the file
// can hold comes back whole, colons, spaces and '#' included.
TEST(PortNamesFile, PortWordsCarryTheBackendAndTheWholeName) {
    const PortId ports[] = {
        {kMidiApiJack, "a2j:Keys [20] (capture): Keys MIDI 1"},
        {kMidiApiAlsa, "Midi Through:Midi Through Port-0 14:0"},
        {kMidiApiWinMm, "Keys #2"},
        {kMidiApiJack, "シンセ:入力 1"},
        {kMidiApiAlsa, "it's:a \"port\" $HOME"},
        {0, ""},
    };
    for (const PortId& port : ports) {
        SCOPED_TRACE(port.name);
        EXPECT_EQ(ParsePortWord(PortWord(port)), port);
    }
    EXPECT_EQ(PortWord(ports[0]), "jack:a2j:Keys [20] (capture): Keys MIDI 1");
    EXPECT_EQ(PortWord(ports[1]), "alsa:Midi Through:Midi Through Port-0 14:0");
    EXPECT_EQ(PortWord(ports[2]), "winmm:Keys #2");
    EXPECT_EQ(PortWord(PortId{}), "simulator");
    // Only the first colon ends the backend; a name that is only a colon is a name.
    EXPECT_EQ(ParsePortWord("jack::"), (PortId{kMidiApiJack, ":"}));

    const std::vector<std::string> notPorts = {
        "",
        "keys:out",                 // no backend
        "Jack:keys:out",            // the file's words, as they are written
        "midi:keys:out",
        "jack",                     // no name
        "jack:",
        "alsa",
        "winmm:",
        "simulator:keys",           // the simulator has no name
        "simulator:",
        " jack:keys:out",
        "jack:keys\nout",           // what the file could not hold
        "jack:keys\tout",
        "jack:" + std::string(kPortNameMaxBytes + 1, 'x'),
    };
    for (const std::string& word : notPorts) EXPECT_EQ(ParsePortWord(word), std::nullopt) << word;
}

TEST(PortNamesFile, SavedAsAWholeAndLoaded) {
    TempFolder folder;
    const fs::path path = PortNamesFilePath(folder.Path());
    EXPECT_EQ(path.filename(), "ports_kv.txt");
    EXPECT_EQ(LoadPortNames(path), std::nullopt);  // no file

    ASSERT_TRUE(SavePortNames(path, Example()));
    EXPECT_EQ(LoadPortNames(path), Example());
    PortNames none;
    ASSERT_TRUE(SavePortNames(path, none));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(LoadPortNames(path), none);

    // Overlong or not a file: as no file.
    WriteBytes(path, Bytes(kPortNamesMaxBytes + 1, '\n'));
    EXPECT_EQ(LoadPortNames(path), std::nullopt);
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(LoadPortNames(path), std::nullopt);
}

TEST(PortNamesFile, FailedSaveRemovesTheOldFileSoItCannotOutvoteTheRecord) {
    TempFolder folder;
    const fs::path path = PortNamesFilePath(folder.Path());
    ASSERT_TRUE(SavePortNames(path, Example()));
    const WriteFaultHook previous = SetWriteFaultHook([](WriteStep step) { return step == WriteStep::Rename; });
    PortNames other;
    other.in = StoredPort{0, {kMidiApiJack, "b:out"}};
    EXPECT_FALSE(SavePortNames(path, other));
    SetWriteFaultHook(previous);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(FolderEntries(folder.Path()).empty());
}

}  // namespace
}  // namespace kv::test

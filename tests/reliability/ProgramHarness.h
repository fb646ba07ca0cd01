// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the program's main window in this process on the offscreen platform
// against JACK peers, with message boxes captured, and reads what peers
// received as MIDI.

#include <QComboBox>

#include "QtTestEnvironment.h"
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProgram.h"
#include "JackPeer.h"
#include "ReliabilitySupport.h"
#include "app/CKorvantaDlg.h"
#include "routing/SetupData.h"

namespace kv::test {

using Bytes = std::vector<uint8_t>;

// Message boxes shown since the last Clear, in order (user-interface thread).
using Boxes = CapturedBoxes;

// Starts the window with the devices given by port names; an empty input
// chooses the simulator item, an unknown port a position that opens nothing.
// reviveJackServer: see CKorvantaDlg::Options.
std::unique_ptr<CKorvantaDlg> StartWindow(const std::filesystem::path& dataFolder, SetupData record,
                                          const std::string& inPort, const std::string& outPort,
                                          bool reviveJackServer = true);
CKorvantaDlg::Options WindowOptions(const std::filesystem::path& dataFolder);
// The list positions the program gives the two ports (-1: not listed; an empty
// input: the simulator item), read by a window that opens nothing.
std::pair<int32_t, int32_t> PortPositions(const std::filesystem::path& dataFolder, const std::string& inPort,
                                          const std::string& outPort);

// Picks an item as the user does: the selection changes, then the handler runs.
void Pick(QComboBox* combo, int index);
int IndexOf(const QComboBox* combo, const std::string& text);

// Posts a message as the input simulator does.
void PostSimulatorMessage(CKorvantaDlg& dlg, uint32_t packed);

// Aborts the process, naming what hung, unless disarmed within the limit.
// A hang would otherwise only show as the test runner's timeout.
class HangGuard {
public:
    HangGuard(std::string what, std::chrono::seconds limit);
    ~HangGuard();

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_disarmed = false;
    std::thread m_thread;
};

// Notes left sounding at a port after everything it received, in order: a
// note on (velocity above 0) sounds until a note off or a note on with
// velocity 0 of its channel and note. Keys are channel * 128 + note.
std::vector<int> SoundingNotes(const std::vector<JackPeerEvent>& events);
std::string DescribeNotes(const std::vector<int>& keys);

// Resident memory of this process in bytes.
size_t ResidentBytes();

AssignEntry Entry(int32_t inType, int32_t inChannel, int32_t inValue, int32_t outType, int32_t outChannel,
                  int32_t outValue, int32_t delay);

// Row numbers of MsgTypeTable.
constexpr int32_t kNoteOn = 0;
constexpr int32_t kNoteOff = 1;
constexpr int32_t kProgramChange = 2;
constexpr int32_t kNop = 3;

}  // namespace kv::test

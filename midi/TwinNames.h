// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Names for devices that a MIDI system lists by name only (WinMM's caps),
// where two devices of one kind have the same name. The second and later of
// a name are listed as "Name #2", "Name #3"...: a stored name then means the
// n-th device of that name in the system's order, which holds from one start
// to the next as long as the same devices are plugged in.
//
// While the program runs, a device keeps its label as long as the number of
// devices of its name stays the same. When that number changes the system
// cannot say which of them came or went, so the ones whose place is not
// known for certain (pinned by the caller: an open device) get labels the
// name has not had since it was last absent. A twin therefore never takes
// over the label of the device that went away, and PortChoice never opens
// it in that one's place; a name that was gone entirely starts again at
// "Name".
//
// Pure logic, no system calls: one object per list (inputs, outputs).

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kv {

class TwinNames {
public:
    // A device whose label is known: its position in the list and the label
    // it had (an open device that the system can still name).
    using Pin = std::pair<size_t, std::string>;

    // The labels of the devices listed now, one for each of raw (the names
    // as the system gives them, in its order), all different.
    std::vector<std::string> Label(const std::vector<std::string>& raw, const std::vector<Pin>& pinned = {});

    // "name" for n 1, "name #n" after.
    static std::string Numbered(const std::string& name, int n);

private:
    struct Group {
        std::vector<std::string> labels;  // in list order
        int next = 1;                     // the first number never given since the name appeared
    };
    std::map<std::string, Group> m_groups;
};

}  // namespace kv

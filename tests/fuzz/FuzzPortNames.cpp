// SPDX-License-Identifier: GPL-3.0-or-later
// A port-name file of any length and content through the parser; what it
// accepts must write back to the same content and choose safely at start.

#include <cstdint>
#include <span>

#include "midi/PortChoice.h"
#include "persist/PortNamesFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<kv::PortNames> names = kv::DecodePortNames({data, size});
    if (!names) return 0;
    // Accepted content is written back as it was read.
    const std::string text = kv::EncodePortNames(*names);
    const std::optional<kv::PortNames> again =
        kv::DecodePortNames({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    if (!again || !(*again == *names)) __builtin_trap();

    const std::vector<kv::PortId> ports = {{kv::kMidiApiJack, "a:out"}, {kv::kMidiApiAlsa, "Keys:Keys 1 20:0"}};
    for (const bool input : {true, false}) {
        const std::optional<kv::StoredPort>& side = input ? names->in : names->out;
        kv::PortChoice choice(input);
        choice.Start(ports, side, side ? side->index : 0);
        const int selected = choice.Selected();
        if (selected < -1 || selected >= static_cast<int>(choice.Labels().size())) __builtin_trap();
        choice.Update({});
        choice.Update(ports);
        choice.Pick(selected);
    }
    return 0;
}

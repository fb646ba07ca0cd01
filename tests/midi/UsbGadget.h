// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A USB MIDI device made in software (the test VM with scripts/alsa-vm.sh
// --usb): a configfs gadget with one MIDI function. Bound to a UDC of
// dummy_hcd it is plugged in: the machine's own USB host enumerates it and
// snd-usb-audio gives it a sequencer client named after its product, with
// the port "<product> MIDI 1". Its other side, the device's inside, is the
// gadget's raw MIDI device: what is written there is what the device plays
// into the host, and what the host sends it is read there. Unbinding it is
// pulling the cable.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "GadgetMidi.h"

namespace kv::test {

// True when this machine can make USB gadgets (the VM run with --usb).
bool UsbGadgetsHere();
// How many software UDCs there are (dummy_udc.0 ...).
int UdcCount();

class UsbGadget {
public:
    // name: the configfs folder and the raw MIDI card's id (short).
    UsbGadget(const std::string& name, const std::string& product, const std::string& serial);
    ~UsbGadget();
    UsbGadget(const UsbGadget&) = delete;
    UsbGadget& operator=(const UsbGadget&) = delete;
    bool Ok() const { return m_ok; }

    // Plugs it into UDC udc and waits until the host's sequencer port is
    // there and the device's inside is open.
    bool Plug(int udc, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Pulls the cable and waits until the host's client is gone.
    bool Unplug(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool Plugged() const { return m_udc >= 0; }

    const std::string& Product() const { return m_product; }
    // The host's port as the program lists it, "client:port client#:port#";
    // empty while unplugged.
    std::string HostPort() const;
    // The host's sequencer client number; -1 while unplugged.
    int HostClient() const { return m_hostClient; }
    // The device's inside while plugged in (null while unplugged). A holder
    // that keeps it past the unplug gets failed writes, and must let go
    // before the gadget can be plugged in again.
    std::shared_ptr<GadgetMidi> Inside() const { return m_inside; }

private:
    // The host's client for this gadget: on the card that enumerated it
    // behind dummy_hcd.<udc>.
    int FindHostClient() const;
    int GadgetCard() const;

    bool m_ok = false;
    std::filesystem::path m_root;
    std::string m_name;
    std::string m_product;
    int m_udc = -1;
    int m_hostClient = -1;
    std::string m_hostPort;
    std::shared_ptr<GadgetMidi> m_inside;
};

}  // namespace kv::test

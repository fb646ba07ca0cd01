// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsbGadget.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "WaitUntil.h"

namespace kv::test {

namespace fs = std::filesystem;

namespace {

const fs::path kGadgets = "/sys/kernel/config/usb_gadget";

bool Put(const fs::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string line = text + "\n";
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok;
}

// The sound cards whose long name says they sit behind the given host
// controller ("... at usb-dummy_hcd.0-1, high speed").
std::vector<int> CardsBehind(const std::string& controller) {
    std::ifstream cards("/proc/asound/cards");
    std::vector<int> found;
    std::string line;
    int card = -1;
    while (std::getline(cards, line)) {
        const size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && line.find(" [") != std::string::npos && std::isdigit(line[first]) != 0)
            card = std::atoi(line.c_str() + first);
        else if (card >= 0 && line.find("at usb-" + controller + "-") != std::string::npos)
            found.push_back(card);
    }
    return found;
}

}  // namespace

bool UsbGadgetsHere() { return fs::exists(kGadgets) && UdcCount() > 0; }

int UdcCount() {
    int count = 0;
    while (fs::exists("/sys/class/udc/dummy_udc." + std::to_string(count))) ++count;
    return count;
}

UsbGadget::UsbGadget(const std::string& name, const std::string& product, const std::string& serial)
    : m_root(kGadgets / name), m_name(name), m_product(product) {
    std::error_code error;
    const fs::path function = m_root / "functions" / ("midi." + name);
    m_ok = fs::create_directory(m_root, error) && Put(m_root / "idVendor", "0x1d6b") &&
           Put(m_root / "idProduct", "0x0104") && fs::create_directory(m_root / "strings/0x409", error) &&
           Put(m_root / "strings/0x409/manufacturer", "Korvanta tests") &&
           Put(m_root / "strings/0x409/product", product) && Put(m_root / "strings/0x409/serialnumber", serial) &&
           fs::create_directory(m_root / "configs/c.1", error) && fs::create_directory(function, error) &&
           Put(function / "id", name);
    if (m_ok) {
        fs::create_directory_symlink(function, m_root / "configs/c.1" / ("midi." + name), error);
        m_ok = !error;
    }
}

UsbGadget::~UsbGadget() {
    if (Plugged()) Unplug();
    // configfs takes its folders apart only in this order, one by one.
    std::error_code error;
    fs::remove(m_root / "configs/c.1" / ("midi." + m_name), error);
    fs::remove(m_root / "configs/c.1", error);
    fs::remove(m_root / "functions" / ("midi." + m_name), error);
    fs::remove(m_root / "strings/0x409", error);
    fs::remove(m_root, error);
}

int UsbGadget::GadgetCard() const {
    std::error_code error;
    const fs::path link = fs::read_symlink("/proc/asound/" + m_name, error);
    if (error) return -1;
    const std::string card = link.filename().string();
    return card.rfind("card", 0) == 0 ? std::atoi(card.c_str() + 4) : -1;
}

int UsbGadget::FindHostClient() const {
    if (m_udc < 0) return -1;
    const std::vector<int> cards = CardsBehind("dummy_hcd." + std::to_string(m_udc));
    snd_seq_t* seq = nullptr;
    if (cards.empty() || snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return -1;
    snd_seq_client_info_t* info;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&info);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(info, -1);
    int found = -1;
    while (found < 0 && snd_seq_query_next_client(seq, info) >= 0) {
        const int card = snd_seq_client_info_get_card(info);
        if (std::find(cards.begin(), cards.end(), card) == cards.end()) continue;
        snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(info));
        snd_seq_port_info_set_port(port, -1);
        if (snd_seq_query_next_port(seq, port) >= 0) found = snd_seq_client_info_get_client(info);
    }
    snd_seq_close(seq);
    return found;
}

bool UsbGadget::Plug(int udc, std::chrono::milliseconds timeout) {
    if (!m_ok || Plugged() || !Put(m_root / "UDC", "dummy_udc." + std::to_string(udc))) return false;
    m_udc = udc;
    if (!WaitUntil([&] { return GadgetCard() >= 0 && (m_hostClient = FindHostClient()) >= 0; }, timeout)) return false;
    m_inside = std::make_shared<GadgetMidi>(GadgetCard());
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return false;
    snd_seq_client_info_t* info;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&info);
    snd_seq_port_info_alloca(&port);
    if (snd_seq_get_any_client_info(seq, m_hostClient, info) >= 0 &&
        snd_seq_get_any_port_info(seq, m_hostClient, 0, port) >= 0)
        m_hostPort = std::string(snd_seq_client_info_get_name(info)) + ":" + snd_seq_port_info_get_name(port) + " " +
                     std::to_string(m_hostClient) + ":0";
    snd_seq_close(seq);
    return m_inside->Ok() && !m_hostPort.empty();
}

bool UsbGadget::Unplug(std::chrono::milliseconds timeout) {
    if (!Plugged()) return false;
    const bool cut = Put(m_root / "UDC", "");
    // The inside's files closed, its card can go (and its id be free for
    // the next plug).
    m_inside.reset();
    const int client = m_hostClient;
    const bool gone = WaitUntil(
        [&] {
            snd_seq_t* seq = nullptr;
            if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return false;
            snd_seq_client_info_t* info;
            snd_seq_client_info_alloca(&info);
            const bool there = snd_seq_get_any_client_info(seq, client, info) >= 0;
            snd_seq_close(seq);
            return !there && GadgetCard() < 0;
        },
        timeout);
    m_udc = -1;
    m_hostClient = -1;
    m_hostPort.clear();
    return cut && gone;
}

std::string UsbGadget::HostPort() const { return m_hostPort; }

}  // namespace kv::test

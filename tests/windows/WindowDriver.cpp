// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the program's windows from outside, as a user would, under Wine:
//
//   kv_window_driver wait TIMEOUT_MS CAPTION...   every caption shown as a top-level window
//   kv_window_driver menu CAPTION TEXT            the window's system menu has an item TEXT
//   kv_window_driver enter CAPTION                presses Enter in the window
//   kv_window_driver close CAPTION                the window's close box
//
// Exit code 0 when done, 1 when not, 2 for a wrong command line.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

HWND FindShown(const std::wstring& caption) {
    HWND window = nullptr;
    while ((window = ::FindWindowExW(nullptr, window, nullptr, caption.c_str())) != nullptr)
        if (::IsWindowVisible(window)) return window;
    return nullptr;
}

bool WaitForAll(const std::vector<std::wstring>& captions, DWORD timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        bool all = true;
        for (const std::wstring& caption : captions) all = all && FindShown(caption) != nullptr;
        if (all) return true;
        if (::GetTickCount64() > end) return false;
        ::Sleep(100);
    }
}

bool MenuHasItem(HWND window, const std::wstring& text) {
    HMENU menu = ::GetSystemMenu(window, FALSE);
    if (menu == nullptr) return false;
    const int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        wchar_t item[256] = {};
        if (::GetMenuStringW(menu, static_cast<UINT>(i), item, 255, MF_BYPOSITION) > 0 && text == item) return true;
    }
    return false;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3) return 2;
    const std::wstring command = argv[1];
    if (command == L"wait" && argc >= 4) {
        std::vector<std::wstring> captions(argv + 3, argv + argc);
        const bool shown = WaitForAll(captions, static_cast<DWORD>(_wtoi(argv[2])));
        if (!shown) std::fputs("not every window was shown in time\n", stderr);
        return shown ? 0 : 1;
    }
    HWND window = FindShown(argv[2]);
    if (window == nullptr) {
        std::fputs("no such window\n", stderr);
        return 1;
    }
    if (command == L"menu" && argc == 4) {
        const bool has = MenuHasItem(window, argv[3]);
        if (!has) std::fputs("the system menu has no such item\n", stderr);
        return has ? 0 : 1;
    }
    if (command == L"enter") {
        ::SetForegroundWindow(window);
        ::PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0x001C0001);
        ::PostMessageW(window, WM_KEYUP, VK_RETURN, 0xC01C0001);
        return 0;
    }
    if (command == L"close") {
        ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    return 2;
}

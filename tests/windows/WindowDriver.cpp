// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the program's windows from outside, as a user would, under Wine:
//
//   kv_window_driver wait TIMEOUT_MS CAPTION...   every caption shown as a top-level window
//   kv_window_driver boxes TIMEOUT_MS WINDOW COUNT CAPTION
//                                                 COUNT boxes titled CAPTION, one after the
//                                                 other, each shown while the window WINDOW is
//                                                 not yet (start-up's), each answered by Enter
//                                                 (OK); then no other within a second
//   kv_window_driver endsession CAPTION           the end of the session as logging off sends
//                                                 it: WM_QUERYENDSESSION, which must be
//                                                 agreed to, then WM_ENDSESSION; returns when
//                                                 the window has answered both
//   kv_window_driver sysmenu CAPTION KEYS         opens the window's system menu from the
//                                                 keyboard and presses KEYS in it: u (up),
//                                                 d (down), r (Enter)
//   kv_window_driver syscommand CAPTION ID        sends the system command ID (as the
//                                                 system menu's item does)
//   kv_window_driver enter CAPTION                presses Enter in the window
//   kv_window_driver close CAPTION                the window's close box
//   kv_window_driver gone TIMEOUT_MS CAPTION      no window of that caption shown any more
//   kv_window_driver list                         the shown top-level windows, for a report
//   kv_window_driver shot FILE                    the screen as a BMP file, for a report
//   kv_window_driver args [WORD...]               each WORD as it reached the program, in
//                                                 UTF-8, one a line (LF): the command line as
//                                                 a shell handed it on
//
// Exit code 0 when done, 1 when not, 2 for a wrong command line.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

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

// Polls until done() holds or the time is over.
template <typename Done>
bool WaitUntil(DWORD timeoutMs, Done done) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        if (done()) return true;
        if (::GetTickCount64() > end) return false;
        ::Sleep(50);
    }
}

bool WaitForAll(const std::vector<std::wstring>& captions, DWORD timeoutMs) {
    return WaitUntil(timeoutMs, [&] {
        for (const std::wstring& caption : captions)
            if (FindShown(caption) == nullptr) return false;
        return true;
    });
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::wstring Caption(HWND window) {
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 255);
    return text;
}

BOOL CALLBACK ListOne(HWND window, LPARAM) {
    if (!::IsWindowVisible(window)) return TRUE;
    RECT r{};
    ::GetWindowRect(window, &r);
    const HWND owner = ::GetWindow(window, GW_OWNER);
    std::printf("  \"%s\" %ldx%ld%+ld%+ld%s%s%s\n", Utf8(Caption(window)).c_str(), r.right - r.left, r.bottom - r.top,
                r.left, r.top, owner != nullptr ? ", owned by \"" : "",
                owner != nullptr ? Utf8(Caption(owner)).c_str() : "", owner != nullptr ? "\"" : "");
    return TRUE;
}

void PressEnter(HWND window) {
    ::SetForegroundWindow(window);
    ::PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    ::PostMessageW(window, WM_KEYUP, VK_RETURN, 0xC01C0001);
}

// Start-up's boxes one after the other, each gone when answered; each comes
// while the main window is still being made, not yet shown.
bool AnswerBoxes(DWORD timeoutMs, const std::wstring& windowCaption, int count, const std::wstring& caption) {
    for (int i = 1; i <= count; ++i) {
        HWND box = nullptr;
        if (!WaitUntil(timeoutMs, [&] { return (box = FindShown(caption)) != nullptr; })) {
            std::fprintf(stderr, "box %d of %d not shown in time\n", i, count);
            return false;
        }
        if (FindShown(windowCaption) != nullptr) {
            std::fprintf(stderr, "box %d shown after the window \"%s\"\n", i, Utf8(windowCaption).c_str());
            return false;
        }
        // The box's own loop may not be running yet: Enter again until it goes.
        const bool answered = WaitUntil(10000, [&] {
            if (!::IsWindow(box) || !::IsWindowVisible(box)) return true;
            PressEnter(box);
            return WaitUntil(500, [&] { return !::IsWindow(box) || !::IsWindowVisible(box); });
        });
        if (!answered) {
            std::fprintf(stderr, "box %d did not go on Enter\n", i);
            return false;
        }
    }
    if (WaitUntil(1000, [&] { return FindShown(caption) != nullptr; })) {
        std::fprintf(stderr, "more than %d boxes\n", count);
        return false;
    }
    return true;
}

// The whole screen, 24 bits a pixel, bottom-up as BMP keeps it.
bool SaveScreen(const std::wstring& file) {
    const int width = ::GetSystemMetrics(SM_CXSCREEN);
    const int height = ::GetSystemMetrics(SM_CYSCREEN);
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    ::SelectObject(memory, old);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    std::vector<unsigned char> pixels(static_cast<size_t>(stride) * static_cast<size_t>(height));
    const bool got = ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                                 reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) == height;
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    if (!got) return false;
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof header + sizeof info;
    header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = _wfopen(file.c_str(), L"wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(&header, sizeof header, 1, out) == 1 && std::fwrite(&info, sizeof info, 1, out) == 1 &&
                         std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    return std::fclose(out) == 0 && written;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) return 2;
    const std::wstring command = argv[1];
    if (command == L"args") {
        // Binary: a CR of the text mode would read as part of the last word.
        _setmode(_fileno(stdout), _O_BINARY);
        for (int i = 2; i < argc; ++i) std::printf("%s\n", Utf8(argv[i]).c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (command == L"list") {
        ::EnumWindows(&ListOne, 0);
        return 0;
    }
    if (argc < 3) return 2;
    if (command == L"shot") return SaveScreen(argv[2]) ? 0 : 1;
    if (command == L"wait" && argc >= 4) {
        std::vector<std::wstring> captions(argv + 3, argv + argc);
        const bool shown = WaitForAll(captions, static_cast<DWORD>(_wtoi(argv[2])));
        if (!shown) std::fputs("not every window was shown in time\n", stderr);
        return shown ? 0 : 1;
    }
    if (command == L"boxes" && argc == 6)
        return AnswerBoxes(static_cast<DWORD>(_wtoi(argv[2])), argv[3], _wtoi(argv[4]), argv[5]) ? 0 : 1;
    if (command == L"gone" && argc == 4) {
        const std::wstring caption = argv[3];
        const bool gone = WaitUntil(static_cast<DWORD>(_wtoi(argv[2])), [&] { return FindShown(caption) == nullptr; });
        if (!gone) std::fputs("the window is still shown\n", stderr);
        return gone ? 0 : 1;
    }
    HWND window = FindShown(argv[2]);
    if (window == nullptr) {
        std::fputs("no such window\n", stderr);
        return 1;
    }
    if (command == L"sysmenu" && argc == 4) {
        // Opened from the keyboard (Alt+Space), the menu's first item lit.
        ::PostMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, L' ');
        const bool opened = WaitUntil(5000, [&] {
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            return ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) &&
                   (info.flags & GUI_INMENUMODE) != 0;
        });
        if (!opened) {
            std::fputs("the system menu did not open\n", stderr);
            return 1;
        }
        for (const wchar_t* key = argv[3]; *key != 0; ++key) {
            const UINT vk = *key == L'u' ? VK_UP : *key == L'd' ? VK_DOWN : *key == L'r' ? VK_RETURN : 0;
            if (vk == 0) return 2;
            ::PostMessageW(window, WM_KEYDOWN, vk, 1);
            ::PostMessageW(window, WM_KEYUP, vk, 0xC0000001);
            ::Sleep(100);
        }
        return 0;
    }
    if (command == L"endsession") {
        DWORD_PTR agreed = 0;
        if (::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 20000, &agreed) == 0 ||
            agreed == 0) {
            std::fputs("the end of the session was refused or not answered\n", stderr);
            return 1;
        }
        DWORD_PTR ignored = 0;
        if (::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000, &ignored) == 0) {
            std::fputs("WM_ENDSESSION was not answered\n", stderr);
            return 1;
        }
        return 0;
    }
    if (command == L"syscommand" && argc == 4) {
        ::PostMessageW(window, WM_SYSCOMMAND, static_cast<WPARAM>(_wtoi(argv[3])), 0);
        return 0;
    }
    if (command == L"enter") {
        PressEnter(window);
        return 0;
    }
    if (command == L"close") {
        ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    return 2;
}

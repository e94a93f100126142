// What the Win32 main window and its dialogs share: the Traditional-Chinese
// font, text measures, windows of the face's own class with their message
// handlers, controls, and the modal loop. Windows sources only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The Traditional-Chinese family the windows draw in: Microsoft JhengHei,
// else PMingLiU, else MingLiU, else the first family Windows lists with Big5
// characters; empty when it lists none (Windows then picks a face itself).
std::wstring chineseFontFamily();
// 16-pixel faces of that family, made once for the whole run.
HFONT normalFont();
HFONT boldFont();

int textWidth(const std::wstring& text, HFONT font);
// The height of text wrapped to width.
int wrappedHeight(const std::wstring& text, HFONT font, int width);

// What a window of the face does with a message; nothing: the default.
using MessageHandler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

struct WindowDestroyer {
  void operator()(HWND window) const { DestroyWindow(window); }
};
using OwnedWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

// A top-level window with a client area of width x height, centred on the
// screen, hidden. handler must outlive it.
OwnedWindow createFaceWindow(const std::wstring& caption, DWORD style, int width, int height, HWND owner,
                             const MessageHandler* handler);

// A child control in font; id is what its WM_COMMAND carries.
HWND addControl(HWND parent, const wchar_t* windowClass, const std::wstring& text, DWORD style, RECT where, int id = 0,
                HFONT font = normalFont(), DWORD extendedStyle = 0);

// Shows window and runs it modally over its owner, which takes no input
// meanwhile, until done is set. A key pressed in it goes to onKey first
// (true: taken); Tab moves between the controls.
void runModal(HWND window, const bool& done, const std::function<bool(WPARAM key)>& onKey);

// Has Windows draw what waits to be drawn, without taking any input.
void paintPendingWindows();

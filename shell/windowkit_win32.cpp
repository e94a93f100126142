/*
 * Shared Win32 helpers for the face's windows: one chosen Chinese font family, with normal and
 * bold fonts kept for the whole run, text measuring, one registered window class, centred windows,
 * child controls and a modal loop. createFaceWindow passes a MessageHandler pointer as the
 * creation parameter. faceWindowProcedure stores it in GWLP_USERDATA at WM_NCCREATE and calls it
 * for later messages, falling back to DefWindowProcW when it returns no value. runModal disables
 * the owner and pumps messages until the caller's done flag turns true, then enables the owner
 * again before hiding the window.
 */
#include "windowkit_win32.h"

// After windows.h (through the header), whose types it uses.
#include <commctrl.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr int fontPixels = 16;
constexpr const wchar_t* faceWindowClass = L"TavroWindow";

int CALLBACK collectFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM families) {
  // Names with "@" are the same faces turned for vertical text.
  if (font->lfFaceName[0] != L'@') {
    reinterpret_cast<std::vector<std::wstring>*>(families)->push_back(font->lfFaceName);
  }
  return 1;
}

// With an empty face name and the Big5 charset, EnumFontFamiliesExW reports one face per family
// that supports it, passing the vector through lParam.
std::vector<std::wstring> big5Families() {
  std::vector<std::wstring> families;
  LOGFONTW wanted{};
  wanted.lfCharSet = CHINESEBIG5_CHARSET;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, collectFamily, reinterpret_cast<LPARAM>(&families), 0);
  ReleaseDC(nullptr, screen);
  return families;
}

class Font {
 public:
  explicit Font(int weight) {
    LOGFONTW font{};
    // A negative height asks for a 16-pixel character height, leading excluded.
    font.lfHeight = -fontPixels;
    font.lfWeight = weight;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    const std::wstring family = chineseFontFamily();
    // At most LF_FACESIZE - 1 characters are copied, and the zeroed struct supplies the
    // terminator.
    family.copy(font.lfFaceName, LF_FACESIZE - 1);
    handle_ = CreateFontIndirectW(&font);
  }
  ~Font() { DeleteObject(handle_); }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  HFONT handle() const { return handle_; }

 private:
  HFONT handle_;
};

// A screen context with font selected, for measuring.
class MeasuringContext {
 public:
  // SelectObject returns the font it displaced; keeping it lets the destructor put it back before
  // the screen DC is released.
  explicit MeasuringContext(HFONT font) : context_(GetDC(nullptr)), old_(SelectObject(context_, font)) {}
  ~MeasuringContext() {
    SelectObject(context_, old_);
    ReleaseDC(nullptr, context_);
  }
  MeasuringContext(const MeasuringContext&) = delete;
  MeasuringContext& operator=(const MeasuringContext&) = delete;
  HDC get() const { return context_; }

 private:
  HDC context_;
  HGDIOBJ old_;
};

// A few messages arrive before WM_NCCREATE; they find GWLP_USERDATA still 0 and go straight to
// DefWindowProcW, as do messages while the handler is empty.
LRESULT CALLBACK faceWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  const auto* handler = reinterpret_cast<const MessageHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (handler != nullptr && *handler) {
    if (const std::optional<LRESULT> result = (*handler)(window, message, wParam, lParam)) {
      return *result;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void registerFaceWindowClass() {
  // The function-local static makes registration and common-control setup happen once per process,
  // however many windows are made.
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_UPDOWN_CLASS | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = faceWindowProcedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    c.hCursor = LoadCursor(nullptr, IDC_ARROW);
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = faceWindowClass;
    return RegisterClassExW(&c) != 0;
  }();
  (void)registered;
}

bool isTabStop(HWND control) {
  const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
  return (style & WS_TABSTOP) != 0 && (style & WS_VISIBLE) != 0 && (style & WS_DISABLED) == 0;
}

// The first control Tab reaches; an edit box gets its text selected, so that
// typing replaces it.
void focusFirstControl(HWND window) {
  // Children are walked in Z order, the order Tab follows in IsDialogMessageW.
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (isTabStop(child)) {
      SetFocus(child);
      SendMessageW(child, EM_SETSEL, 0, -1);
      return;
    }
  }
}

}  // namespace

// Chosen once per process: the first of three preferred families found among the Big5 families,
// else the first family listed, else an empty name.
std::wstring chineseFontFamily() {
  static const std::wstring chosen = [] {
    const std::vector<std::wstring> families = big5Families();
    for (const wchar_t* preferred : {L"Microsoft JhengHei", L"PMingLiU", L"MingLiU"}) {
      if (std::find(families.begin(), families.end(), preferred) != families.end()) return std::wstring(preferred);
    }
    return families.empty() ? std::wstring() : families.front();
  }();
  return chosen;
}

HFONT normalFont() {
  static const Font font(FW_NORMAL);
  return font.handle();
}

HFONT boldFont() {
  static const Font font(FW_BOLD);
  return font.handle();
}

int textWidth(const std::wstring& text, HFONT font) {
  MeasuringContext context(font);
  SIZE size{};
  GetTextExtentPoint32W(context.get(), text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

// With DT_CALCRECT, DrawTextW draws nothing; it wraps the text at width and sets bottom to the
// height the wrapped lines need.
int wrappedHeight(const std::wstring& text, HFONT font, int width) {
  MeasuringContext context(font);
  RECT box{0, 0, width, 0};
  DrawTextW(context.get(), text.c_str(), static_cast<int>(text.size()), &box, DT_CALCRECT | DT_WORDBREAK);
  return box.bottom;
}

// width and height are the client size; AdjustWindowRectEx adds frame and caption, and the outer
// window is centred on the primary screen. Example: if an 800 by 600 client grows to 816 by 639
// outside, a 1920 by 1080 screen puts it at x 552, y 220.
OwnedWindow createFaceWindow(const std::wstring& caption, DWORD style, int width, int height, HWND owner,
                             const MessageHandler* handler) {
  registerFaceWindowClass();
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_CONTROLPARENT);
  const int outerWidth = frame.right - frame.left, outerHeight = frame.bottom - frame.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - outerWidth) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - outerHeight) / 2;
  return OwnedWindow(CreateWindowExW(WS_EX_CONTROLPARENT, faceWindowClass, caption.c_str(), style, x, y, outerWidth,
                                     outerHeight, owner, nullptr, GetModuleHandleW(nullptr),
                                     const_cast<MessageHandler*>(handler)));
}

HWND addControl(HWND parent, const wchar_t* windowClass, const std::wstring& text, DWORD style, RECT where, int id,
                HFONT font, DWORD extendedStyle) {
  // The id travels in the HMENU slot, as Win32 does for child windows, and comes back in
  // WM_COMMAND.
  HWND control = CreateWindowExW(extendedStyle, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, where.left,
                                 where.top, where.right - where.left, where.bottom - where.top, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

void runModal(HWND window, const bool& done, const std::function<bool(WPARAM key)>& onKey) {
  HWND owner = GetWindow(window, GW_OWNER);
  if (owner != nullptr) EnableWindow(owner, FALSE);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  focusFirstControl(window);
  MSG message;
  while (!done) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW has consumed WM_QUIT here, so it is posted again with the same exit code.
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));  // for the loop that ends the program
      break;
    }
    // Key presses in the window or any child go to onKey first; true means consumed, skipping
    // dialog navigation and dispatch.
    const bool keyHere = (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) &&
                         (message.hwnd == window || IsChild(window, message.hwnd));
    if (keyHere && onKey(message.wParam)) continue;
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The owner is enabled before the window goes, so that Windows gives it
  // the focus back instead of another program.
  if (owner != nullptr) EnableWindow(owner, TRUE);
  ShowWindow(window, SW_HIDE);
}

// Dispatches only queued paint messages and returns once none are left, so windows redraw during
// long work while input stays queued.
void paintPendingWindows() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT)) {
    DispatchMessageW(&message);
  }
}

/*
 * Builds and runs the Windows main window with plain Win32: four push buttons along the top and a
 * read-only multiline edit control as the log. MainWindow owns the window and the MessageHandler
 * its procedure calls. handle routes clicks, resizes, the close box, the one-shot backup timer,
 * the private wake-up message and session end into WindowFace and the form. run shows the window
 * maximised, calls FormShow and pumps GetMessageW until the form reports closed or the queue
 * quits.
 */
#include "windowface.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <commdlg.h>

#include <algorithm>
#include <filesystem>

#include "mainform.h"
#include "widetext.h"
#include "windowkit_win32.h"

namespace {

constexpr int panelHeight = 49;
constexpr int buttonHeight = 47;
// A private message from the WM_APP range; wakeGuiThread posts it and handle answers it on the GUI
// thread by delivering queued log lines.
constexpr UINT linesWaiting = WM_APP + 1;
constexpr UINT_PTR backupTimer = 1;

// Control ids run from 100 up; WM_COMMAND brings them back in LOWORD(wParam), and the log uses id
// 0.
enum PanelButton { serverSetupButton = 100, backupButton, helpButton, closeButton };

// Log lines end with CR LF in an edit control.
std::wstring logText(const std::string& line) {
  std::wstring text;
  for (wchar_t c : toWide(line)) {
    if (c == L'\n') text += L'\r';
    text += c;
  }
  return text + L"\r\n";
}

// The file dialog's filter: its name, then its pattern, each ended by a NUL,
// and a NUL after the last.
std::wstring fileFilter(const ShellFileChoice& choice) {
  // Example: name Backup with pattern *.bak gives "Backup (*.bak)", NUL, "*.bak", NUL, and the
  // string's own terminator supplies the final NUL.
  std::wstring filter = toWide(choice.filterName + " (" + choice.pattern + ")");
  filter += L'\0';
  filter += toWide(choice.pattern);
  filter += L'\0';
  return filter;  // c_str() adds the last NUL
}

std::wstring windowsPath(const std::string& path) {
  std::wstring wide = toWide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

}  // namespace

struct WindowFace::MainWindow {
  explicit MainWindow(WindowFace& face);

  std::optional<LRESULT> handle(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT paintLogWhite(HDC context);
  void click(int button);
  void fitLog();

  WindowFace& face;
  MessageHandler handler;
  HWND log = nullptr;
  OwnedWindow window;  // declared last: it goes first, calling the handler until it is gone
};

WindowFace::MainWindow::MainWindow(WindowFace& face)
    : face(face), handler([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
        return handle(message, wParam, lParam);
      }) {
  window = createFaceWindow(L"網上產品目錄系統", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 800, 600, nullptr, &handler);
  HWND w = window.get();
  addControl(w, L"BUTTON", L"伺服器設定", BS_PUSHBUTTON, {1, 1, 141, 1 + buttonHeight}, serverSetupButton, boldFont());
  addControl(w, L"BUTTON", L"資料庫備份", BS_PUSHBUTTON, {141, 1, 281, 1 + buttonHeight}, backupButton, boldFont());
  addControl(w, L"BUTTON", L"說明", BS_PUSHBUTTON, {281, 1, 371, 1 + buttonHeight}, helpButton, boldFont());
  addControl(w, L"BUTTON", L"離開", BS_PUSHBUTTON, {371, 1, 461, 1 + buttonHeight}, closeButton, boldFont());
  log = addControl(w, L"EDIT", L"", WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, {0, panelHeight, 800, 600},
                   0, normalFont(), WS_EX_CLIENTEDGE);
  SendMessageW(log, EM_SETLIMITTEXT, 0, 0);  // the log of a long run outgrows the default 32K
  SendMessageW(log, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(6, 6));
}

std::optional<LRESULT> WindowFace::MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // A read-only edit asks its parent for colours through WM_CTLCOLORSTATIC; only the log is
    // answered here, and other controls get the default colours.
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) != log) return std::nullopt;
      return paintLogWhite(reinterpret_cast<HDC>(wParam));
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) click(LOWORD(wParam));
      return 0;
    case WM_SIZE:
      fitLog();
      return 0;
    // Returning 0 instead of calling DefWindowProcW keeps the window from being destroyed;
    // closeBoxPressed only hides it, and only once the form has closed.
    case WM_CLOSE:
      face.closeBoxPressed();
      return 0;
    case WM_TIMER:
      KillTimer(window.get(), backupTimer);  // it fires once; the tick arms the next
      face.form_->backupTimerTimer();
      return 0;
    case linesWaiting:
      face.deliverPendingLines();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // Logoff or shutdown: Windows ends the process once this returns.
      if (wParam) face.endFromOutside();
      return 0;
    default:
      return std::nullopt;
  }
}

// A read-only edit control is grey by default; the log is read as a page.
LRESULT WindowFace::MainWindow::paintLogWhite(HDC context) {
  SetBkColor(context, GetSysColor(COLOR_WINDOW));
  SetTextColor(context, GetSysColor(COLOR_WINDOWTEXT));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

void WindowFace::MainWindow::click(int button) {
  TMainForm& form = *face.form_;
  switch (button) {
    case serverSetupButton: form.serverSetupButtonClick(); break;
    case backupButton: form.backupButtonClick(); break;
    case helpButton: form.helpButtonClick(); break;
    case closeButton: face.closeBoxPressed(); break;
  }
}

void WindowFace::MainWindow::fitLog() {
  // WM_SIZE is sent while CreateWindowExW is still building the window, before the log exists.
  if (log == nullptr) return;
  RECT client;
  GetClientRect(window.get(), &client);
  // A minimised window reports a 0-high client area, which would make the height -49; max clamps
  // it to 0.
  MoveWindow(log, 0, panelHeight, client.right, std::max(0L, client.bottom - panelHeight), TRUE);
}

bool WindowFace::displayAvailable() { return true; }

WindowFace::WindowFace() : guiThread_(std::this_thread::get_id()) { buildMainWindow(); }

WindowFace::~WindowFace() = default;

void WindowFace::buildMainWindow() { main_ = std::make_unique<MainWindow>(*this); }

void WindowFace::closeBoxPressed() {
  form_->closeButtonClick();
  if (form_->closed()) {
    ShowWindow(main_->window.get(), SW_HIDE);
  }
}

int WindowFace::run(TMainForm& form, int) {
  form_ = &form;
  HWND window = main_->window.get();
  ShowWindow(window, SW_SHOWMAXIMIZED);
  UpdateWindow(window);  // drawn before the start-up, which may take a while
  if (!form.FormShow()) {
    return 1;
  }
  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on error, and either ends the loop; so does the form
  // closing during any dispatched message.
  while (!form.closed() && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

void WindowFace::wakeGuiThread() { PostMessageW(main_->window.get(), linesWaiting, 0, 0); }

// Must run on the GUI thread. Moving the empty selection to the end and replacing it appends
// without resending the whole text, and EM_SCROLLCARET then shows the new line.
void WindowFace::appendOnGuiThread(const std::string& line) {
  HWND log = main_->log;
  const std::wstring text = logText(line);
  const LRESULT end = GetWindowTextLengthW(log);
  SendMessageW(log, EM_SETSEL, end, end);
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

std::optional<std::string> WindowFace::chooseFile(const ShellFileChoice& choice) {
  const std::wstring filter = fileFilter(choice);
  const std::wstring folder = choice.folder.empty() ? std::filesystem::current_path().wstring() : windowsPath(choice.folder);
  const std::wstring title = toWide(choice.title);
  // lpstrDefExt takes the extension without its dot, so ".bak" becomes "bak".
  const std::wstring extension = toWide(choice.defaultExtension.empty() ? "" : choice.defaultExtension.substr(1));
  std::wstring file = choice.fileName.empty() ? std::wstring() : toWide(choice.fileName + choice.defaultExtension);
  file.resize(32768);  // room for the longest path the dialog may return
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = GetActiveWindow();
  dialog.lpstrFilter = filter.c_str();
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = folder.c_str();
  dialog.lpstrTitle = title.c_str();
  dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
  // The program works in its current folder: the dialog must not move it.
  dialog.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                 (choice.save ? 0 : OFN_FILEMUSTEXIST);
  const BOOL chosen = choice.save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
  if (!chosen) {
    return std::nullopt;
  }
  // c_str stops at the first NUL, dropping the unused rest of the buffer.
  return fromWide(file.c_str());
}

void WindowFace::letScreenFollow() { paintPendingWindows(); }

// Reusing the id backupTimer replaces a timer already armed; WM_TIMER kills it after its first
// tick.
void WindowFace::armTimer(unsigned intervalMs) { SetTimer(main_->window.get(), backupTimer, intervalMs, nullptr); }

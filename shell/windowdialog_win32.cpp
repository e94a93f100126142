/*
 * Win32 builds of the same two windows. Each makes its controls with addControl inside a window
 * from createFaceWindow. The window's messages reach a MessageHandler lambda, which records the
 * outcome in the Widgets instead of ending anything itself: done, yes_, or a press. showModal
 * gives runModal the done flag and a key function for the F keys and Esc, and DialogWindow then
 * copies the controls' state into the ShellDialog. Buttons get ids from firstButtonId upward, so a
 * click maps back to its index by subtraction.
 */
#include "windowdialog.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>

#include <algorithm>

#include "widetext.h"
#include "windowkit_win32.h"

namespace {

constexpr int dialogWidth = 480;
constexpr int margin = 12;
constexpr int rowHeight = 28;
constexpr int rowStep = 36;
constexpr int buttonHeight = 32;
constexpr int progressHeight = 20;
constexpr int firstButtonId = 100;  // below it IDOK and IDCANCEL, which Windows' own keys send
// Without WS_CLIPCHILDREN: a group box leaves its inside for the dialog to paint.
constexpr DWORD dialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;

// The window the modal windows belong to: the one that has the input now.
HWND ownerWindow() { return GetActiveWindow(); }

// Whether key is the one a button's words name.
bool isKeyOf(WPARAM key, int dialogKey) {
  // VK_F1 to VK_F24 are consecutive, so 5 maps to VK_F1 + 4, which is VK_F5; 0 and any other
  // negative value match no key.
  if (dialogKey == escapeKey) return key == VK_ESCAPE;
  return dialogKey > 0 && key == static_cast<WPARAM>(VK_F1 + dialogKey - 1);
}

HWND addButton(HWND parent, const std::string& caption, RECT where, int id) {
  return addControl(parent, L"BUTTON", toWide(caption), BS_PUSHBUTTON | WS_TABSTOP, where, id);
}

}  // namespace

struct TYesNoForm::Widgets {
  MessageHandler handler;
  HWND yesButton = nullptr;
  HWND noButton = nullptr;
  bool done = false;
  OwnedWindow window;  // declared last: it goes first, calling the handler until it is gone
};

TYesNoForm::TYesNoForm(const std::string& text, const ShellAnswers& answers)
    : widgets_(std::make_unique<Widgets>()), yesCaption_(answers.yes), noCaption_(answers.no) {
  Widgets& w = *widgets_;
  const std::wstring message = toWide(text);
  const int textHeight = wrappedHeight(message, boldFont(), dialogWidth - 2 * margin);
  const int boxHeight = std::max(40, textHeight);
  const int buttonsY = margin * 2 + boxHeight;
  // The handler is set before the window exists because createFaceWindow is given its address.
  w.handler = [this](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    Widgets& w = *widgets_;
    // Both end the box with yes_ still false, which answers no.
    if (message == WM_CLOSE || (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)) {
      w.done = true;  // the close box answers no
      return 0;
    }
    // The yes button has firstButtonId and the no button the next id, so yes_ is true only for the
    // first.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) >= firstButtonId) {
      yes_ = LOWORD(wParam) == firstButtonId;
      w.done = true;
      return 0;
    }
    return std::nullopt;
  };
  w.window = createFaceWindow(L"信息", dialogStyle, dialogWidth, buttonsY + buttonHeight + margin, ownerWindow(), &w.handler);
  HWND window = w.window.get();
  // Centres the text inside its box: a text 20 high in a box of 40 starts at 12 + 10 = 22.
  const int textY = margin + (boxHeight - textHeight) / 2;
  addControl(window, L"STATIC", message, SS_CENTER, {margin, textY, dialogWidth - margin, textY + textHeight}, 0, boldFont());
  w.yesButton = addButton(window, yesCaption_, {dialogWidth / 2 - 110, buttonsY, dialogWidth / 2 - 10, buttonsY + buttonHeight},
                          firstButtonId);
  w.noButton = addButton(window, noCaption_, {dialogWidth / 2 + 10, buttonsY, dialogWidth / 2 + 110, buttonsY + buttonHeight},
                         firstButtonId + 1);
}

TYesNoForm::~TYesNoForm() = default;

void TYesNoForm::showOnlyYes() {
  Widgets& w = *widgets_;
  ShowWindow(w.noButton, SW_HIDE);
  SetWindowTextW(w.yesButton, L"確定");
  RECT place;
  GetWindowRect(w.yesButton, &place);
  // GetWindowRect gives screen coordinates. Mapping its two corners into the form's client area
  // gives the top and the height that MoveWindow needs to keep the button on its row.
  MapWindowPoints(nullptr, w.window.get(), reinterpret_cast<POINT*>(&place), 2);
  // A width of 80 from x 200 centres the button at 240 in the 480-wide form.
  MoveWindow(w.yesButton, 200, place.top, 80, place.bottom - place.top, TRUE);
}

bool TYesNoForm::showModal() {
  Widgets& w = *widgets_;
  runModal(w.window.get(), w.done, [&](WPARAM key) {
    // F4 answers yes and Esc answers no; the function returns whether the key ended the box.
    if (key == VK_F4) {
      yes_ = true;
      w.done = true;
    } else if (key == VK_ESCAPE) {
      w.done = true;
    }
    return w.done;
  });
  return yes_;
}

namespace {

// Only the member for the field's kind is set; the others stay null, and readFields checks for
// that.
struct FieldWidgets {
  HWND input = nullptr;   // a text box
  HWND check = nullptr;   // a check box
  HWND number = nullptr;  // the up-down buttons of a number
};

}  // namespace

struct DialogWindow::Widgets {
  int addField(ShellDialogField& field, FieldWidgets& widgets, int x, int y, int width, int labelWidth);
  void addButtons(const std::vector<ShellDialogAction>& actions, int y);
  std::optional<LRESULT> handle(DialogWindow& owner, UINT message, WPARAM wParam);

  MessageHandler handler;
  std::vector<FieldWidgets> fields;
  HWND progress = nullptr;
  bool busy = false;  // showing the busy cursor
  bool done = false;
  OwnedWindow window;  // declared last: it goes first, calling the handler until it is gone
};

DialogWindow::DialogWindow(ShellDialog& dialog)
    : dialog_(dialog), widgets_(std::make_unique<Widgets>()), result_(dialog.cancelResult) {
  build();
}

DialogWindow::~DialogWindow() = default;

void DialogWindow::build() {
  Widgets& w = *widgets_;
  // Set before the window is created, because createFaceWindow is given the handler's address.
  w.handler = [this](HWND, UINT message, WPARAM wParam, LPARAM) { return widgets_->handle(*this, message, wParam); };
  w.window = createFaceWindow(toWide(dialog_.caption), dialogStyle, dialogWidth, 100, ownerWindow(), &w.handler);
  HWND window = w.window.get();
  int labelWidth = 0;
  for (const ShellDialogField& f : dialog_.fields) {
    if (f.kind != ShellDialogField::Kind::check) labelWidth = std::max(labelWidth, textWidth(toWide(f.label), normalFont()));
  }
  int y = margin;
  for (const std::string& note : dialog_.notes) {
    const std::wstring text = toWide(note);
    const int h = wrappedHeight(text, normalFont(), dialogWidth - 2 * margin);
    addControl(window, L"STATIC", text, SS_LEFT, {margin, y, dialogWidth - margin, y + h});
    y += h + margin;
  }
  w.fields.resize(dialog_.fields.size());
  // The group box is a sibling control drawn around fields that stay children of the dialog.
  // Grouped fields are inset by a margin and start 30 below the frame's top, and y moves past the
  // whole frame at once; for ungrouped fields, y follows the rows they take.
  for (const FieldRun& run : fieldRuns(dialog_.fields)) {
    int x = margin, width = dialogWidth - 2 * margin, inner = y;
    if (!run.group.empty()) {
      const int frameHeight = 30 + static_cast<int>(run.end - run.begin) * rowStep;
      addControl(window, L"BUTTON", toWide(run.group), BS_GROUPBOX, {margin, y, dialogWidth - margin, y + frameHeight});
      x += margin, width -= 2 * margin, inner += 30;
      y += frameHeight + margin;
    }
    for (size_t i = run.begin; i < run.end; i++) {
      inner = w.addField(dialog_.fields[i], w.fields[i], x, inner, width, labelWidth);
    }
    if (run.group.empty()) y = inner;
  }
  w.addButtons(dialog_.actions, y);
  y += buttonHeight + margin;
  if (dialog_.hasProgress) {
    w.progress = addControl(window, PROGRESS_CLASSW, L"", 0, {0, y, dialogWidth, y + progressHeight});
    SendMessageW(w.progress, PBM_SETRANGE32, 0, 100);
    ShowWindow(w.progress, SW_HIDE);
    y += progressHeight;
  }
  // AdjustWindowRectEx grows the client size to the outer size with caption and borders, which
  // SetWindowPos then centres on the primary screen.
  RECT frame{0, 0, dialogWidth, y};
  AdjustWindowRectEx(&frame, dialogStyle, FALSE, WS_EX_CONTROLPARENT);
  const int outerWidth = frame.right - frame.left, outerHeight = frame.bottom - frame.top;
  SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - outerWidth) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - outerHeight) / 2, outerWidth, outerHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

int DialogWindow::Widgets::addField(ShellDialogField& f, FieldWidgets& widgets, int x, int y, int width,
                                    int labelWidth) {
  HWND parent = window.get();
  const int inputX = x + labelWidth + 8;
  const RECT row{inputX, y, x + width, y + rowHeight};
  if (f.kind == ShellDialogField::Kind::check) {
    widgets.check = addControl(parent, L"BUTTON", toWide(f.label), BS_AUTOCHECKBOX | WS_TABSTOP, row);
    SendMessageW(widgets.check, BM_SETCHECK, f.checked ? BST_CHECKED : BST_UNCHECKED, 0);
    return y + rowStep;
  }
  addControl(parent, L"STATIC", toWide(f.label), SS_RIGHT | SS_CENTERIMAGE, {x, y, x + labelWidth, y + rowHeight});
  if (f.kind == ShellDialogField::Kind::text) {
    widgets.input = addControl(parent, L"EDIT", toWide(f.text), ES_AUTOHSCROLL | WS_TABSTOP, row, 0, normalFont(),
                               WS_EX_CLIENTEDGE);
    return y + rowStep;
  }
  // A read-only number with up and down buttons beside it.
  HWND shown = addControl(parent, L"EDIT", L"", ES_READONLY | ES_NUMBER, {inputX, y, inputX + 60, y + rowHeight}, 0,
                          normalFont(), WS_EX_CLIENTEDGE);
  // UDS_SETBUDDYINT makes the up-down write its position into the buddy box as text;
  // UDS_NOTHOUSANDS keeps separators out of that text; UDS_ARROWKEYS lets the arrow keys step;
  // UDS_ALIGNRIGHT puts it against the box's right edge.
  widgets.number = addControl(parent, UPDOWN_CLASSW, L"", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS |
                              UDS_NOTHOUSANDS | WS_TABSTOP, {inputX + 60, y, inputX + 82, y + rowHeight});
  // The buddy is set before the range and the position, so setting the position already shows the
  // number in the box.
  SendMessageW(widgets.number, UDM_SETBUDDY, reinterpret_cast<WPARAM>(shown), 0);
  SendMessageW(widgets.number, UDM_SETRANGE32, f.minimum, f.maximum);
  SendMessageW(widgets.number, UDM_SETPOS32, 0, f.number);
  return y + rowStep;
}

void DialogWindow::Widgets::addButtons(const std::vector<ShellDialogAction>& actions, int y) {
  std::vector<int> widths;
  int total = 0;
  for (const ShellDialogAction& a : actions) {
    widths.push_back(std::max(100, textWidth(toWide(a.caption), normalFont()) + 24));
    total += widths.back() + margin;
  }
  // The sum has a margin per button, and adding one back centres the row: two buttons of 100 give
  // 224 and a start at 134.
  int x = (dialogWidth - total + margin) / 2;
  for (size_t i = 0; i < actions.size(); i++) {
    // The id firstButtonId + i is what handle subtracts again to find action i.
    HWND button = addButton(window.get(), actions[i].caption, {x, y, x + widths[i], y + buttonHeight},
                            firstButtonId + static_cast<int>(i));
    EnableWindow(button, actions[i].enabled);
    x += widths[i] + margin;
  }
}

std::optional<LRESULT> DialogWindow::Widgets::handle(DialogWindow& owner, UINT message, WPARAM wParam) {
  switch (message) {
    case WM_CLOSE:
      owner.close();
      return 0;
    case WM_COMMAND:
      // Esc reaches a dialog without an Esc button as IDCANCEL: it closes it.
      if (LOWORD(wParam) == IDCANCEL) {
        owner.close();
      } else if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) >= firstButtonId &&
                 static_cast<size_t>(LOWORD(wParam) - firstButtonId) < owner.dialog_.actions.size()) {
        owner.press(LOWORD(wParam) - firstButtonId);
      }
      return 0;
    case WM_SETCURSOR:
      // While busy, the wait cursor is set on each WM_SETCURSOR and TRUE is returned, which stops
      // the default handling that would put the arrow back.
      if (!busy) return std::nullopt;
      SetCursor(LoadCursor(nullptr, IDC_WAIT));
      return TRUE;
    default:
      return std::nullopt;
  }
}

void DialogWindow::readFields() {
  for (size_t i = 0; i < dialog_.fields.size(); i++) {
    const FieldWidgets& w = widgets_->fields[i];
    ShellDialogField& field = dialog_.fields[i];
    if (w.input != nullptr) {
      // The length leaves out the terminating null, hence the extra character. GetWindowTextW
      // returns the count it copied without the null, and the string is cut to that count: "8080"
      // gives a buffer of 5 and a string of 4.
      std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w.input)) + 1, L'\0');
      text.resize(static_cast<size_t>(GetWindowTextW(w.input, text.data(), static_cast<int>(text.size()))));
      field.text = fromWide(text);
    }
    if (w.check != nullptr) field.checked = SendMessageW(w.check, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // The up-down's position holds the number, including steps made with the arrow keys.
    if (w.number != nullptr) field.number = static_cast<int>(SendMessageW(w.number, UDM_GETPOS32, 0, 0));
  }
}

void DialogWindow::close() { widgets_->done = true; }

int DialogWindow::showModal() {
  Widgets& w = *widgets_;
  runModal(w.window.get(), w.done, [this](WPARAM key) {
    // The first enabled action whose words name the key is pressed, skipping disabled ones; the
    // function returns false when none matches.
    for (size_t i = 0; i < dialog_.actions.size(); i++) {
      if (dialog_.actions[i].enabled && isKeyOf(key, dialogKeyOf(dialog_.actions[i].words))) {
        press(i);
        return true;
      }
    }
    return false;
  });
  // Read after the loop however the dialog closed, cancel included.
  readFields();
  return result_;
}

void DialogWindow::showProgress(int percent) {
  Widgets& w = *widgets_;
  w.busy = true;
  // SetCursor changes the cursor at once; busy keeps it through later WM_SETCURSOR messages until
  // hideProgress.
  SetCursor(LoadCursor(nullptr, IDC_WAIT));
  if (w.progress == nullptr) return;
  ShowWindow(w.progress, SW_SHOW);
  // build set the range to 0 to 100, so percent goes in unchanged.
  SendMessageW(w.progress, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void DialogWindow::hideProgress() {
  Widgets& w = *widgets_;
  w.busy = false;
  SetCursor(LoadCursor(nullptr, IDC_ARROW));
  if (w.progress != nullptr) ShowWindow(w.progress, SW_HIDE);
}

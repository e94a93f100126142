/*
 * FLTK builds of the question box and the ShellDialog window. Each constructor lays out its
 * widgets from top to bottom, adding heights as it goes, inside a window it owns. showModal then
 * runs FLTK's event loop in runModal until a callback hides the window. Callbacks get the form, a
 * FieldWidgets or a ButtonTarget as user data, so those objects must keep their addresses while
 * the window lives. DialogWindow copies what the user entered into the ShellDialog only after the
 * loop ends, in readFields.
 */
#include "windowdialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Progress.H>
#include <FL/fl_draw.H>

#include <algorithm>

namespace {

constexpr int dialogWidth = 480;
constexpr int margin = 12;
constexpr int rowHeight = 28;
constexpr int rowStep = 36;
constexpr int buttonHeight = 32;

// Example: on a 1920 by 1080 screen, a 480 by 200 window goes to 720, 440.
void centre(Fl_Double_Window& window) {
  window.position((Fl::w() - window.w()) / 2, (Fl::h() - window.h()) / 2);
}

// Runs a window modally until it is hidden.
void runModal(Fl_Double_Window& window) {
  window.set_modal();
  centre(window);
  window.show();
  while (window.shown()) {
    Fl::wait();
  }
}

// FLTK's key for what a button's words name.
int shortcutOf(const std::vector<std::string>& words) {
  // FL_F + n is FLTK's key for function key n: words that name F5 give 5 and so FL_F + 5. No key
  // gives 0, which sets no shortcut.
  const int key = dialogKeyOf(words);
  if (key == escapeKey) return FL_Escape;
  return key > 0 ? FL_F + key : 0;
}

int textWidth(const std::string& text, Fl_Font font) {
  fl_font(font, FL_NORMAL_SIZE);
  return static_cast<int>(fl_width(text.c_str()));
}

int wrappedHeight(const std::string& text, Fl_Font font, int width) {
  fl_font(font, FL_NORMAL_SIZE);
  int w = width, h = 0;
  // A nonzero w makes fl_measure wrap the text at that width, so h comes back as the height of the
  // wrapped lines in the font just set.
  fl_measure(text.c_str(), w, h, 0);
  return h;
}

}  // namespace

struct TYesNoForm::Widgets {
  std::unique_ptr<Fl_Double_Window> window;
  Fl_Button* YesButton = nullptr;
  Fl_Button* NoButton = nullptr;
};

TYesNoForm::TYesNoForm(const std::string& text, const ShellAnswers& answers)
    : widgets_(std::make_unique<Widgets>()), yesCaption_(answers.yes), noCaption_(answers.no) {
  // Example: a text 20 pixels high is raised to 40, so buttonsY is 64 and the window is 108 high;
  // yes spans 130 to 230 and no spans 250 to 350.
  const int textHeight = std::max(40, wrappedHeight(text, FL_HELVETICA_BOLD, dialogWidth - 2 * margin));
  const int buttonsY = margin * 2 + textHeight;
  Widgets& w = *widgets_;
  w.window = std::make_unique<Fl_Double_Window>(dialogWidth, buttonsY + buttonHeight + margin, "信息");
  // Widgets created after the window join it, and the window deletes them along with itself; the
  // raw pointers in Widgets only reach them.
  auto* msg = new Fl_Box(margin, margin, dialogWidth - 2 * margin, textHeight);
  msg->copy_label(text.c_str());
  msg->labelfont(FL_HELVETICA_BOLD);
  msg->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  // Fl_Button keeps the caption's pointer rather than a copy, which is why the captions live in
  // members of the form for as long as the buttons do.
  w.YesButton = new Fl_Button(dialogWidth / 2 - 110, buttonsY, 100, buttonHeight, yesCaption_.c_str());
  w.YesButton->shortcut(FL_F + 4);
  w.YesButton->callback([](Fl_Widget*, void* f) {
    auto* form = static_cast<TYesNoForm*>(f);
    form->yes_ = true;
    form->widgets_->window->hide();
  }, this);
  w.NoButton = new Fl_Button(dialogWidth / 2 + 10, buttonsY, 100, buttonHeight, noCaption_.c_str());
  w.NoButton->shortcut(FL_Escape);
  // A capture-less lambda converts to FLTK's plain callback type, and the form arrives as user
  // data. Hiding the window without setting yes_ leaves yes_ false, so Esc, the no button and the
  // close box all answer no.
  const auto no = [](Fl_Widget*, void* f) { static_cast<TYesNoForm*>(f)->widgets_->window->hide(); };
  w.NoButton->callback(no, this);
  w.window->callback(no, this);  // the close box answers no
  w.window->end();
}

TYesNoForm::~TYesNoForm() = default;

void TYesNoForm::showOnlyYes() {
  Fl_Button& yes = *widgets_->YesButton;
  widgets_->NoButton->hide();
  yes.label("確定");
  // A width of 80 from x 200 puts the button's centre at 240, the middle of the 480-pixel window.
  yes.resize(200, yes.y(), 80, yes.h());
}

bool TYesNoForm::showModal() {
  runModal(*widgets_->window);
  return yes_;
}

namespace {

struct FieldWidgets {
  Fl_Input* input = nullptr;
  Fl_Check_Button* check = nullptr;
  Fl_Output* numberShown = nullptr;
  ShellDialogField* field = nullptr;
  int number = 0;

  // Moves the cached number within the field's range and shows it; the field itself changes only
  // in readFields. At a maximum of 10, step(1) from 10 stays at 10.
  void step(int by) {
    number = std::clamp(number + by, field->minimum, field->maximum);
    numberShown->value(std::to_string(number).c_str());
  }
};

}  // namespace

struct DialogWindow::Widgets {
  // One for each button, given to its callback as user data, so a press finds the dialog and the
  // index of its action.
  struct ButtonTarget {
    DialogWindow* window;
    size_t action;
  };
  int addField(ShellDialog& dialog, size_t index, int x, int y, int width, int labelWidth);
  void addButtons(DialogWindow& owner, int y);

  std::unique_ptr<Fl_Double_Window> window;
  std::vector<FieldWidgets> fields;
  std::vector<ButtonTarget> targets;
  Fl_Progress* progress = nullptr;
};

DialogWindow::DialogWindow(ShellDialog& dialog)
    : dialog_(dialog), widgets_(std::make_unique<Widgets>()), result_(dialog.cancelResult) {
  build();
}

DialogWindow::~DialogWindow() = default;

void DialogWindow::build() {
  Widgets& w = *widgets_;
  // The height of 100 is only a start; the window gets its real height once every row is placed.
  w.window = std::make_unique<Fl_Double_Window>(dialogWidth, 100, dialog_.caption.c_str());
  int labelWidth = 0;
  // Non-check fields share the widest label's width, so every input starts at the same x; a check
  // box carries its label on its own right instead.
  for (const ShellDialogField& f : dialog_.fields) {
    if (f.kind != ShellDialogField::Kind::check) labelWidth = std::max(labelWidth, textWidth(f.label, FL_HELVETICA));
  }
  int y = margin;
  for (const std::string& note : dialog_.notes) {
    const int h = wrappedHeight(note, FL_HELVETICA, dialogWidth - 2 * margin);
    auto* box = new Fl_Box(margin, y, dialogWidth - 2 * margin, h);
    box->copy_label(note.c_str());
    box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    y += h + margin;
  }
  // Sized once, before any field is added: the up and down buttons keep the address of their
  // FieldWidgets, which a later resize would move.
  w.fields.resize(dialog_.fields.size());
  for (const FieldRun& run : fieldRuns(dialog_.fields)) {
    if (run.group.empty()) {
      for (size_t i = run.begin; i < run.end; i++) y = w.addField(dialog_, i, margin, y, dialogWidth - 2 * margin, labelWidth);
      continue;
    }
    // A grouped run gets a frame with 30 pixels for the caption plus one rowStep per field, and
    // its fields are inset by one more margin; two fields make a frame 102 high. The new Fl_Group
    // takes the widgets created until frame->end(), which hands later ones back to the window.
    auto* frame = new Fl_Group(margin, y, dialogWidth - 2 * margin, 30 + static_cast<int>(run.end - run.begin) * rowStep);
    frame->box(FL_ENGRAVED_FRAME);
    frame->copy_label(run.group.c_str());
    frame->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
    int inner = y + 30;
    for (size_t i = run.begin; i < run.end; i++) {
      inner = w.addField(dialog_, i, 2 * margin, inner, dialogWidth - 4 * margin, labelWidth);
    }
    frame->end();
    y += frame->h() + margin;
  }
  w.addButtons(*this, y);
  y += buttonHeight + margin;
  if (dialog_.hasProgress) {
    w.progress = new Fl_Progress(0, y, dialogWidth, 20);
    w.progress->minimum(0);
    w.progress->maximum(100);
    w.progress->selection_color(fl_rgb_color(60, 120, 200));
    w.progress->hide();
    y += 20;
  }
  w.window->size(dialogWidth, y);
  w.window->end();
  // The close box goes through close(), which hides the window and leaves result_ untouched, so it
  // starts out as cancelResult.
  w.window->callback([](Fl_Widget*, void* d) { static_cast<DialogWindow*>(d)->close(); }, this);
}

int DialogWindow::Widgets::addField(ShellDialog& dialog, size_t index, int x, int y, int width, int labelWidth) {
  ShellDialogField& f = dialog.fields[index];
  FieldWidgets& w = fields[index];
  w.field = &f;
  const int inputX = x + labelWidth + 8;
  if (f.kind == ShellDialogField::Kind::check) {
    w.check = new Fl_Check_Button(inputX, y, x + width - inputX, rowHeight);
    w.check->copy_label(f.label.c_str());
    w.check->value(f.checked ? 1 : 0);
    return y + rowStep;
  }
  auto* label = new Fl_Box(x, y, labelWidth, rowHeight);
  label->copy_label(f.label.c_str());
  label->align(FL_ALIGN_RIGHT | FL_ALIGN_INSIDE);
  if (f.kind == ShellDialogField::Kind::text) {
    w.input = new Fl_Input(inputX, y, x + width - inputX, rowHeight);
    w.input->value(f.text.c_str());
    return y + rowStep;
  }
  // A read-only number with up and down buttons beside it.
  w.number = f.number;
  w.numberShown = new Fl_Output(inputX, y, 60, rowHeight);
  w.numberShown->value(std::to_string(f.number).c_str());
  auto* up = new Fl_Button(inputX + 60, y, 22, rowHeight / 2, "@-38>");
  auto* down = new Fl_Button(inputX + 60, y + rowHeight / 2, 22, rowHeight / 2, "@-32>");
  up->labelsize(8);
  down->labelsize(8);
  up->callback([](Fl_Widget*, void* w) { static_cast<FieldWidgets*>(w)->step(1); }, &w);
  down->callback([](Fl_Widget*, void* w) { static_cast<FieldWidgets*>(w)->step(-1); }, &w);
  return y + rowStep;
}

void DialogWindow::Widgets::addButtons(DialogWindow& owner, int y) {
  const std::vector<ShellDialogAction>& actions = owner.dialog_.actions;
  std::vector<int> widths;
  int total = 0;
  for (const ShellDialogAction& a : actions) {
    widths.push_back(std::max(100, textWidth(a.caption, FL_HELVETICA) + 24));
    total += widths.back() + margin;
  }
  // The sum has a margin after every button; adding one back leaves the last margin out of the
  // centring. Two buttons of 100 give a total of 224 and x = 134, so the row spans 134 to 346
  // around the middle at 240.
  int x = (dialogWidth - total + margin) / 2;
  targets.reserve(actions.size());  // the buttons point into it
  for (size_t i = 0; i < actions.size(); i++) {
    const ShellDialogAction& a = actions[i];
    auto* button = new Fl_Button(x, y, widths[i], buttonHeight);
    button->copy_label(a.caption.c_str());
    button->shortcut(shortcutOf(a.words));
    if (!a.enabled) button->deactivate();
    targets.push_back({&owner, i});
    button->callback([](Fl_Widget*, void* t) {
      const ButtonTarget& target = *static_cast<ButtonTarget*>(t);
      target.window->press(target.action);
    }, &targets.back());
    x += widths[i] + margin;
  }
}

// Text and check boxes give what they show now; a number gives the value its buttons stepped to.
void DialogWindow::readFields() {
  for (FieldWidgets& w : widgets_->fields) {
    if (w.input != nullptr) w.field->text = w.input->value();
    if (w.check != nullptr) w.field->checked = w.check->value() != 0;
    if (w.numberShown != nullptr) w.field->number = w.number;
  }
}

void DialogWindow::close() { widgets_->window->hide(); }

int DialogWindow::showModal() {
  runModal(*widgets_->window);
  // The fields are copied back however the dialog closed, cancel included.
  readFields();
  return result_;
}

void DialogWindow::showProgress(int percent) {
  // The busy cursor comes on even in a dialog without a progress bar; the value is a float on the
  // 0 to 100 scale that build set.
  widgets_->window->cursor(FL_CURSOR_WAIT);
  Fl_Progress* progress = widgets_->progress;
  if (progress == nullptr) return;
  progress->show();
  progress->value(static_cast<float>(percent));
}

void DialogWindow::hideProgress() {
  widgets_->window->cursor(FL_CURSOR_DEFAULT);
  if (widgets_->progress != nullptr) widgets_->progress->hide();
}

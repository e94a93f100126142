/*
 * Builds and runs the Linux main window with FLTK: a sunken panel of four buttons above a text
 * log. Fonts, dialog captions and file-chooser labels are set toolkit-wide before the window is
 * built. The constructor runs on the thread that becomes the GUI thread. run then stores the form,
 * shows and draws the window, calls FormShow and pumps Fl::wait until the form closes or the
 * window hides. Every callback gets the WindowFace as user data, and the button and timer ones
 * reach the form through form_, which run sets before the window is shown.
 */
#include "windowface.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "filechoice.h"
#include "mainform.h"
#include "shellopen.h"

namespace {

// A Ming face close to the one the office expects, from Debian's
// fonts-arphic-uming; fontconfig substitutes another CJK font without it.
constexpr const char* normalFont = " AR PL UMing TW";
// As with normalFont, Fl::set_font reads the first character as the style, B for bold and a space
// for regular, with the family name after it.
constexpr const char* boldFont = "BAR PL UMing TW";
constexpr int fontSize = 16;
constexpr int panelHeight = 49;
constexpr int buttonHeight = 47;

// Called before buildMainWindow because FL_NORMAL_SIZE is read as a widget's default label size
// when it is constructed; the message and chooser labels are globals, so they hold for every later
// dialog.
void setUpToolkit() {
  Fl::lock();  // lets other threads wake the GUI thread with Fl::awake
  Fl::scheme("gtk+");
  Fl::set_font(FL_HELVETICA, normalFont);
  Fl::set_font(FL_HELVETICA_BOLD, boldFont);
  FL_NORMAL_SIZE = fontSize;
  fl_message_font(FL_HELVETICA, fontSize);
  fl_ok = "確定";
  fl_cancel = "取消";
  Fl_File_Chooser::filename_label = "檔案名稱:";
  Fl_File_Chooser::show_label = "顯示:";
  Fl_File_Chooser::all_files_label = "所有檔案 (*)";
  Fl_File_Chooser::hidden_label = "顯示隱藏檔案";
  Fl_File_Chooser::favorites_label = "常用位置";
  Fl_File_Chooser::add_favorites_label = "加入常用位置";
  Fl_File_Chooser::manage_favorites_label = "管理常用位置";
  Fl_File_Chooser::filesystems_label = "檔案系統";
  Fl_File_Chooser::new_directory_label = "新資料夾名稱:";
  Fl_File_Chooser::new_directory_tooltip = "新增資料夾";
  Fl_File_Chooser::preview_label = "預覽";
  Fl_File_Chooser::save_label = "儲存";
  Fl_File_Chooser::existing_file_label = "請選擇已有的檔案!";
}

// A push button of the panel: a gradient face with a drawn icon left of
// the caption.
Fl_Button* panelButton(int x, int width, const char* label) {
  auto* b = new Fl_Button(x, 1, width, buttonHeight, label);
  b->box(FL_GTK_UP_BOX);
  b->down_box(FL_GTK_DOWN_BOX);
  b->color(fl_rgb_color(226, 234, 246));
  b->labelfont(FL_HELVETICA_BOLD);
  b->labelsize(fontSize);
  b->clear_visible_focus();
  return b;
}

}  // namespace

struct WindowFace::MainWindow {
  MainWindow(int w, int h) : window(w, h, "網上產品目錄系統") {}
  Fl_Text_Buffer logText;  // declared first: it outlives the log that shows it
  Fl_Double_Window window;
  Fl_Group* Panel1 = nullptr;
  Fl_Button* serverSetupButton = nullptr;
  Fl_Button* backupButton = nullptr;
  Fl_Button* helpButton = nullptr;
  Fl_Button* closeButton = nullptr;
  Fl_Text_Display* log = nullptr;

  // FLTK's callbacks; nested, they reach the face's own members.
  static void timerTick(void* face) { static_cast<WindowFace*>(face)->form_->backupTimerTimer(); }
  static void linesArrived(void* face) { static_cast<WindowFace*>(face)->deliverPendingLines(); }
  static void signalArrived(int fd, void* face);
};

bool WindowFace::displayAvailable() {
  if (!graphicalDisplayPresent()) {
    return false;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return false;
  }
  XCloseDisplay(display);
  return true;
}

WindowFace::WindowFace() : guiThread_(std::this_thread::get_id()) {
  setUpToolkit();
  buildMainWindow();
}

WindowFace::~WindowFace() = default;

void WindowFace::buildMainWindow() {
  int x, y, w, h;
  Fl::screen_work_area(x, y, w, h);
  main_ = std::make_unique<MainWindow>(w, h);
  MainWindow& m = *main_;
  // Widgets constructed between begin and end join the current group; constructing Panel1 makes it
  // current, so the buttons and the filler box go into it until Panel1->end.
  m.window.begin();
  m.Panel1 = new Fl_Group(0, 0, w, panelHeight);
  m.Panel1->box(FL_DOWN_BOX);
  // The buttons touch edge to edge: 1 to 141, 141 to 281, 281 to 371, 371 to 461; the filler box
  // then runs from 461 to w - 1.
  m.serverSetupButton = panelButton(1, 140, "@menu  伺服器設定");
  m.backupButton = panelButton(141, 140, "@filesave  資料庫備份");
  m.helpButton = panelButton(281, 90, "@search  說明");
  m.closeButton = panelButton(371, 90, "@undo  離開");
  auto* rest = new Fl_Box(461, 1, w - 462, buttonHeight);  // what widens with the window
  m.Panel1->resizable(rest);
  m.Panel1->end();
  m.log = new Fl_Text_Display(0, panelHeight, w, h - panelHeight);
  m.log->buffer(&m.logText);
  m.log->textfont(FL_HELVETICA);
  m.log->textsize(fontSize);
  // The log is the window's resizable widget, so it takes any change of height while the panel
  // above it keeps its 49 pixels.
  m.window.resizable(m.log);
  m.window.end();
  m.window.position(x, y);

  m.serverSetupButton->callback([](Fl_Widget*, void* f) { static_cast<WindowFace*>(f)->form_->serverSetupButtonClick(); }, this);
  m.backupButton->callback([](Fl_Widget*, void* f) { static_cast<WindowFace*>(f)->form_->backupButtonClick(); }, this);
  m.helpButton->callback([](Fl_Widget*, void* f) { static_cast<WindowFace*>(f)->form_->helpButtonClick(); }, this);
  m.closeButton->callback([](Fl_Widget*, void* f) { static_cast<WindowFace*>(f)->closeBoxPressed(); }, this);
  m.window.callback([](Fl_Widget*, void* f) {
    // Esc closes FLTK windows by default; the main window closes only by its
    // close box or the exit button.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    static_cast<WindowFace*>(f)->closeBoxPressed();
  }, this);
}

// The form decides: when closeButtonClick leaves closed() false the window stays; when it closes,
// hiding makes shown() false, which also ends run's loop.
void WindowFace::closeBoxPressed() {
  form_->closeButtonClick();
  if (form_->closed()) {
    main_->window.hide();
  }
}

int WindowFace::run(TMainForm& form, int signalFd) {
  form_ = &form;
  main_->window.show();
  // Drawn before the start-up, which may take a while (a new database's
  // password hash): a mapped window is not yet a drawn one.
  main_->window.wait_for_expose();
  Fl::flush();
  if (!form.FormShow()) {
    return 1;
  }
  if (signalFd >= 0) {
    // Watched only after a successful start-up; a signal that comes earlier stays readable on the
    // signalfd and is handled on the loop's first Fl::wait.
    Fl::add_fd(signalFd, FL_READ, MainWindow::signalArrived, this);
  }
  while (!form.closed() && main_->window.shown()) {
    Fl::wait();
  }
  return 0;
}

// Reading one siginfo record drains the descriptor; removing it before endFromOutside, which does
// not return, keeps this callback from running again while the close is under way.
void WindowFace::MainWindow::signalArrived(int fd, void* face) {
  signalfd_siginfo record;
  if (::read(fd, &record, sizeof record) < 0) {
    // Nothing to drain; the signal still counts.
  }
  Fl::remove_fd(fd);
  static_cast<WindowFace*>(face)->endFromOutside();
}

// Works from any thread because setUpToolkit called Fl::lock; FLTK queues linesArrived and runs it
// on the GUI thread inside its next Fl::wait.
void WindowFace::wakeGuiThread() { Fl::awake(MainWindow::linesArrived, this); }

// Touches the buffer directly, so only the GUI thread may call it; scrolling to the number of
// display lines from 0 to the end brings the newest line into view.
void WindowFace::appendOnGuiThread(const std::string& line) {
  Fl_Text_Buffer& text = main_->logText;
  text.append((line + "\n").c_str());
  Fl_Text_Display& log = *main_->log;
  log.scroll(log.count_lines(0, text.length(), true), 0);
}

std::optional<std::string> WindowFace::chooseFile(const ShellFileChoice& choice) {
  // FLTK reads filters as "Name (pattern)", e.g. filterName Backup and pattern *.bak give "Backup
  // (*.bak)".
  const std::string filter = choice.filterName + " (" + choice.pattern + ")";
  const std::string folder = choice.folder.empty() ? std::string(".") : choice.folder;
  Fl_File_Chooser chooser(folder.c_str(), filter.c_str(), choice.save ? Fl_File_Chooser::CREATE : Fl_File_Chooser::SINGLE,
                          choice.title.c_str());
  chooser.preview(0);
  if (!choice.fileName.empty()) {
    chooser.value((folder + "/" + choice.fileName + choice.defaultExtension).c_str());
  }
  chooser.show();
  while (chooser.shown()) {
    Fl::wait();
  }
  const char* chosen = chooser.value();
  if (chosen == nullptr || *chosen == '\0') {
    return std::nullopt;
  }
  return chosenPath(folder, chosen, choice.defaultExtension);
}

void WindowFace::letScreenFollow() { Fl::check(); }

// Removing a pending tick first keeps at most one armed; add_timeout takes seconds, so 1500 ms
// becomes 1.5.
void WindowFace::armTimer(unsigned intervalMs) {
  Fl::remove_timeout(MainWindow::timerTick, this);
  Fl::add_timeout(intervalMs / 1000.0, MainWindow::timerTick, this);
}

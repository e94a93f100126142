// Stand-ins for the face and the HTTP server, recording what the main
// window's logic asks of them.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "servercontrol.h"
#include "shellface.h"
#include "sync.h"
#include "tavrodb.h"
#include "support/temporary_folder.h"

class RecordingFace : public ShellFace {
 public:
  void appendLog(const std::string& line) override { log.push_back(line); }
  void showMessage(const std::string& text) override { messages.push_back(text); }
  bool ask(const std::string& text, const ShellAnswers& captions) override {
    questions.push_back(text);
    questionCaptions.push_back(captions.yes + "/" + captions.no);
    const bool answer = !answers.empty() && answers.front();
    if (!answers.empty()) answers.pop_front();
    return answer;
  }
  int runDialog(ShellDialog& dialog) override {
    dialogs.push_back(dialog);
    return onDialog ? onDialog(dialog) : dialogResult;
  }
  std::optional<std::string> chooseFile(const ShellFileChoice& choice) override {
    fileChoices.push_back(choice);
    std::optional<std::string> file;
    if (!files.empty()) {
      file = files.front();
      files.pop_front();
    }
    return file;
  }
  void showProgress(int percent) override { progress.push_back(percent); }
  void hideProgress() override { progress.push_back(-1); }
  void open(const std::string& target) override { opened.push_back(target); }
  void armTimer(unsigned intervalMs) override { timerIntervals.push_back(intervalMs); }

  std::vector<std::string> log, messages, questions, questionCaptions, opened;
  std::vector<ShellDialog> dialogs;
  std::vector<ShellFileChoice> fileChoices;
  std::vector<unsigned> timerIntervals;
  std::vector<int> progress;  // shown percentages; -1 where the bar was hidden
  std::deque<bool> answers;   // the answers to ask, in turn; no when empty
  std::deque<std::optional<std::string>> files;  // the files chosen, in turn; cancel when empty
  // What the user does in a dialog (edits its fields, runs its actions);
  // returns the closing result. Without it: dialogResult.
  std::function<int(ShellDialog&)> onDialog;
  int dialogResult = 0;
};

class RecordingServer : public ServerControl {
 public:
  bool open(const std::string& address) override {
    openedAddress = address;
    opens++;
    if (!openSucceeds) finished.signal();
    return openSucceeds;
  }
  void serve() override {
    serves++;
    finished.signal();
  }
  bool stop() override {
    stops++;
    return true;
  }

  // Waits (bounded) until the server thread is done with this object.
  bool waitForThread() { return finished.wait(5000); }

  bool openSucceeds = true;
  std::string openedAddress;
  std::atomic<int> opens{0}, serves{0}, stops{0};
  dbEvent finished{dbEvent::Reset::Manual};
};

// A temporary folder that is the current folder for the object's life, with
// the program's database object (FormShow opens "Brakvellion" in the current
// folder). The database is closed before the folder goes.
class DatabaseFolder : public TemporaryFolder {
 public:
  DatabaseFolder() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(path()); }
  ~DatabaseFolder() {
    db.close();
    std::filesystem::current_path(previous_);
  }

  tavroDatabase db{dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1};

 private:
  std::filesystem::path previous_;
};

// tavro: the catalogue's server program. With a graphical display it shows
// its window; without one it runs its console face. Both drive TMainForm.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "consoleface.h"
#include "consoleinput.h"
#include "consoleloop.h"
#include "consoletimer.h"
#include "fatalerrorlog.h"
#include "httpservercontrol.h"
#include "login.h"
#include "mainform.h"
#include "page.h"
#include "pagetable.h"
#include "tavrodb.h"
#include "terminationsignals.h"
#include "windowface.h"

namespace {

std::string currentDirectory() {
  std::error_code ignored;
  return std::filesystem::current_path(ignored).string();
}

// The server thread and the workers are not waited for: the database is
// committed by now, and a request still being answered ends with the process.
[[noreturn]] void endProcess(int status) {
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

// The face's log tells of fatal engine errors and of failed and refused
// logins.
void logTo(dbDatabase& database, ShellFace& face) {
  logFatalErrorsTo(database, face);
  setLoginLog([&face](const std::string& line) { face.appendLog(line); });
}

int runWithConsole(ServerControl& server, tavroDatabase& database, const TerminationSignals& signals) {
  ConsoleTimer timer;
  ConsoleInput input(STDIN_FILENO, timer.fd(), signals.fd());
  ConsoleFace face(input, timer, std::cout, isatty(STDIN_FILENO) != 0);
  logTo(database, face);
  TMainForm form(face, server, &database, currentDirectory());
  face.appendLog("網上產品目錄系統");
  return form.FormShow() ? runConsole(form, face, input) : 1;
}

int runWithWindow(ServerControl& server, tavroDatabase& database, const TerminationSignals& signals) {
  WindowFace face;
  logTo(database, face);
  TMainForm form(face, server, &database, currentDirectory());
  return face.run(form, signals.fd());
}

}  // namespace

int main() {
  TerminationSignals signals;  // before any thread starts
  // A browser that goes away mid-reply must not end the program.
  signal(SIGPIPE, SIG_IGN);

  // A fixed text Big5 cannot hold is a fault of the build: refuse to start.
  const std::vector<std::string> unconverted = loadTexts();
  for (const std::string& text : unconverted) {
    std::fprintf(stderr, "tavro: no Big5 form for \"%s\"\n", text.c_str());
  }
  if (!unconverted.empty()) endProcess(1);
  tavroDatabase database(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  setPageDatabase(&database);

  HttpServerControl server(&database, pageTableSize, pageTable);
  endProcess(WindowFace::displayAvailable() ? runWithWindow(server, database, signals)
                                            : runWithConsole(server, database, signals));
}

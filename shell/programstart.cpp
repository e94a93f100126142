#include "programstart.h"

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
#include "processsetup.h"
#include "tavrodb.h"
#include "terminationsignals.h"
#include "utf8path.h"

std::string currentDirectory() {
  std::error_code ignored;
  return utf8Of(std::filesystem::current_path(ignored));
}

void logTo(dbDatabase& database, ShellFace& face) {
  logFatalErrorsTo(database, face);
  setLoginLog([&face](const std::string& line) { face.appendLog(line); });
}

namespace {

// The server thread and the workers are not waited for: the database is
// committed by now, and a request still being answered ends with the process.
[[noreturn]] void endProcess(int status) {
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

int runWithConsole(ServerControl& server, tavroDatabase& database, const TerminationSignals& signals) {
  ConsoleTimer timer;
  constexpr int standardInput = 0;
  ConsoleInput input(standardInput, timer.fd(), signals.fd());
  ConsoleFace face(input, timer, std::cout, standardInputIsTerminal());
  logTo(database, face);
  TMainForm form(face, server, &database, currentDirectory());
  face.appendLog("網上產品目錄系統");
  return form.FormShow() ? runConsole(form, face, input) : 1;
}

}  // namespace

void runProgram(WindowRunner runWindow) {
  TerminationSignals signals;  // before any thread starts
  prepareProcess();

  // A fixed text Big5 cannot hold is a fault of the build: refuse to start.
  const std::vector<std::string> unconverted = loadTexts();
  for (const std::string& text : unconverted) {
    std::fprintf(stderr, "tavro: no Big5 form for \"%s\"\n", text.c_str());
  }
  if (!unconverted.empty()) endProcess(1);
  tavroDatabase database(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  setPageDatabase(&database);

  HttpServerControl server(&database, pageTableSize, pageTable);
  std::optional<int> status;
  if (runWindow != nullptr) {
    status = runWindow(server, database, signals);
  }
  endProcess(status ? *status : runWithConsole(server, database, signals));
}

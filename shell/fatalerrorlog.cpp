#include "fatalerrorlog.h"

#include <atomic>
#include <string>

#include "database.h"
#include "errors.h"
#include "shellface.h"

namespace {

// The engine's handler is a plain function: the face it writes to is kept here.
std::atomic<ShellFace*> logFace{nullptr};

void appendFatalErrorToLog(int errorClass, const char* message, int argument) {
  ShellFace* face = logFace.load();
  if (face == nullptr || !dbIsFatalError(errorClass)) return;
  std::string line = dbErrorText(errorClass, message, argument);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  face->appendLog(line);
}

}  // namespace

void logFatalErrorsTo(dbDatabase& db, ShellFace& face) {
  logFace.store(&face);
  db.errorHandler = appendFatalErrorToLog;
}

// tavro: the catalogue's server program. With a graphical display it shows
// its window; without one it runs its console face. Both drive TMainForm.
#include "mainform.h"
#include "programstart.h"
#include "tavrodb.h"
#include "terminationsignals.h"
#include "windowface.h"

namespace {

std::optional<int> runWindowWhereDisplayed(ServerControl& server, tavroDatabase& database,
                                           const TerminationSignals& signals) {
  if (!WindowFace::displayAvailable()) {
    return std::nullopt;
  }
  WindowFace face;
  logTo(database, face);
  TMainForm form(face, server, &database, currentDirectory());
  return face.run(form, signals.fd());
}

}  // namespace

int main() { runProgram(runWindowWhereDisplayed); }

/*
 * Builds the server setup dialog, parses its port text and runs it from the main form. The stored
 * setup fills the fields, and no lock is held while the user answers. On save or start the new
 * values are written back. A changed port takes effect at the next server start, which, once the
 * server is running, means the next run.
 */
#include "serversetupform.h"

#include <algorithm>
#include <cstdlib>

#include "consolewords.h"
#include "cursor.h"
#include "database.h"
#include "mainform.h"
#include "schema.h"

ShellDialog TServerSetupForm::dialog(bool startEnabled) {
  ShellDialog d;
  d.caption = "伺服器設定";
  d.notes = {"註: 如更改 Port 值, 需要重新執行系統."};
  d.fields = {textField("網上伺服器Port:", "port", "80"), checkField("每次執行系統自動開啟伺服器", "auto", false)};
  d.actions = {closingAction("儲存 F4", {"F4", "save"}, save),
               closingAction("開啟伺服器 F5", {"F5", "start"}, start, startEnabled),
               closingAction("取消 F12", {"F12", "cancel"}, cancel)};
  d.cancelResult = cancel;
  return d;
}

std::optional<int> TServerSetupForm::portOf(const std::string& text) {
  const std::string_view digits = trimBlanks(text);
  // At most five digits keeps atoi within int range before the range test. " 443 " trims to 443,
  // while "0" and "99999" pass the digit test but fail the range.
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int port = std::atoi(std::string(digits).c_str());
  return port >= 1 && port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

void TMainForm::serverSetupButtonClick() {
  ShellDialog form = TServerSetupForm::dialog(!serverStarted);
  ShellDialogField& port = form.fields[TServerSetupForm::portField];
  ShellDialogField& autoStart = form.fields[TServerSetupForm::autoStartField];
  {
    dbCursor<ServerSetup> setup(dbCursorForUpdate);
    // Without a ServerSetup record the dialog keeps its defaults, "80" and unchecked.
    if (setup.select() > 0) {
      port.text = std::to_string(setup->port);
      autoStart.checked = setup->autoStart;
    }
    // serverPort follows the stored port, and an unusable stored text keeps the current value.
    serverPort = TServerSetupForm::portOf(port.text).value_or(serverPort);
  }
  // No lock is held while the dialog waits for the user.
  commit();
  const int result = face_.runDialog(form);
  if (result == TServerSetupForm::cancel) {
    return;
  }
  const std::optional<int> newPort = TServerSetupForm::portOf(port.text);
  if (!newPort) {
    face_.showMessage(invalidPortMessage);
    return;
  }
  {
    dbCursor<ServerSetup> setup(dbCursorForUpdate);
    // Without a stored record nothing is saved, though the port check and the start still run.
    if (setup.select() > 0) {
      setup->port = *newPort;
      setup->autoStart = autoStart.checked;
      setup.update();
    }
  }
  commit();
  // Compared with the port the dialog opened on; only a running server needs the restart notice.
  if (*newPort != serverPort && serverStarted) {
    face_.showMessage("更改 Port 值後, 需要重新執行系統, 才會生效.");
  }
  if (result == TServerSetupForm::start) {
    startServer();  // still on the port the dialog opened with
  }
  // Assigned after startServer, so a server started above listens on the old port and the new one
  // applies to the next start.
  serverPort = *newPort;
}

// The server setup dialog: the stored port and automatic start, and a button
// that starts the server now. TMainForm::serverSetupButtonClick runs it.
#pragma once

#include <optional>
#include <string>

#include "shellface.h"

class TServerSetupForm {
 public:
  enum Result { cancel = 0, save = 1, start = 2 };
  enum FieldIndex { portField = 0, autoStartField = 1 };

  // The dialog with its labels, the port box ("80" until a stored setup
  // fills it), the check box and the three buttons; start is offered only
  // while the server is stopped.
  static ShellDialog dialog(bool startEnabled);

  // The port a text names: a whole number from 1 to 65535, blanks around
  // it allowed; nothing otherwise.
  static std::optional<int> portOf(const std::string& text);
};

// What the user is told when the port box holds no usable port.
inline constexpr const char* invalidPortMessage = "Port 值必須是 1 至 65535 的整數.";

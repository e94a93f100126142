/*
 * Turns an error class with its message and number argument into display text, and sorts classes
 * into fatal ones and errors found while evaluating. dbReportError writes the text to stderr and,
 * for a fatal class, ends the process with exit status 3. ErrFile texts append the system's
 * description of the error number passed as the argument.
 */
#include "errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// fmt must take a string then an int when text is non-null, or only an int when it is null; output
// longer than 1023 characters is cut off.
std::string format(const char* fmt, const char* text, int number) {
  char buf[1024];
  if (text != nullptr) {
    std::snprintf(buf, sizeof buf, fmt, text, number);
  } else {
    std::snprintf(buf, sizeof buf, fmt, number);
  }
  return buf;
}

}  // namespace

std::string dbErrorText(int errorClass, const char* message, int argument) {
  const char* msg = message != nullptr ? message : "";
  switch (errorClass) {
    case ErrQuery:
      // The argument is the position in the query text where the error was found.
      return format("%s in position %d\n", msg, argument);
    case ErrArithmetic:
    case ErrOpen:
    case ErrInverseReference:
      return std::string(msg) + "\n";
    case ErrIndexRange:
      return format("Index %d is out of range\n", nullptr, argument);
    case ErrFile:
      // The system's description is cut to 255 characters before the newline is added.
      return std::string(msg) + ": " + dbSystemErrorText(argument).substr(0, 255) + "\n";
    case ErrNoMemory:
      return format("Not enough memory: failed to allocate %d bytes\n", nullptr, argument);
    case ErrDeadlock:
      // Unlike most texts here, this one and the two other lock and read-only texts end without a
      // newline.
      return "Deadlock is caused by upgrading shared locks to exclusive";
    case ErrNullReference:
      return "Null object reference is accessed\n";
    case ErrLockRevoked:
      return "Lock is revoked by some other client";
    case ErrReadOnly:
      return "Attempt to modify readonly database";
    default:
      // An unknown class yields an empty text, so reporting it prints nothing.
      return "";
  }
}

bool dbIsFatalError(int errorClass) {
  switch (errorClass) {
    case ErrFile:
    case ErrNoMemory:
    case ErrDeadlock:
    case ErrLockRevoked:
    case ErrReadOnly:
      return true;
    default:
      return false;
  }
}

bool dbIsEvaluationError(int errorClass) {
  return errorClass == ErrArithmetic || errorClass == ErrIndexRange || errorClass == ErrNullReference;
}

void dbReportError(int errorClass, const char* message, int argument) {
  std::string text = dbErrorText(errorClass, message, argument);
  std::fputs(text.c_str(), stderr);
  if (dbIsFatalError(errorClass)) {
    std::fputs("\nAbnormal program termination\n", stderr);
    std::fflush(stderr);
    // _Exit skips stream flushing and exit handlers, which is why stderr is flushed by hand first.
    std::_Exit(3);
  }
}

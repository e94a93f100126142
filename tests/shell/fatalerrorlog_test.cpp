#include "fatalerrorlog.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "errors.h"
#include "shell_fakes.h"

// The engine calls the handler just before its own report ends the process,
// so calling the handler directly shows what reaches the log.
TEST(FatalErrorLog, AFatalErrorReachesTheLogAndAReturningOneDoesNot) {
  tavroDatabase db;
  RecordingFace face;
  logFatalErrorsTo(db, face);
  ASSERT_NE(db.errorHandler, nullptr);

  db.errorHandler(ErrQuery, "Syntax error", 3);
  db.errorHandler(ErrArithmetic, "Division by zero", 0);
  EXPECT_TRUE(face.log.empty());

  db.errorHandler(ErrFile, "Failed to extend file", ENOSPC);
  ASSERT_EQ(face.log.size(), 1u);
  EXPECT_EQ(face.log[0], "Failed to extend file: " + dbSystemErrorText(ENOSPC));
}

// The server setup dialog over a real database, answered by a scripted face.
#include <gtest/gtest.h>

#include "cursor.h"
#include "mainform.h"
#include "program_database.h"
#include "schema.h"
#include "serversetupform.h"
#include "shell_fakes.h"

namespace {

// SetUp stores and commits one setup row with port 8001 and automatic start off, so every dialog
// opens on those values.
class ServerSetupTest : public ProgramDatabaseTest {
 protected:
  void SetUp() override {
    ProgramDatabaseTest::SetUp();
    db.insert(ServerSetup{8001, false});
    db.commit();
  }

  // What the user does: types port (unless empty), sets the check box, and
  // presses the button of result.
  void answer(std::string port, bool autoStart, int result) {
    // The lambda copies its arguments, so each later answer call replaces the whole script. It
    // edits the fields through the form's index constants and returns the closing result.
    face.onDialog = [=](ShellDialog& d) {
      d.fields[TServerSetupForm::portField].text = port;
      d.fields[TServerSetupForm::autoStartField].checked = autoStart;
      return result;
    };
  }

  // The test expects the table to hold exactly one row. The record is copied out of the cursor
  // before the commit, so the returned value does not rely on the cursor.
  ServerSetup stored() {
    dbCursor<ServerSetup> setup;
    EXPECT_EQ(setup.select(), 1u);
    const ServerSetup copy = *setup.get();
    db.commit();
    return copy;
  }

  // Action 1 is the start button.
  static bool startEnabled(const ShellDialog& d) { return d.actions[1].enabled; }

  RecordingFace face;
  RecordingServer server;
  // The form gets a fixed address lambda, so no real interface lookup happens.
  TMainForm form{face, server, &db, folder.path(), [] { return std::string("10.0.0.5"); }};
};

TEST_F(ServerSetupTest, ShowsTheStoredSetup) {
  answer("", false, TServerSetupForm::cancel);
  // With no script, the face returns dialogResult (0), and the fields are recorded exactly as the
  // form filled them.
  face.onDialog = nullptr;
  form.serverSetupButtonClick();
  // runDialog records the dialog before the script runs, so dialogs[0] shows what the form
  // displayed.
  ASSERT_EQ(face.dialogs.size(), 1u);
  const ShellDialog& d = face.dialogs[0];
  EXPECT_EQ(d.caption, "伺服器設定");
  EXPECT_EQ(d.notes, std::vector<std::string>{"註: 如更改 Port 值, 需要重新執行系統."});
  EXPECT_EQ(d.fields[0].label, "網上伺服器Port:");
  EXPECT_EQ(d.fields[0].text, "8001");
  EXPECT_EQ(d.fields[1].label, "每次執行系統自動開啟伺服器");
  EXPECT_FALSE(d.fields[1].checked);
  EXPECT_EQ(d.actions[0].caption, "儲存 F4");
  EXPECT_EQ(d.actions[1].caption, "開啟伺服器 F5");
  EXPECT_EQ(d.actions[2].caption, "取消 F12");
  EXPECT_TRUE(startEnabled(d));
}

TEST_F(ServerSetupTest, StartUsesThePortTheDialogOpenedWithAndSavesTheNewOne) {
  answer("8080", true, TServerSetupForm::start);
  form.serverSetupButtonClick();
  // The recording server signals finished from serve, and the wait is bounded at 5 s. The address
  // opened still carries 8001 even though 8080 was saved in the same dialog.
  ASSERT_TRUE(server.waitForThread());
  EXPECT_EQ(server.openedAddress, "localhost:8001");
  EXPECT_EQ(stored().port, 8080);
  EXPECT_TRUE(stored().autoStart);
  EXPECT_EQ(form.serverPort, 8080);
  EXPECT_TRUE(face.messages.empty());
}

// The second dialog reads the stored 8080, and that saved value is the port the start then opens.
TEST_F(ServerSetupTest, SavedPortIsTheOneALaterStartListensOn) {
  answer("8080", false, TServerSetupForm::save);
  form.serverSetupButtonClick();
  EXPECT_FALSE(form.serverStarted);
  answer("8080", false, TServerSetupForm::start);
  form.serverSetupButtonClick();
  ASSERT_TRUE(server.waitForThread());
  EXPECT_EQ(server.openedAddress, "localhost:8080");
}

// While the server runs, saving a different port stores it and shows a restart message, but the
// server is not reopened: opens stays at 1 and the address keeps 8001.
TEST_F(ServerSetupTest, WhileServingStartIsDisabledAndANewPortWaitsForTheNextRun) {
  form.startServer();
  ASSERT_TRUE(server.waitForThread());
  answer("9090", false, TServerSetupForm::save);
  form.serverSetupButtonClick();
  EXPECT_FALSE(startEnabled(face.dialogs.back()));
  EXPECT_EQ(face.messages, std::vector<std::string>{"更改 Port 值後, 需要重新執行系統, 才會生效."});
  EXPECT_EQ(stored().port, 9090);
  EXPECT_EQ(server.opens, 1);
  EXPECT_EQ(server.openedAddress, "localhost:8001");

  // Saving the same port again says nothing.
  face.messages.clear();
  // The stored port is already 9090, so no message is shown even though automatic start changes.
  answer("9090", true, TServerSetupForm::save);
  form.serverSetupButtonClick();
  EXPECT_TRUE(face.messages.empty());
}

TEST_F(ServerSetupTest, CancelChangesNothing) {
  answer("8080", true, TServerSetupForm::cancel);
  form.serverSetupButtonClick();
  EXPECT_EQ(stored().port, 8001);
  EXPECT_FALSE(stored().autoStart);
  EXPECT_EQ(form.serverPort, 8001);
  EXPECT_FALSE(form.serverStarted);
}

TEST_F(ServerSetupTest, APortThatIsNotAWholeNumberInRangeChangesNothing) {
  // Each text is invalid. Zero and 65536 fall outside 1 to 65535, "99999999999" is too large for
  // the range, and the rest are not whole numbers. Even with start pressed, the only effect is one
  // invalidPortMessage: nothing is stored and the server is not started.
  for (const char* text : {"abc", "", "0", "65536", "80x", "-1", "8 080", "99999999999"}) {
    SCOPED_TRACE(text);
    face.messages.clear();
    answer(text, true, TServerSetupForm::start);
    form.serverSetupButtonClick();
    EXPECT_EQ(face.messages, std::vector<std::string>{invalidPortMessage});
    EXPECT_EQ(stored().port, 8001);
    EXPECT_FALSE(stored().autoStart);
    EXPECT_EQ(form.serverPort, 8001);
    EXPECT_FALSE(form.serverStarted);
  }
  // Surrounding spaces are trimmed, and the top of the range, 65535, is accepted.
  answer(" 65535 ", false, TServerSetupForm::save);
  form.serverSetupButtonClick();
  EXPECT_EQ(stored().port, 65535);
}

}  // namespace

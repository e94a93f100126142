// backup_tool backup|restore FOLDER ARCHIVE: the backup dialog's manual
// backup of FOLDER/Brakvellion.mem into ARCHIVE, or its restore of ARCHIVE
// over it, answered yes; prints the message the dialog showed and succeeds
// when it was the one of success.
#include <cstdio>
#include <string>

#include "backupform.h"
#include "shell/shell_fakes.h"
#include "utf8arguments.h"

int main(int argc, char** argv) {
  Utf8Arguments utf8(argc, argv);
  const std::string action = argc == 4 ? argv[1] : "";
  if (action != "backup" && action != "restore") {
    std::fputs("usage: backup_tool backup|restore FOLDER ARCHIVE\n", stderr);
    return 2;
  }
  const std::string folder = argv[2];
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  if (!db.open("Brakvellion", (folder + "/Brakvellion.mem").c_str())) return 1;
  RecordingFace face;
  face.files = {argv[3]};
  face.answers = {true, true};
  {
    TBackupForm form(face, db, folder);
    form.endProgram = [] {};
    action == "backup" ? form.backupClick() : form.restoreClick();
  }
  db.commit();  // what the end of the program would release
  db.close();
  for (const std::string& message : face.messages) std::printf("%s\n", message.c_str());
  const char* success = action == "backup" ? "備份完成." : "修復完成. 請從新執行程式.";
  return face.messages == std::vector<std::string>{success} ? 0 : 1;
}

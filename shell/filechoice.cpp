/*
 * Resolves a typed name against the folder and appends the default extension only when the final
 * file name has no dot at all.
 */
#include "filechoice.h"

#include "fileplace.h"

std::string chosenPath(const std::string& folder, const std::string& name, const std::string& defaultExtension) {
  std::string path = isAbsolutePath(name) ? name : folder + "/" + name;
  if (fileNameOf(path).find('.') == std::string::npos) {
    path += defaultExtension;
  }
  return path;
}

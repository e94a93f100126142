// What a file dialog makes of the name the user typed.
#pragma once

#include <string>

// A name relative to folder becomes a path in it; a file name without a "."
// gets defaultExtension (".mbf"). "week" in "/b" gives "/b/week.mbf".
std::string chosenPath(const std::string& folder, const std::string& name, const std::string& defaultExtension);

// What the page tests share: form bodies in Big5 and fragment checks on
// decoded replies.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/page_server.h"

// "page=..&name=.." with every value percent-encoded as Big5 (the values are
// written in UTF-8 here).
inline std::string formBody(std::initializer_list<std::pair<const char*, std::string>> fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += name;
    body += '=';
    body += big5Param(value);
  }
  return body;
}

inline bool has(const std::string& body, const std::string& fragment) {
  return body.find(fragment) != std::string::npos;
}

// Each fragment of present is in body, none of absent.
inline void expectFragments(const std::string& body, const std::vector<std::string>& present,
                            const std::vector<std::string>& absent = {}) {
  for (const std::string& f : present) EXPECT_TRUE(has(body, f)) << "missing: " << f << "\n" << body;
  for (const std::string& f : absent) EXPECT_FALSE(has(body, f)) << "unexpected: " << f << "\n" << body;
}

// Whether the login page accepts id and password (the frameset comes back).
inline bool logsIn(PageServer& site, const std::string& id, const std::string& password) {
  return has(site.post(formBody({{"page", "checkLogin"}, {"id", id}, {"password", password}})), "?page=mainMenu&session=");
}

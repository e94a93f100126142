// Page tests: the program's page table served over real loopback HTTP from
// a fresh database in a scratch folder, seeded as a first start seeds it
// (admin/vqlmz, the basic setup, the sample categories, style, unit and
// product). Replies are decoded from Big5, so tests compare UTF-8 text:
//
//   PageServer site;
//   const db_int4 s = site.sessionFor("admin");
//   const std::string body = site.get("page=searchProductUnit&session=" + std::to_string(s));
//   EXPECT_NE(body.find("<TD>100<TD>套"), std::string::npos) << body;
//
// Tests that write end with EXPECT_SOUND(site.db()).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "check.h"
#include "page.h"
#include "support/loopback.h"
#include "support/temporary_folder.h"
#include "tavrodb.h"

#ifndef EXPECT_SOUND
#define EXPECT_SOUND(db) EXPECT_EQ(dbCheckDatabase(db), std::vector<std::string>{})
#endif

class PageServer {
 public:
  // seed false: the database holds only its empty tables. extraPages are
  // served beside the program's, for tests of the framework's pieces.
  explicit PageServer(bool seed = true, std::vector<PageEntry> extraPages = {});
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // The body of the reply to "GET /?query", decoded from Big5 to UTF-8 (the
  // raw bytes, marked, when they are not Big5). Empty when the server sent
  // no body (a fixed error reply has one).
  //
  // get, post and rawGet behave as one browser at from: they send the
  // session keys the site has given (cookies), and keep those it gives.
  std::string get(std::string_view query, const char* from = "127.0.0.1");
  // The same for a POST of the form body.
  std::string post(std::string_view body);
  // The whole reply as sent: status line, header lines, Big5 body.
  std::string rawGet(std::string_view target);
  // The whole reply to a request made of head (the request line and its
  // header lines, each ending in CR LF) and body, sent as this browser.
  std::string browserRequest(std::string head, std::string_view body);
  // Exactly request, from 127.0.0.1, without cookies.
  std::string rawRequest(std::string_view request);

  // A session of the employee with this login id, opened from 127.0.0.1
  // (where the tests connect from) without a password check, its key held
  // by this browser. 0 when there is no such employee.
  db_int4 sessionFor(const char* employeeId);

  // Gives session (a record the test stored) a key and holds it as the
  // browser holds a key its login gave.
  void holdKey(db_int4 session);
  // The browser forgets every key (a second browser, or cookies cleared).
  void forgetKeys();

  // Adds an employee with a hashed password; returns its oid.
  db_int4 addEmployee(const char* id, const char* password, db_int4 permission, const char* name = "");

  // Runs fn() in an exclusive transaction of the test's thread, then commits,
  // so that the server's workers are never held up by the test.
  template <class F>
  auto inTransaction(F fn) {
    struct Commit {
      dbDatabase& db;
      ~Commit() { db.commit(); }
    } commit{db_};
    db_.lock();
    return fn();
  }

  // The object id of the record of T whose `id` is id (as seeded records
  // are found), 0 when there is none.
  template <class T>
  oid_t idOf(const char* id) {
    return inTransaction([&] {
      BoundQuery q;
      q.text("id=").string(id);
      tavroCursor<T> records;
      return records.select(q) != 0 ? records.currentId().getOid() : 0;
    });
  }

  // Removes the record of T with this object id.
  template <class T>
  void remove(oid_t id) {
    inTransaction([&] {
      tavroCursor<T> records(dbCursorForUpdate);
      records.at(dbReference<T>(id));
      records.remove();
      return 0;
    });
  }

  // Stores the basic setup's rows per list page.
  void setListRows(int rows);

  tavroDatabase& db() { return db_; }
  int port() const { return port_; }
  std::filesystem::path folder() const { return folder_.path(); }

 private:
  std::string exchange(std::string request, const char* from, std::string_view body);
  void keepCookies(const std::string& reply);

  std::mutex cookiesMutex_;
  std::map<std::string, std::string> cookies_;  // name -> value
  std::filesystem::path previous_;
  TemporaryFolder folder_;
  tavroDatabase db_{dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1};
  std::unique_ptr<HTTPapi> api_;
  std::unique_ptr<QueueManager> queue_;
  std::thread acceptThread_;
  int port_ = 0;
};

// Percent-encodes a UTF-8 text as Big5, for a request parameter:
// "name=" + big5Param("中").
std::string big5Param(std::string_view utf8);

// Logins, sessions and the menu.
//
// A login opens a session: a LoginSession record tying a random number to
// the employee and to the client's address, and a key (sessionkeys.h) that
// the browser keeps in a cookie. The number travels in every link and form
// (`session=`); every page that takes a session checks number, address and
// key before it does anything, and says that no cache may keep its reply.
// A session ends at logout, after 60 minutes without use, 12 hours after
// the login, at the employee's next login, and at every start of the
// program. An employee has at most one session.
#pragma once

#include <functional>
#include <string>

#include "page.h"

// Sets the text the login page sends: "login.htm" as loaded at start, its
// bytes as stored (Big5). Call before the server starts.
void setLoginPageText(std::string text);

// Where failed and refused logins are told (a line with the id and the
// client address, never the password); nowhere until set. Called from the
// server's workers.
void setLoginLog(std::function<void(const std::string&)> log);

// Pages: the login page (also the page with the empty name), the check of
// id and password that opens a session and writes the frameset (tries that
// loginguard.h refuses get "登入失敗次數太多, 請稍後再試." unchecked, and
// those the hash gate has no place for "系統忙碌, 請稍後再試."), the menu
// frame, and the logout.
bool login(WWWconnection& con);
bool checkLogin(WWWconnection& con);
bool mainMenu(WWWconnection& con);
bool logout(WWWconnection& con);

// The address of the client, as sessions are bound to it ("" when unknown).
const char* clientAddress(const WWWconnection& con);

// The check every page with a permission bit makes first. Begins the
// exclusive transaction, then reads `session` and returns its number when
// the session is alive, is used from the client address it was opened from
// with its key, and its employee has a permission bit in common with bit.
// Otherwise returns 0 after writing the whole reply:
//   no `session`                        errorPage "找不到 Session."
//   a number <= 0                       errorPage "Session 值錯誤."
//   no such session, another address,
//   no or another key, expired          errorPage "這登入Session 已無法使用, 請重新登入."
//   the employee no longer exists       nothing (the server answers "404 Not found")
//   no bit in common                    errorPage "員工沒有使用這功能的權限."
// A `session` that is not an integer throws NotAnInteger (nothing written).
db_int4 checkSession(WWWconnection& con, db_int4 bit);

// The check of the menu, the logout and the personal pages: the session as
// checkSession checks it, but no permission bit. Returns the session number
// with employee placed on the session's employee (employee's cursor type is
// the caller's), or 0 after errorPage "Session 錯誤." (missing, not
// positive, unknown, refused or expired session, or its employee gone).
// Begins the exclusive transaction.
db_int4 checkOwnSession(WWWconnection& con, tavroCursor<Employee>& employee);

// The employee of a session (0 when there is no such session), for pages
// that record who acted (a product's modifiedBy).
dbReference<Employee> sessionEmployee(db_int4 session);

// The database steps of the program's start: the stored server setup, the
// default records of a new database, and the sessions of the last run.
// They run on the thread that opened the database, in its transaction; the
// caller commits.
#pragma once

#include <optional>

#include "schema.h"

class dbDatabase;

// The first ServerSetup record, or nullopt: the database is new.
std::optional<ServerSetup> storedServerSetup();

// Writes the default records of a new database, in this order: the server
// setup (port 8001, no automatic start); the administrator "admin" with the
// password "vqlmz" (stored as its hash) and every permission; the basic
// setup (20 rows; captions 類別, 種類, 單位); the categories 100 軟件, 101
// 硬件 and 102 其他; the style 100 會計; the unit 100 套; and a sample product
// in the first category, style and unit. Every record with an `oid` holds
// its own id; every `version` is 0.
void seedNewDatabase(dbDatabase& db);

// Removes every LoginSession.
void removeLoginSessions();

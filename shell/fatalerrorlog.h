// The engine ends the process after a fatal error (a full disk, a failed
// flush). Before it does, the program writes the reason into its own log, so
// that whoever reads the log (the console, a service's journal) sees why the
// server stopped, not only a silence.
#pragma once

class dbDatabase;
class ShellFace;

// From now on every fatal error of db is appended to face's log as the
// engine's text for it, before the engine's own report ends the process.
// One face for the whole run; face must outlive db's use. Called from any
// thread: the face's appendLog must accept that.
void logFatalErrorsTo(dbDatabase& db, ShellFace& face);

/*
 * Starts a copy of the running test program as a child in a named role on Windows and collects
 * what the child writes through an anonymous pipe. The constructor creates the pipe, puts the
 * numeric value of the inheritable write end on the child's command line and keeps only the read
 * end. The child turns that number back into a C runtime descriptor with openChildChannel and
 * writes to it with writeToChannel. read polls the read end, while kill and wait share the System
 * record so the exit is collected once and later calls return the stored End. runProgram
 * separately runs another program through the command shell and captures its output.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/childprocess.h"
#include "widetext.h"

namespace {

// The exit code TerminateProcess gives a killed child: one no role returns.
constexpr UINT kKilledCode = 0xDEAD;

// One argument as the C runtime's command-line parser reads it back:
// quoted, with a quote escaped and the backslashes before one doubled.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  // Backslashes are only counted here and written out once the next character shows whether they
  // stand before a quote.
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    // Example: a\"b gives 1*2+1 = 3 backslashes before the quote, a\\\"b, which the parser reads
    // back as a\"b.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring ownProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // GetModuleFileNameW returns the full buffer size when it truncates, so a shorter result means
    // the whole path fit, and otherwise the buffer doubles.
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}

}  // namespace

// process stays null when the start failed, which is what started() reports; ended and end cache
// the collected exit.
struct ChildProcess::System {
  HANDLE process = nullptr;
  HANDLE channel = nullptr;  // the read end
  bool ended = false;
  End end;
};

int openChildChannel(const std::string& argument) {
  // The child inherited the pipe handle under the same value, so the decimal text from the
  // parent's command line names it directly.
  const auto handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::strtoll(argument.c_str(), nullptr, 10)));
  return _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
}

void writeToChannel(int channel, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const int n = _write(channel, text.data() + done, static_cast<unsigned>(text.size() - done));
    // _write may write only part of the text, hence the loop; a failure ends the child at once
    // with code 5, skipping destructors and atexit handlers.
    if (n <= 0) _exit(5);
    done += static_cast<size_t>(n);
  }
}

ChildProcess::ChildProcess(const std::string& role, const std::vector<std::string>& arguments)
    : system_(std::make_unique<System>()) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) return;
  // The write end alone goes to the child.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const std::wstring program = ownProgram();
  std::wstring line = quoted(program);
  for (const std::string& argument :
       childCommandLine(role, std::to_string(reinterpret_cast<intptr_t>(writeEnd)), arguments)) {
    line += L" " + quoted(toWide(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Inheritance TRUE here is what passes the write end to the child.
  const bool made = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &info);
  // The parent's copy of the write end is closed at once, so when the child exits no writer is
  // left and read reports Closed instead of waiting forever.
  CloseHandle(writeEnd);
  if (!made) {
    CloseHandle(readEnd);
    return;
  }
  CloseHandle(info.hThread);
  system_->process = info.hProcess;
  system_->channel = readEnd;
}

ChildProcess::~ChildProcess() {
  kill();
  if (system_->process != nullptr) CloseHandle(system_->process);
  if (system_->channel != nullptr) CloseHandle(system_->channel);
}

bool ChildProcess::started() const { return system_->process != nullptr; }

ChildProcess::Read ChildProcess::read(std::string& into, std::chrono::milliseconds wait) {
  // An anonymous pipe cannot be waited on: it is looked at every
  // millisecond until something is there.
  const auto limit = std::chrono::steady_clock::now() + wait;
  for (;;) {
    DWORD available = 0;
    // Peeking fails once the pipe is broken and empty, which read reports as Closed.
    if (!PeekNamedPipe(system_->channel, nullptr, 0, nullptr, &available, nullptr)) return Read::Closed;
    if (available > 0) break;
    // The time check comes after the peek, so a zero wait still looks once.
    if (std::chrono::steady_clock::now() >= limit) return Read::Quiet;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  char chunk[65536];
  DWORD n = 0;
  if (!ReadFile(system_->channel, chunk, sizeof chunk, &n, nullptr) || n == 0) return Read::Closed;
  into.append(chunk, n);
  return Read::Data;
}

ChildProcess::End ChildProcess::kill() {
  // A child that already ended is not terminated again; wait then collects the exit either way, so
  // kill blocks until the child is gone.
  if (system_->process != nullptr && !system_->ended) TerminateProcess(system_->process, kKilledCode);
  return wait();
}

ChildProcess::End ChildProcess::wait() {
  if (system_->process == nullptr || system_->ended) return system_->end;
  WaitForSingleObject(system_->process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(system_->process, &code);
  system_->ended = true;
  // A child that itself exits with kKilledCode is also reported as killed, and exitCode is left as
  // it was.
  system_->end.killed = code == kKilledCode;
  if (!system_->end.killed) system_->end.exitCode = static_cast<int>(code);
  return system_->end;
}

int runProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
               ProgramOutput kind) {
  std::filesystem::path path(toWide(program));
  // A name without an extension gets .exe.
  if (!path.has_extension()) path += L".exe";
  std::wstring command = quoted(path.make_preferred().wstring());
  for (const std::string& argument : arguments) command += L" " + quoted(toWide(argument));
  // Text output merges stderr into stdout; binary output drops stderr, so stray messages cannot
  // mix into the bytes.
  command += kind == ProgramOutput::Text ? L" 2>&1" : L" 2>NUL";
  // cmd /c takes the first and the last quote of a line that starts with
  // one away: these two, around the line.
  command = L"\"" + command + L"\"";
  output.clear();
  // Text mode turns CR LF into LF; binary mode keeps every byte. -1 means the shell could not be
  // started, otherwise the result is what _pclose gives.
  FILE* pipe = _wpopen(command.c_str(), kind == ProgramOutput::Text ? L"rt" : L"rb");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  return _pclose(pipe);
}

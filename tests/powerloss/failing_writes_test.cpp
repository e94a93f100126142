// Writes that fail: a file that cannot grow because the disk is full, and a
// flush that fails with an I/O error. The engine ends the transaction (and
// the process) with its class-5 message; the file keeps the last committed
// state (or, when the flush of a commit failed, possibly that commit), and
// the next open finds it.
#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include "crash/crash_harness.h"
#include "power_cut_file.h"


namespace {

const char* const kFullDisk = "engine error 5: Failed to extend file (28)";   // ENOSPC
const char* const kFlushFailed = "engine error 5: Failed to flush database file (5)";  // EIO

// One child on `path`: what it reported and how it ended.
struct ChildEnd {
  ChildReport report;
  int exitCode = -1;
  bool ended = false;  // by itself, within the time allowed
};

// Which write fails in a child: none (the ordinary file, on a file system
// that fills), or the growth or the flush numbered `at`.
enum class WriteFault { None, Growth, Flush };

// Its transactions mostly insert long items: the file keeps growing.
ChildEnd runChild(const std::string& path, const ItemTable& expected, uint64_t seed, WriteFault fault, int at,
                  std::chrono::seconds patience) {
  ReportReader reader(expected);
  ChildEnd end;
  {
    const auto child = startWriter("FailingWriter", path, expected, seed, true,
                                   {std::to_string(static_cast<int>(fault)), std::to_string(at)});
    if (!child->started()) return end;
    end.ended = child->awaitExit(reader, patience);
    end.exitCode = child->end().exitCode;
  }
  end.report = reader.result();
  return end;
}

bool endedByTheEngine(const ChildEnd& end) { return end.ended && end.exitCode == 3; }

}  // namespace

// A writer whose file fails as runChild asked (FAULT AT after the writer's
// own arguments).
TEST_CHILD_ROLE(FailingWriter) {
  const auto fault = static_cast<WriteFault>(std::stoi(arguments.at(4)));
  std::unique_ptr<dbFile> file;
  if (fault != WriteFault::None) {
    file = std::make_unique<dbPowerCutFile>(std::stoull(arguments.at(2)), std::stoi(arguments.at(5)),
                                            fault == WriteFault::Growth ? dbFileFault::GrowthFails
                                                                        : dbFileFault::FlushFails);
  }
  writerMain(arguments, channel, std::move(file));
}

TEST(FailingWritesTest, AFullDiskOrAFailedFlushEndsTheTransactionAndKeepsTheCommittedState) {
  const uint64_t seed = crashSeed();
  std::printf("failing-writes seed %llu (set TAVRO_CRASH_SEED to repeat)\n", static_cast<unsigned long long>(seed));
  CrashFolder folder;
  const std::string path = folder.file("failing.fdb");
  std::mt19937_64 rng(seed);
  ItemTable expected;
  bool formatted = false;
  int fullDisks = 0, failedFlushes = 0, openFailures = 0, rounds = 0;
  const auto timeLimit = std::chrono::steady_clock::now() + std::chrono::seconds(kSanitized ? 60 : 30);

  for (int round = 0; round < 120 && std::chrono::steady_clock::now() < timeLimit; round++, rounds++) {
    if (round % 10 == 0) {
      std::filesystem::remove(path);
      expected.clear();
      formatted = false;
    }
    const bool diskFull = round % 2 == 0;
    // Any of the first growths, or flushes (opening, formatting and repairing
    // included).
    const int at = std::uniform_int_distribution<int>(1, diskFull ? 2 : 40)(rng);
    const uint64_t childSeed = seed + static_cast<uint64_t>(round);
    const ChildEnd end = runChild(path, expected, childSeed, diskFull ? WriteFault::Growth : WriteFault::Flush, at,
                                  std::chrono::seconds(10));
    const ChildReport& report = end.report;
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + " (fault at " +
                 std::to_string(at) + "): " + report.fault);
    if (!end.ended) {
      // The file stopped growing before the fault came: a plain kill.
    } else if (report.fault == "open failed") {
      // A flush of the open itself (formatting, repairing) failed: open says so.
      ASSERT_FALSE(diskFull);
      openFailures++;
    } else {
      ASSERT_TRUE(endedByTheEngine(end)) << "exit code " << end.exitCode;
      ASSERT_EQ(report.fault, diskFull ? kFullDisk : kFlushFailed);
      (diskFull ? fullDisks : failedFlushes)++;
    }
    std::string fault;
    const Outcome outcome = judgeFile(path, report, !formatted, fault);
    ASSERT_NE(outcome, Outcome::Fault) << fault;
    if (!formatted) formatted = formattedFile(readWholeFile(path));
    expected = outcome == Outcome::PendingKept ? applied(report.committed, *report.pending) : report.committed;
  }
  std::printf("failing writes: seed %llu, %d rounds: %d full disks, %d failed flushes, %d failed opens\n",
              static_cast<unsigned long long>(seed), rounds, fullDisks, failedFlushes, openFailures);
  EXPECT_GT(fullDisks, 0);
  EXPECT_GT(failedFlushes, 0);
  expectEngineOpensSound(path, expected);
}

namespace {

// Mounts a size-limited tmpfs and lets two engine children fill it, one
// after the other. The verdict: "SKIP why", "FAIL why" or "OK ...".
std::string superviseOnASmallFileSystem() {
  if (unshare(CLONE_NEWNS) != 0) return std::string("SKIP no private mount namespace: ") + std::strerror(errno);
  // Mounts made here stay in this child's namespace and go with it.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("SKIP cannot make the mounts private: ") + std::strerror(errno);
  }
  CrashFolder folder;
  // Room for the new 1 MiB file, not for its first growth to 2 MiB.
  if (mount("tavro-full", folder.path.c_str(), "tmpfs", 0, "size=1536k") != 0) {
    return std::string("SKIP cannot mount a size-limited tmpfs: ") + std::strerror(errno);
  }
  const std::string path = folder.file("full.fdb");
  ItemTable expected;
  for (int run = 0; run < 2; run++) {
    const ChildEnd end = runChild(path, expected, 1000 + run, WriteFault::None, 0, std::chrono::seconds(60));
    if (!end.ended) return "FAIL the file system never filled (run " + std::to_string(run) + ")";
    if (run > 0 && !end.report.opened) return "FAIL the second open did not find the committed items: " + end.report.fault;
    if (!endedByTheEngine(end) || end.report.fault != kFullDisk) {
      return "FAIL run " + std::to_string(run) + " ended with exit code " + std::to_string(end.exitCode) + ": " +
             end.report.fault;
    }
    std::string fault;
    const Outcome outcome = judgeFile(path, end.report, false, fault);
    if (outcome == Outcome::Fault) return "FAIL run " + std::to_string(run) + ": " + fault;
    expected = outcome == Outcome::PendingKept ? applied(end.report.committed, *end.report.pending)
                                               : end.report.committed;
    if (expected.empty()) return "FAIL nothing was committed before the disk was full";
  }
  return "OK " + std::to_string(expected.size()) + " items kept";
}

}  // namespace

TEST_CHILD_ROLE(SmallFileSystemSupervisor) {
  writeToChannel(channel, "X " + superviseOnASmallFileSystem() + "\n");
  return 0;
}

TEST(FailingWritesTest, ASmallFileSystemThatFillsUpFailsTheGrowthAndKeepsTheCommittedState) {
  // The mount lives in a child of its own (with a private mount namespace),
  // which runs the engine's children on it and judges the file there.
  ReportReader reader({});
  {
    CrashChild supervisor("SmallFileSystemSupervisor", {});
    ASSERT_TRUE(supervisor.started());
    ASSERT_TRUE(supervisor.awaitExit(reader, std::chrono::seconds(150)));
  }
  const std::string verdict = reader.result().fault;
  if (verdict.rfind("SKIP ", 0) == 0) GTEST_SKIP() << verdict.substr(5);
  ASSERT_EQ(verdict.rfind("OK", 0), 0u) << verdict;
  std::printf("small file system: %s\n", verdict.c_str());
}

// The request queue against the process's descriptor limit (a POSIX
// rlimit): accepting survives running out, and the limit is raised to hold
// a socket in every slot.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "http_test_support.h"
#include "sync.h"
#include "test_pages.h"

TEST(DescriptorLimit, AcceptingGoesOnAfterRunningOutOfDescriptors) {
  HTTPapi api(nullptr, testPageCount, testPages);
  int port = freeLoopbackPort();
  ASSERT_TRUE(api.open(loopback(port).c_str()));
  QueueManager queue(api, nullptr, 1, 10);
  dbEvent tightened(dbEvent::Reset::Manual);
  std::thread acceptor([&] {
    tightened.wait();
    queue.acceptLoop();
  });
  // No descriptor left: accept fails at once, before any client comes.
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  int lowestFree = open("/dev/null", O_RDONLY);
  close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  tightened.signal();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(replyBody(exchange(port, "GET /?page=echo&a=later HTTP/1.0\r\n\r\n")), "a=later");
  queue.stopServer();
  acceptor.join();
}

// Often the process may open only 1024 descriptors: too few for a full pool
// of 1000 sockets beside the program's other files.
TEST(DescriptorLimit, MakesRoomForASocketInEverySlot) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1200) GTEST_SKIP() << "hard descriptor limit below 1200";
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  HTTPapi api(nullptr, testPageCount, testPages);
  {
    QueueManager queue(api, nullptr, 1, 1000);
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_GE(now.rlim_cur, 1000u + 100u);
  }
  setrlimit(RLIMIT_NOFILE, &saved);
}

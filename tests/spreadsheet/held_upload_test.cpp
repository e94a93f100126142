// Files held between the import's pages: only for their session and
// token, one a session, four in all, for thirty minutes.
#include <gtest/gtest.h>

#include "heldupload.h"

TEST(HeldUploads, GivesAFileBackOnlyToItsSessionAndTokenWhileItLasts) {
  HeldUploads::Clock::time_point now{};
  // The clock reads now by reference, so the test moves time by changing now.
  HeldUploads held([&] { return now; });
  // A token is 32 characters, and find returns a file only when both the session and the token
  // match.
  const std::string token = held.hold(1, "first");
  EXPECT_EQ(token.size(), 32u);
  ASSERT_NE(held.find(1, token), nullptr);
  EXPECT_EQ(*held.find(1, token), "first");
  EXPECT_EQ(held.find(2, token), nullptr) << "another session";
  EXPECT_EQ(held.find(1, ""), nullptr) << "no token";

  // Each session holds one file, and a new hold gives a new token and replaces the old file.
  const std::string second = held.hold(1, "second");
  EXPECT_NE(second, token);
  EXPECT_EQ(held.find(1, token), nullptr) << "replaced by the session's next file";
  // The handle fetched before the release still reads the bytes after the file is released.
  const auto stillRead = held.find(1, second);
  held.release(1);
  EXPECT_EQ(held.find(1, second), nullptr);
  EXPECT_EQ(*stillRead, "second") << "a page reading it keeps its bytes";

  std::vector<std::string> tokens;
  // Five sessions hold a file one minute apart. The limit of four pushes out session 1's file, the
  // oldest.
  for (db_int4 session = 1; session <= 5; session++) {
    tokens.push_back(held.hold(session, "file"));
    now += std::chrono::minutes(1);
  }
  EXPECT_EQ(held.find(1, tokens[0]), nullptr) << "the fifth file pushed out the one held longest";
  for (db_int4 session = 2; session <= 5; session++) EXPECT_NE(held.find(session, tokens[session - 1]), nullptr);

  // Now is lifetime plus 3 minutes from the start. Session 2's file, held at minute 1, is lifetime
  // plus 2 minutes old and gone. Session 5's file, held at minute 4, is 1 minute short of the
  // lifetime and kept.
  now += HeldUploads::lifetime - std::chrono::minutes(2);
  EXPECT_EQ(held.find(2, tokens[1]), nullptr) << "thirty minutes after it was handed in";
  EXPECT_NE(held.find(5, tokens[4]), nullptr);
}

TEST(HeldUploads, FingerprintsTellBytesApart) {
  // Equal bytes give equal fingerprints, a one-byte change gives a different one, and even empty
  // input gives 32 characters.
  EXPECT_EQ(fingerprintOf("abc"), fingerprintOf("abc"));
  EXPECT_NE(fingerprintOf("abc"), fingerprintOf("abd"));
  EXPECT_EQ(fingerprintOf("").size(), 32u);
}

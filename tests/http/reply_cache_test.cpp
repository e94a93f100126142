// The whole-reply cache of the public pages, and the header readings the
// server bases its decisions on: who the client is behind a proxy, and
// whether a client's copy is still current.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "httpheaders.h"
#include "replycache.h"

namespace {

std::string bytes(size_t n, char c) { return std::string(n, c); }

TEST(ReplyCache, FindsAReplyOnlyAtTheGenerationItWasBuiltAt) {
  ReplyCache cache;
  cache.store("page=searchProduct", 7, "list at 7");
  ASSERT_NE(cache.find("page=searchProduct", 7), nullptr);
  EXPECT_EQ(*cache.find("page=searchProduct", 7), "list at 7");
  EXPECT_EQ(cache.find("page=searchProduct", 8), nullptr);
  EXPECT_EQ(cache.find("page=searchProduct&index=20", 7), nullptr);

  cache.store("page=searchProduct", 8, "list at 8");
  EXPECT_EQ(*cache.find("page=searchProduct", 8), "list at 8");
  EXPECT_EQ(cache.find("page=searchProduct", 7), nullptr);
}

TEST(ReplyCache, LeastRecentlyUsedGoFirstAndTheBytesStayWithinTheCapacity) {
  // Room for two replies of 1000 bytes with their keys and bookkeeping.
  ReplyCache cache(2 * 1300);
  cache.store("a", 1, bytes(1000, 'a'));
  cache.store("b", 1, bytes(1000, 'b'));
  ReplyCache::Reply held = cache.find("a", 1);  // now b is the least recently used
  cache.store("c", 1, bytes(1000, 'c'));
  EXPECT_EQ(cache.find("b", 1), nullptr);
  EXPECT_NE(cache.find("a", 1), nullptr);
  EXPECT_NE(cache.find("c", 1), nullptr);
  EXPECT_LE(cache.bytes(), 2u * 1300);

  // A reply larger than the whole cache is not kept, and takes the key's
  // earlier reply with it; a reply handed out stays whole meanwhile.
  cache.store("a", 2, bytes(5000, 'x'));
  EXPECT_EQ(cache.find("a", 1), nullptr);
  EXPECT_EQ(cache.find("a", 2), nullptr);
  EXPECT_EQ(*held, bytes(1000, 'a'));
}

TEST(ReplyCache, TagsNameTheGenerationAndTheRun) {
  ReplyCache cache;
  EXPECT_NE(cache.entityTag(1), cache.entityTag(2));
  EXPECT_EQ(cache.entityTag(1), cache.entityTag(1));
  EXPECT_TRUE(cache.entityTag(1).starts_with('"') && cache.entityTag(1).ends_with('"'));
  // A later run counts its generations from 0 again: its tags differ.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ReplyCache later;
  EXPECT_NE(later.entityTag(1), cache.entityTag(1));
}

TEST(HeaderField, ReadsTheLastFieldOfTheNameInAnyCase) {
  const std::string block =
      "GET /?page=x HTTP/1.1\r\nHost: h\r\nx-forwarded-for:  10.0.0.1 \r\nCookie:\r\n"
      "X-Forwarded-For: 10.0.0.2\r\n\r\n";
  EXPECT_EQ(headerField(block, "X-Forwarded-For"), "10.0.0.2");
  EXPECT_EQ(headerField(block, "host"), "h");
  EXPECT_EQ(headerField(block, "Cookie"), "");  // present, empty
  EXPECT_FALSE(headerField(block, "If-None-Match").has_value());
  // The request line is no header, and nothing after the empty line is.
  EXPECT_FALSE(headerField("GET /a: b HTTP/1.0\r\n\r\nX: y\r\n", "GET /a").has_value());
  EXPECT_FALSE(headerField("GET / HTTP/1.0\r\n\r\nX: y\r\n", "X").has_value());
}

TEST(ClientAddress, OnlyAProxyOnThisComputerNamesTheClient) {
  const struct {
    const char* what;
    const char* peer;
    const char* forwardedFor;
    const char* client;
  } cases[] = {
      {"a proxy here names the client", "127.0.0.1", "203.0.113.9", "203.0.113.9"},
      {"the address the proxy added is the last", "127.0.0.1", "10.1.1.1, 203.0.113.9", "203.0.113.9"},
      {"an IPv6 client", "127.0.0.1", "2001:db8::7", "2001:db8::7"},
      {"any loopback address", "127.0.0.2", "203.0.113.9", "203.0.113.9"},
      {"no header", "127.0.0.1", "", "127.0.0.1"},
      {"not an address", "127.0.0.1", "203.0.113.9, evil", "127.0.0.1"},
      {"a network client cannot choose", "192.0.2.7", "127.0.0.1", "192.0.2.7"},
      {"nor look like loopback by name", "127.example", "203.0.113.9", "127.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clientAddress(c.peer, c.forwardedFor), c.client);
  }
}

TEST(EntityTagMatches, WeakComparisonOverAList) {
  const std::string tag = "\"5f-12\"";
  const struct {
    const char* ifNoneMatch;
    bool matches;
  } cases[] = {
      {"\"5f-12\"", true},         {"W/\"5f-12\"", true}, {"\"a\", \"5f-12\"", true}, {"*", true},
      {"\"5f-11\"", false},        {"5f-12", false},      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ifNoneMatch);
    EXPECT_EQ(entityTagMatches(c.ifNoneMatch, tag), c.matches);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fiber/fiber.h"
#include "net/dial.h"
#include "tests/support/loopback_server.h"
#include "tests/support/on_fiber.h"

namespace korbo::net {
namespace {

using namespace std::chrono_literals;
using korbo::testing::LoopbackServer;
using korbo::testing::ServerStream;

// Generous: the machine is shared and loaded.
constexpr auto kSoon = 5s;

// Echoes every byte until the peer closes.
LoopbackServer::Handler Echo() {
  return [](ServerStream& s) {
    char buf[4096];
    while (size_t n = s.ReadSome(buf, sizeof buf)) {
      if (!s.WriteAll(std::string_view(buf, n))) return;
    }
  };
}

// Reads until the peer goes away, never answering.
LoopbackServer::Handler Silent() {
  return [](ServerStream& s) {
    char buf[256];
    while (s.ReadSome(buf, sizeof buf) > 0) {
    }
  };
}

ConnPtr MustDial(const std::string& address) {
  auto r = DialTCP(base::Token(), address, kSoon);
  EXPECT_FALSE(r.err) << r.err.Text();
  return std::move(r.value);
}

// Where the blocking calls of a test run: on threads of their own, or on
// fibers that share one thread.
enum class Where { kThread, kFiber };

class ConnWhereTest : public ::testing::TestWithParam<Where> {
 protected:
  template <class F>
  auto Run(F fn) {
    if (GetParam() == Where::kFiber) return korbo::testing::OnFiber(pool_, std::move(fn));
    return std::async(std::launch::async, std::move(fn));
  }

 private:
  fiber::Pool pool_{1};
};

INSTANTIATE_TEST_SUITE_P(Where, ConnWhereTest, ::testing::Values(Where::kThread, Where::kFiber),
                         [](const auto& info) {
                           return info.param == Where::kThread ? "Thread" : "Fiber";
                         });

TEST_P(ConnWhereTest, WritesAndReadsBack) {
  LoopbackServer server(Echo());
  ConnPtr conn = MustDial(server.Address());
  ASSERT_TRUE(conn);
  const std::string big(300000, 'k');  // more than one socket buffer: the writer waits
  auto writer = Run([&] { return conn->Write(big); });
  auto reader = Run([&] {
    std::string got;
    char buf[8192];
    while (got.size() < big.size()) {
      auto r = conn->Read(buf, sizeof buf);
      if (r.err) return r.err.Text();
      got.append(buf, r.value);
    }
    return got;
  });
  EXPECT_FALSE(writer.get());
  EXPECT_EQ(reader.get(), big);
  EXPECT_FALSE(conn->Close());
}

TEST(ConnTest, ReadsEOFWhenThePeerCloses) {
  LoopbackServer server([](ServerStream& s) {
    s.WriteAll("bye");
    s.CloseWrite();
  });
  ConnPtr conn = MustDial(server.Address());
  char buf[16];
  auto r = conn->Read(buf, sizeof buf);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(std::string(buf, r.value), "bye");
  r = conn->Read(buf, sizeof buf);
  EXPECT_EQ(r.err, base::kEOF);
}

TEST_P(ConnWhereTest, DeadlineEndsABlockedRead) {
  LoopbackServer server(Silent());
  Run([&] {
    ConnPtr conn = MustDial(server.Address());
    ASSERT_TRUE(conn);
    char buf[16];

    // A deadline already past fails at once, without waiting.
    ASSERT_FALSE(conn->SetDeadline(Clock::now() - 1s));
    auto r = conn->Read(buf, sizeof buf);
    EXPECT_EQ(r.err, kTimeout);
    EXPECT_EQ(r.err.Text(), "i/o timeout");
    EXPECT_EQ(conn->Write("x"), kTimeout);

    // A deadline ahead ends the read when it passes, not before.
    const auto start = Clock::now();
    ASSERT_FALSE(conn->SetDeadline(start + 200ms));
    r = conn->Read(buf, sizeof buf);
    EXPECT_EQ(r.err, kTimeout);
    EXPECT_GE(Clock::now() - start, 200ms);
    EXPECT_LT(Clock::now() - start, kSoon);

    // A later deadline makes the connection usable again.
    ASSERT_FALSE(conn->SetDeadline(Clock::time_point::max()));
    EXPECT_FALSE(conn->Write("still here"));
  }).get();
}

TEST_P(ConnWhereTest, DeadlineSetToNowFromAnotherThreadWakesTheReader) {
  LoopbackServer server(Silent());
  ConnPtr conn = MustDial(server.Address());
  auto result = Run([&] {
    char buf[16];
    return conn->Read(buf, sizeof buf).err;
  });
  // The reader may or may not have started blocking; either way it must end.
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
  const auto start = Clock::now();
  ASSERT_FALSE(conn->SetDeadline(Clock::now()));
  ASSERT_EQ(result.wait_for(kSoon), std::future_status::ready);
  EXPECT_EQ(result.get(), kTimeout);
  EXPECT_LT(Clock::now() - start, kSoon);
}

TEST_P(ConnWhereTest, CloseFromAnotherThreadWakesTheReader) {
  LoopbackServer server(Silent());
  ConnPtr conn = MustDial(server.Address());
  auto result = Run([&] {
    char buf[16];
    return conn->Read(buf, sizeof buf).err;
  });
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(conn->Close());
  ASSERT_EQ(result.wait_for(kSoon), std::future_status::ready);
  base::Error err = result.get();
  EXPECT_EQ(err, kClosed);
  EXPECT_EQ(err.Text(), "use of closed network connection");
  EXPECT_FALSE(conn->Close());  // a second Close is no error
  char buf[4];
  EXPECT_EQ(conn->Read(buf, 4).err, kClosed);
  EXPECT_EQ(conn->Write("x"), kClosed);
}

TEST(ConnTest, ManyConnectionsAtOnce) {
  LoopbackServer server(Echo());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 32; ++i) {
    threads.emplace_back([&, i] {
      auto r = DialTCP(base::Token(), server.Address(), kSoon);
      if (r.err) return;
      std::string msg = "hello " + std::to_string(i);
      if (r.value->Write(msg)) return;
      std::string got;
      char buf[64];
      while (got.size() < msg.size()) {
        auto n = r.value->Read(buf, sizeof buf);
        if (n.err) return;
        got.append(buf, n.value);
      }
      if (got == msg) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 32);
}

// A reader and a writer blocked on one connection side by side (the peer
// neither reads nor writes) both end on one wake-up: the deadline set to now,
// or Close.
TEST_P(ConnWhereTest, OneWakeUpEndsABlockedReaderAndWriterAlike) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  LoopbackServer server([released](ServerStream&) { released.wait_for(60s); });
  const std::string big(32 << 20, 'w');  // far more than the socket buffers hold
  struct Case {
    const char* name;
    bool close;
    base::Error want;
  };
  for (const Case& c : {Case{"deadline", false, kTimeout}, Case{"close", true, kClosed}}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(::testing::Message() << c.name << " round " << round);
      ConnPtr conn = MustDial(server.Address());
      ASSERT_TRUE(conn);
      auto reader = Run([&] {
        char buf[16];
        return conn->Read(buf, sizeof buf).err;
      });
      auto writer = Run([&] { return conn->Write(big); });
      // Either may or may not be blocking yet; both must end.
      EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
      EXPECT_EQ(writer.wait_for(0s), std::future_status::timeout);
      if (c.close) {
        EXPECT_FALSE(conn->Close());
      } else {
        ASSERT_FALSE(conn->SetDeadline(Clock::now()));
      }
      ASSERT_EQ(reader.wait_for(kSoon), std::future_status::ready);
      ASSERT_EQ(writer.wait_for(kSoon), std::future_status::ready);
      EXPECT_EQ(reader.get(), c.want);
      EXPECT_EQ(writer.get(), c.want);
    }
  }
  release.set_value();
}

// A reply that comes in pieces, one after each request, and a last piece that
// comes with the end of the stream: after a read has emptied the socket the
// reader waits for the next data instead of trying to read, and must neither
// miss a piece nor mistake the end of the stream for silence (which would
// end the read only at the deadline).
TEST_P(ConnWhereTest, ReadsEveryPieceOfATricklingReplyAndTheEndBehindIt) {
  LoopbackServer server([](ServerStream& s) {
    std::string request;
    if (!s.WriteAll("one") || !s.ReadExact(request, 4)) return;
    if (!s.WriteAll("two") || !s.ReadExact(request, 4)) return;
    s.WriteAll("three");
    s.CloseWrite();
  });
  // What the client read, then "|" and how its last read ended.
  auto exchange = [&] {
    ConnPtr conn = MustDial(server.Address());
    if (!conn) return std::string("no connection");
    EXPECT_FALSE(conn->SetDeadline(Clock::now() + kSoon));
    std::string all;
    char buf[64];
    struct Step {
      std::string_view piece;
      const char* request;  // sent once the piece is in; nullptr: none
    };
    for (const Step& step : {Step{"one", "more"}, Step{"two", "last"}, Step{"three", nullptr}}) {
      // Reads until the piece is complete: it may come in parts.
      const size_t want = all.size() + step.piece.size();
      while (all.size() < want) {
        auto r = conn->Read(buf, sizeof buf);
        if (r.err) return all + "|" + r.err.Text();
        all.append(buf, r.value);
      }
      if (step.request != nullptr && conn->Write(step.request)) return all + "|write failed";
    }
    auto r = conn->Read(buf, sizeof buf);
    all += r.err == base::kEOF ? "|EOF" : "|" + r.err.Text();
    EXPECT_FALSE(conn->Close());
    return all;
  };
  const std::string got = Run(exchange).get();
  EXPECT_EQ(got, "onetwothree|EOF");
}

// Close lets the socket go at once, not when the object is destroyed: the
// peer reads the end of the stream while the connection object still lives,
// also when Close interrupts a blocked read.
TEST_P(ConnWhereTest, CloseReleasesTheSocketAtOnce) {
  struct Case {
    const char* name;
    bool blockedRead;
  };
  for (const Case& c : {Case{"idle", false}, Case{"blocked read", true}}) {
    SCOPED_TRACE(c.name);
    std::promise<void> eof;
    auto sawEOF = eof.get_future();
    LoopbackServer server([&eof](ServerStream& s) {
      char buf[64];
      while (s.ReadSome(buf, sizeof buf) > 0) {
      }
      eof.set_value();
    });
    ConnPtr conn = MustDial(server.Address());
    ASSERT_TRUE(conn);
    std::future<base::Error> reader;
    if (c.blockedRead) {
      reader = Run([&] {
        char buf[16];
        return conn->Read(buf, sizeof buf).err;
      });
      EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
    }
    EXPECT_FALSE(conn->Close());
    EXPECT_EQ(sawEOF.wait_for(kSoon), std::future_status::ready);
    if (c.blockedRead) {
      EXPECT_EQ(reader.get(), kClosed);
    }
  }
}

}  // namespace
}  // namespace korbo::net

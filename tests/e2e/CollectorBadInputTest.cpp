// mod-collector given what it should not choke on: datagrams that are not reports, a database file that is
// not SQLite, a PostgreSQL that does not answer, a disk that fills up while it writes. Each ends in a clear
// error or a counted loss, never a crash, and what was stored before stays whole.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <thread>

#include "tests/support/CollectorProcess.h"
#include "tests/support/ReportDatagrams.h"
#include "tools/mod-collector/ReportDecoder.h"

using Calyx::Test::Bytes;
using Calyx::Test::CollectorProcess;
using Calyx::Test::programRun;

namespace {

class CollectorBadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char d[] = "/tmp/mod-bad-XXXXXX";
    ASSERT_TRUE(mkdtemp(d));
    work_ = d;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  void TearDown() override {
    close(fd_);
    if (mounted_) umount2((work_ + "/small").c_str(), MNT_DETACH);
    std::filesystem::remove_all(work_);
  }
  void send(uint16_t port, Bytes const& d) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The stored lives as `query` counts them, once they are as many as expected (or after 20 s).
  int64_t livesReaching(std::string const& db, int64_t expected) {
    int64_t last = -1;
    for (int i = 0; i < 100 && last != expected; ++i) {
      auto const q = programRun("mod-collector", {"query", "--db", db, "--json", "top", "sources"});
      int64_t n = 0;
      if (q.status == 0) {
        nlohmann::json const answer = nlohmann::json::parse(q.out);
        for (auto const& row : answer["rows"]) n += row["lives"].get<int64_t>();
      }
      last = n;
      if (n != expected) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return last;
  }
  static uint64_t number(std::string const& text, std::string const& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::stoull(m[1]) : ~0ull;
  }

  std::string work_;
  int fd_ = -1;
  bool mounted_ = false;
};

TEST_F(CollectorBadInputTest, GarbageDatagramsAreCountedAndOnlyReportsAreStored) {
  std::string const db = work_ + "/drops.db";
  CollectorProcess c({"--db", db, "--quiet"});
  ASSERT_TRUE(c.started()) << c.err();
  std::mt19937 rng(11);
  uint64_t reports = 0, garbage = 0;
  for (int i = 0; i < 400; ++i) {
    Bytes d;
    if (i % 20 == 0) {
      d = Calyx::Test::reportDatagram(0, uint64_t(i), {0, 0, 0, 1},
                                      Calyx::Test::droppedSample("10.0.0.1", "10.0.0.2", 6, uint16_t(i), 80));
    } else {
      d.resize(rng() % 140);
      for (auto& b : d) b = uint8_t(rng());
      if (!d.empty() && i % 3 == 0) d[0] = uint8_t(rng() % 2);  // a type byte that passes, the rest not
      if (d.size() > 25 && i % 5 == 0) d[25] = uint8_t(d.size() - 26 + 1);  // a size one byte off
    }
    std::string why;
    (ModCollector::decodeReport(d.data(), d.size(), why) ? reports : garbage) += 1;
    send(c.port(), d);
  }
  ASSERT_EQ(reports, 20u);
  ASSERT_EQ(livesReaching(db, 20), 20) << c.err();
  c.program().signal(SIGTERM);
  ASSERT_EQ(c.program().wait(30), 0) << c.err();
  EXPECT_EQ(number(c.err(), R"(summary: (\d+) reports)"), reports);
  EXPECT_EQ(number(c.err(), R"(\), (\d+) rejected)"), garbage);
  EXPECT_EQ(number(c.err(), R"(stored: (\d+) reports new)"), reports);
}

TEST_F(CollectorBadInputTest, ADatabaseThatCannotBeUsedStopsItAtStartWithTheReason) {
  std::string const notes = work_ + "/notes.db";
  std::string const text = "these are notes, not a database, and they stay as they are\n";
  std::ofstream(notes) << text;
  auto r = programRun("mod-collector", {"--listen", "127.0.0.1:0", "--db", notes});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("mod-collector: SQLite " + notes + ": file is not a database"), std::string::npos)
      << r.err;
  std::ifstream in(notes);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);

  // A port nothing listens on: the connection is refused at once.
  int const probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  std::string const url = "postgresql://mod:secret@127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/drops";
  close(probe);
  auto const start = std::chrono::steady_clock::now();
  r = programRun("mod-collector", {"--listen", "127.0.0.1:0", "--db", url}, {}, 30);
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(r.err.find("PostgreSQL postgresql://mod@127.0.0.1:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot connect"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  r = programRun("mod-collector", {"query", "--db", url, "top", "flows"}, {}, 30);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot connect"), std::string::npos) << r.err;
}

// A 1 MiB filesystem (tmpfs, which takes root to mount): reports keep coming after it is full.
TEST_F(CollectorBadInputTest, AFullDiskLosesOnlyWhatItCountsAndKeepsWhatWasStored) {
  std::string const small = work_ + "/small";
  std::filesystem::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a size-limited tmpfs here (needs root): " << std::strerror(errno);
  }
  mounted_ = true;
  std::string const db = small + "/drops.db";
  CollectorProcess c({"--db", db, "--quiet", "--queue", "1000"});
  ASSERT_TRUE(c.started()) << c.err();
  auto life = [](int i, uint8_t type) {
    return Calyx::Test::reportDatagram(
        type, uint64_t(i), {0, 0, 0, 1},
        Calyx::Test::droppedSample("10.0.0.1", "10.0.0.2", 17, uint16_t(i), 53, 80));
  };
  for (int i = 0; i < 200; ++i) send(c.port(), life(i, 0));
  ASSERT_EQ(livesReaching(db, 200), 200);
  int sent = 200;
  for (; sent < 20000 && c.err().find("retrying") == std::string::npos; ++sent) {
    send(c.port(), life(sent, 0));
    if (sent % 200 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(c.err().find("database or disk is full"), std::string::npos) << c.err();
  for (int i = 0; i < 500; ++i) send(c.port(), life(sent + i, 0));  // into a queue of 1000 behind a full disk
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  c.program().signal(SIGTERM);
  ASSERT_EQ(c.program().wait(60), 0) << c.err();

  uint64_t const received = number(c.err(), R"(summary: (\d+) reports)");
  uint64_t const stored = number(c.err(), R"(stored: (\d+) reports new)");
  uint64_t const dropped = number(c.err(), R"((\d+) dropped \(queue full\))");
  uint64_t const unwritten = number(c.err(), R"((\d+) unwritten at exit)");
  EXPECT_EQ(number(c.err(), R"((\d+) refused)"), 0u);
  EXPECT_GT(unwritten, 0u);
  EXPECT_EQ(stored + dropped + unwritten, received) << c.err();

  // Everything counted as stored is there, and the file is sound.
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<char const*>(sqlite3_column_text(s, 0)), "ok");
  sqlite3_finalize(s);
  sqlite3_prepare_v2(handle, "SELECT count(*), min(drop_ts) FROM lives", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(uint64_t(sqlite3_column_int64(s, 0)), stored);
  EXPECT_EQ(sqlite3_column_int64(s, 1), 0);
  sqlite3_finalize(s);
  sqlite3_close(handle);
}

}  // namespace

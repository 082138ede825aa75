/*
 * Tests the log from opening a file to closing it under load. A log is opened either by an
 * explicit path or automatically, when a file named after the library lies beside it, and the
 * letters in that file's extension choose how it is written. The log and the flag word are shared
 * by the whole process, so the fixture resets both around each test. Most tests write a few lines
 * and then read the file back, which closes the log first. A manual clock and a failing allocator
 * stand in for conditions that are hard to produce.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace fs = std::filesystem;
using namespace kov;

namespace {
// While set, every allocation of this program fails, as it may on a full machine.
std::atomic<bool> gRefuseAllocations{false};
}  // namespace

// Replaces the global operator new for the whole test program, so the refusal also reaches
// allocations made inside the log code and on its threads.
void* operator new(std::size_t size) {
  if (gRefuseAllocations.load(std::memory_order_relaxed)) throw std::bad_alloc();
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
// This new and delete are malloc and free underneath, which the pairing check cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// A clock that stands still until a test moves it.
class ManualClock : public clock::Source {
 public:
  uint64_t nowMicros() override { return now; }
  // Moves the time forward and returns at once, so a sleep costs the test no real time.
  void sleepMicros(uint64_t micros) override { now += micros; }
  uint64_t now = 5'000'000;
};

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("kovalinder-log-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    SetFlags(0);
  }
  // The log is closed before its directory is removed.
  void TearDown() override {
    log::Close();
    clock::SetSourceForTest(nullptr);
    SetFlags(0);
    fs::remove_all(dir_);
  }
  // A test that wants to log more after this has to open the log again. A file that does not exist
  // reads as empty text.
  std::string read(const fs::path& path) {
    log::Close();  // flushes and closes, so the file is complete
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path dir_;
};

TEST_F(Log, SecondOpenKeepsTheFirstFileAndBadPathsAreRefused) {
  EXPECT_EQ(log::OpenFile(nullptr), kInvalidArg);
  EXPECT_EQ(log::OpenFile((dir_ / "missing" / "x.log").c_str()), kInvalidArg);
  ASSERT_EQ(log::OpenFile((dir_ / "a.log").c_str()), kOk);
  EXPECT_TRUE(HasFlag(flag::kWallClock));
  EXPECT_EQ(log::OpenFile((dir_ / "b.log").c_str()), kUnexpected);
  // With a log open, even a null path answers kUnexpected: the open log is noticed before the path
  // is judged.
  EXPECT_EQ(log::OpenFile(nullptr), kUnexpected);
  log::LogWriter("first");
  // The bracket ends the line's prefix, so matching from it to the newline shows that the message
  // stands alone and whole.
  EXPECT_NE(read(dir_ / "a.log").find("]first\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "b.log"));
}

TEST_F(Log, LevelSettersReportWhetherTheWordChanged) {
  struct Step {
    unsigned level;
    Status status;
    uint32_t levels;
  };
  // The steps build on each other, as each starts from the flags the last one left. Level 4 after
  // 3 selects the same bits and so reports kFalse, and the refused 5 leaves the debug level in
  // place.
  const Step steps[] = {{0, kFalse, 0},
                        {3, kOk, flag::kLogVerbose},
                        {4, kFalse, flag::kLogVerbose},
                        {1, kOk, flag::kLogError},
                        {2, kOk, flag::kLogDebug},
                        {5, kInvalidArg, flag::kLogDebug},
                        {0, kOk, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.level);
    EXPECT_EQ(log::SetLevel(s.level), s.status);
    EXPECT_EQ(Flags() & flag::kLogLevels, s.levels);
  }
}

TEST_F(Log, LineClassesPassByTheLevelBits) {
  ASSERT_EQ(log::OpenFile((dir_ / "a.log").c_str()), kOk);
  struct Case {
    unsigned exportLevel;
    uint32_t flags;
    bool written;
  };
  // Level 0 passes even with no bits set. A more verbose setting admits the less verbose classes,
  // so 2 passes under verbose but not under error, and 7 needs verbose.
  const Case cases[] = {{0, 0, true},
                        {1, flag::kLogError, true},
                        {2, flag::kLogError, false},
                        {2, flag::kLogDebug, true},
                        {2, flag::kLogVerbose, true},
                        {7, flag::kLogDebug, false},
                        {7, flag::kLogVerbose, true}};
  for (const Case& c : cases) {
    SetFlags(c.flags);
    EXPECT_EQ(log::Enabled(log::LevelOfExport(c.exportLevel)), c.written) << c.exportLevel << " " << c.flags;
  }
}

TEST_F(Log, NullsAndOverlongLinesStayWholeLines) {
  ASSERT_EQ(log::OpenFile((dir_ / "a.log").c_str()), kOk);
  log::LogGate(nullptr);
  log::LogWriter(nullptr);
  const char* volatile nothing = nullptr;  // hidden from the format checker on purpose
  log::LogGate("%s: %s", "tag", nothing);
  log::LogGate("%s: %s", "long", std::string(10000, 'x').c_str());
  log::LogWriter("after");
  const std::string text = read(dir_ / "a.log");
  EXPECT_NE(text.find("]tag: (null)\n"), std::string::npos);
  const size_t longLine = text.find("]long: ");
  ASSERT_NE(longLine, std::string::npos);
  const size_t end = text.find('\n', longLine);
  // The 1 taken off is the bracket itself. The tag and separator count towards the limit: 6
  // characters of "long: " and 4089 of the x's make 4095.
  EXPECT_EQ(end - longLine - 1, 4095u);  // the message is cut at 4095 characters
  EXPECT_NE(text.find("]after\n", end), std::string::npos);
}

TEST_F(Log, ElapsedStampsCountHoursPastADay) {
  ManualClock clock;
  clock::SetSourceForTest(&clock);
  // An empty file is enough: its presence beside the library is what turns the automatic log on.
  std::ofstream(dir_ / "libx.log").flush();
  ASSERT_TRUE(log::OpenAutomatic((dir_ / "libx.so").string()));
  EXPECT_EQ(Flags() & flag::kLogLevels, flag::kLogVerbose);
  clock.now += 3'725'500'000;  // 1 h 2 min 5.5 s
  log::LogWriter("a");
  // The total is now 101 hours, which would show as 05 if the hours wrapped at 24. The clock's 5
  // second start is not counted either, or the seconds would read 10.
  clock.now += 100ull * 3600 * 1'000'000;
  log::LogWriter("b");
  const std::string text = read(dir_ / "libx.log");
  EXPECT_NE(text.find("[01:02:05.500]["), std::string::npos) << text;
  EXPECT_NE(text.find("[101:02:05.500]["), std::string::npos) << text;
}

TEST_F(Log, AutomaticLogReplacesAnOpenFileOnlyWhenItOpens) {
  ASSERT_EQ(log::OpenFile((dir_ / "own.txt").c_str()), kOk);
  // No candidate beside the library: the open log counts as found and stays.
  ASSERT_TRUE(log::OpenAutomatic((dir_ / "libx.so").string()));
  // The file stays, but its stamps change from wall clock to elapsed time.
  EXPECT_FALSE(HasFlag(flag::kWallClock));
  log::LogWriter("kept");
  EXPECT_NE(read(dir_ / "own.txt").find("]kept\n"), std::string::npos);

  // Reading the file closed the log, so it is opened again to have something to replace.
  ASSERT_EQ(log::OpenFile((dir_ / "own.txt").c_str()), kOk);
  std::ofstream(dir_ / "libx.log") << "earlier\n";
  ASSERT_TRUE(log::OpenAutomatic((dir_ / "libx.so").string()));
  log::LogWriter("moved");
  const std::string text = read(dir_ / "libx.log");
  EXPECT_EQ(text.find("earlier"), std::string::npos);  // truncated: no "a" among the letters
  EXPECT_NE(text.find("]moved\n"), std::string::npos);
  EXPECT_EQ(read(dir_ / "own.txt").find("moved"), std::string::npos);
}

TEST_F(Log, WriterThreadDropsALineThatFindsNoMemory) {
  std::ofstream(dir_ / "libx.slog").flush();
  ASSERT_TRUE(log::OpenAutomatic((dir_ / "libx.so").string()));
  const std::string longLine(2000, 'x');  // longer than any spare buffer, so it must allocate
  // Refusal covers only this one call, since building the string above and running the checks
  // below need memory too.
  gRefuseAllocations = true;
  log::LogWriter(longLine.c_str());
  gRefuseAllocations = false;
  log::LogWriter("after");
  const std::string text = read(dir_ / "libx.slog");
  EXPECT_EQ(text.find(longLine), std::string::npos);
  EXPECT_NE(text.find("]after\n"), std::string::npos) << text;
}

TEST_F(Log, NothingIsFoundWithoutACandidateOrAnOpenLog) {
  EXPECT_FALSE(log::OpenAutomatic((dir_ / "libx.so").string()));
  EXPECT_FALSE(log::OpenAutomatic((dir_ / "nodot").string()));
  EXPECT_FALSE(log::IsOpen());
  log::LogWriter("dropped");  // silently nothing
}

}  // namespace

namespace {

TEST_F(Log, CloseWhileOtherThreadsWriteDropsTheirLaterLines) {
  for (const char* letters : {"", "s"}) {
    SCOPED_TRACE(letters);
    // Each round leaves one candidate file, so the automatic open can only pick the variant under
    // test.
    std::ofstream(dir_ / (std::string("libx.") + letters + "log")).flush();
    ASSERT_TRUE(log::OpenAutomatic((dir_ / "libx.so").string()));
    std::atomic<bool> go{true};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&] {
        while (go) KOV_LOG(Verbose, "%s: %d", "writer", 1);
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Closes while go is still true, so the writers are still looping and some calls can overlap
    // the close.
    log::Close();
    EXPECT_FALSE(log::IsOpen());
    go = false;
    // The threads use go by reference, and destroying a joinable std::thread ends the program, so
    // they are joined before the round ends.
    for (auto& w : writers) w.join();
    fs::remove(dir_ / (std::string("libx.") + letters + "log"));
  }
}

}  // namespace

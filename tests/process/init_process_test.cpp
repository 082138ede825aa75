// The once-initialisation in fresh processes: the automatic log beside the library,
// the banner, and the ini file's keys.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that is missing reads as an empty string, so a check that some text is absent also passes
// when there is no file at all.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the file or replaces its content. The stream is a temporary, so the file is closed
// before the next statement starts a probe.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A folder with a copy of the shipped library, in which a probe process loads it.
class FreshLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kovalinder-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable string. Each test gets a folder
    // of its own, and no log or ini file of one can reach another.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::copy_file(KOV_LIBRARY_FILE, library());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path library() const { return dir_ / "libkovalinder.so"; }
  fs::path beside(const std::string& extension) const { return dir_ / ("libkovalinder." + extension); }

  // Runs the probe with the words and answers what it printed.
  std::string probe(const std::vector<std::string>& words) {
    std::string command = std::string(KOV_PROBE_FILE) + " " + library().string();
    // The quotes keep the shell from splitting a word at a space, so a word must not itself
    // contain a single quote.
    for (const auto& word : words) command += " '" + word + "'";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 256> buffer{};
    while (pipe && fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    // pclose waits for the probe to exit, so a log read afterwards holds what was written during
    // exit too. A pipe that never opened counts as -1 and fails the same check.
    EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << command;
    return out;
  }

  // Runs an ini text with the automatic log on and answers the log.
  std::string logOfIni(const std::string& ini, const std::vector<std::string>& words = {"init"}) {
    Write(beside("ini"), ini);
    // The log file must exist before the library loads, as its presence is what turns the
    // automatic log on. Emptying it also drops the lines of an earlier run in the same test.
    Write(beside("log"), "");
    probe(words);
    return Read(beside("log"));
  }

  fs::path dir_;
};

// Callers start the text with the bracket that closes the stamp and often end it with a newline,
// which ties a plain substring search to a whole line.
bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST_F(FreshLibrary, WithoutIniOrLogWritesNothingAndKeepsDefaults) {
  EXPECT_EQ(probe({"init", "flags", "getint:MaxGamma", "getint:MinTecTarget", "getint:TecFan"}),
            "flags 0x0\ngetint 0 180\ngetint 0 -2733\ngetint 0 1\n");
  // The one entry is the copy of the library itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FreshLibrary, AutomaticLogWritesTheBannerAtVerboseLevelWithElapsedStamps) {
  Write(beside("log"), "old content\n");
  EXPECT_EQ(probe({"init", "flags"}), "flags 0x8000\n");
  const std::string log = Read(beside("log"));
  EXPECT_FALSE(Has(log, "old content"));
  // The stamp is time since the start, not time of day, so it has to begin with 00:00:0; a probe
  // slower than ten seconds would fail here.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(^\[00:00:0\d\.\d{3}\]\[\d+\]sdk: libkovalinder\.so, 60\.32226\.20260808, 23:31:59\n)")))
      << log;
  for (const char* line : {"]exe: probe\n", "]cpu: ", "]arch: ", "]time: ", "]simd: false\n", "]log: verbose\n"})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\]mem: \d+[GM]\n)"))) << log;
}

TEST_F(FreshLibrary, AutomaticLogLettersSelectAppendTraceWallClockAndWriter) {
  struct Case {
    const char* extension;
    unsigned flags;
    bool appends;
    const char* stamp;
  };
  // The flags build on the 0x8000 of a plain log: glog adds 0x10000, and lglog adds a further
  // 0x20000, which makes 0x38000 and comes with the four-digit group in front of the time.
  const Case cases[] = {
      {"alog", 0x8000, true, R"(\[\d\d:\d\d:\d\d\.\d{3}\]\[\d+\])"},
      {"glog", 0x18000, false, R"(\[\d\d:\d\d:\d\d\.\d{3}\]\[\d+\])"},
      {"lglog", 0x38000, false, R"(\[\d{4} \d\d:\d\d:\d\d\.\d{3}\]\[\d+\])"},
      {"slog", 0x8000, false, R"(\[\d\d:\d\d:\d\d\.\d{3}\]\[\d+\])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    Write(beside(c.extension), "old content\n");
    char expected[32];
    std::snprintf(expected, sizeof expected, "flags 0x%x\n", c.flags);
    EXPECT_EQ(probe({"init", "flags", "log:0:hello"}), expected);
    const std::string log = Read(beside(c.extension));
    EXPECT_EQ(Has(log, "old content"), c.appends);
    EXPECT_TRUE(std::regex_search(log, std::regex(std::string(c.stamp) + "hello\n"))) << log;
    // Leaves a single log file in the folder for the next case, so that its own letters decide.
    fs::remove(beside(c.extension));
  }
}

TEST_F(FreshLibrary, PlainLogWinsOverLettersAndWriterFlushesEveryLineAtExit) {
  Write(beside("log"), "");
  Write(beside("alog"), "keep\n");
  probe({"lines:10"});
  EXPECT_EQ(Read(beside("alog")), "keep\n");
  EXPECT_TRUE(Has(Read(beside("log")), "]line 9\n"));

  // Both files have to go, since a plain log left here would win over the slog file tried next.
  fs::remove(beside("log"));
  fs::remove(beside("alog"));
  Write(beside("slog"), "");
  // The first and the last of 2000 lines must both be there once the process has ended, so nothing
  // still waiting at exit may be dropped.
  probe({"lines:2000"});
  const std::string log = Read(beside("slog"));
  EXPECT_TRUE(Has(log, "]line 0\n"));
  EXPECT_TRUE(Has(log, "]line 1999\n"));
}

TEST_F(FreshLibrary, LogOpenedBeforeInitialisationGetsTheBannerAndTurnsVerbose) {
  const fs::path own = dir_ / "own.txt";
  // Opened early, the log has flag 0x20000, and the start replaces it with 0x8000. The second
  // logfile call finds a log already open and must answer with an error.
  EXPECT_EQ(probe({"logfile:" + own.string(), "flags", "init", "flags", "logfile:" + own.string()}),
            "logfile 0\nflags 0x20000\nflags 0x8000\nlogfile -2147418113\n");
  const std::string log = Read(own);
  EXPECT_TRUE(Has(log, "]time: ")) << log;  // elapsed stamps again, so the date is written
  EXPECT_TRUE(Has(log, "]log: verbose\n"));
}

// Neither the version query nor a level set before the start starts the library: the
// start that comes later still stamps the time since it and sets the verbose level.
TEST_F(FreshLibrary, LogOpenedBeforeTheFirstStartingCallCountsAsOpenedBeforeInitialisation) {
  struct Row {
    const char* before;
    const char* printed;
  };
  for (const Row row : {Row{"version", "version given\n"}, Row{"level:2", "level 0\n"}}) {
    SCOPED_TRACE(row.before);
    // Gives versi.txt and level.txt. With a file for each row, the pattern anchored at the start
    // of the text cannot match what the row before wrote.
    const fs::path own = dir_ / (std::string(row.before).substr(0, 5) + ".txt");
    EXPECT_EQ(probe({"logfile:" + own.string(), row.before, "init", "flags"}),
              "logfile 0\n" + std::string(row.printed) + "flags 0x8000\n");
    const std::string log = Read(own);
    // A dated stamp opens with four digits and a space, so this pattern matches only the short
    // form.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\[\d\d:\d\d:\d\d\.\d{3}\]\[\d+\]sdk: )"))) << log;
  }
}

TEST_F(FreshLibrary, LogOpenedAfterInitialisationHasNoBanner) {
  const fs::path own = dir_ / "own.txt";
  probe({"init", "logfile:" + own.string(), "level:2", "log:2:after"});
  const std::string log = Read(own);
  EXPECT_FALSE(Has(log, "sdk:"));
  // Anchored at both ends, the pattern also proves that this line is the whole log. The stamp has
  // the dated form, because the log was opened after the start.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\[\d{4} \d\d:\d\d:\d\d\.\d{3}\]\[\d+\]after\n$)"))) << log;
}

TEST_F(FreshLibrary, IniLogLevelReadsNumbersAndWordsWithoutCase) {
  struct Case {
    const char* value;
    const char* flags;
  };
  // Words match in any case, and 2 means the same as Debug. The values 0, 7 and chatty name no
  // level and end at 0x8000, the flags an automatic log has without the key.
  const Case cases[] = {
      {"Debug", "flags 0x200\n"},      {"ERROR", "flags 0x100\n"},   {"2", "flags 0x200\n"},
      {"0x3", "flags 0x8000\n"},       {"0", "flags 0x8000\n"},      {"7", "flags 0x8000\n"},
      {"0x3b9e41", "flags 0x18000\n"}, {"chatty", "flags 0x8000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Write(beside("ini"), std::string("LogLevel=") + c.value + "\n");
    Write(beside("log"), "");
    EXPECT_EQ(probe({"init", "flags"}), c.flags);
  }
  // Without a log the level is still taken, and nothing is written.
  fs::remove(beside("log"));
  // Without a log or an ini file the flags would be 0x0, so 0x8000 can only come from this key.
  Write(beside("ini"), "LogLevel=verbose\n");
  EXPECT_EQ(probe({"init", "flags"}), "flags 0x8000\n");
  EXPECT_FALSE(fs::exists(beside("log")));
}

TEST_F(FreshLibrary, IniValuesAreClampedConvertedOrRefusedAsEachKeyReads) {
  // Each key has its own rule: FrontEnd is cut from 5000 to 1024, MaxGamma raised from 100 to 180,
  // and Raw2=2 counts as true while CfgEEPROM=yes counts as false. The FrontEnd below the section
  // heading must not be read.
  const std::string log = logOfIni(
      "EnableDefect=software\nFrontEnd=5000\nBackEnd=0x10\nMaxGamma=100\nMinTecTarget=-274\nMaxTecTarget=-273\n"
      "CfgEEPROM=yes\nAddrEEPROM=12\nRaw2=2\nToneMapping=5\nTriggerMode=4\nUsbBlockSize=100\nIspEnable=9\n"
      "TecFan=0\n[section]\nFrontEnd=8\n",
      {"init", "getint:MaxGamma", "getint:MinTecTarget", "getint:MaxTecTarget", "getint:TecFan"});
  // The search minds case, so names are spelled as the log writes them, such as frontend for the
  // key FrontEnd.
  for (const char* line :
       {"]DllCfg: EnableDefect, bad, software\n", "]DllCfg: EnableDefect = 3\n", "]DllCfg: frontend = 1024\n",
        "]DllCfg: backend = 16\n", "]DllCfg: MaxGamma = 180\n", "]DllCfg: MaxTecTarget = -273\n",
        "]DllCfg: CfgEEPROM = false\n", "]DllCfg: raw2 = true\n", "]DllCfg: ToneMapping, bad value, 5\n",
        "]DllCfg: TriggerMode = 4\n", "]DllCfg: IspEnable = 1\n", "]DllCfg: TecFan = 0\n"})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
  // These are refused without a line in the log, unlike ToneMapping, whose bad value is reported.
  for (const char* absent : {"MinTecTarget", "AddrEEPROM", "CfgUsbBlockSize", "frontend = 8"})
    EXPECT_FALSE(Has(log, absent)) << absent;
}

TEST_F(FreshLibrary, IniKeysWithEmptyValuesAreNotSet) {
  const std::string log = logOfIni("EnableDefect=\nFrontEnd=\nCfgEEPROM=\nLogLevel=\n", {"init", "flags"});
  for (const char* absent : {"EnableDefect", "frontend", "CfgEEPROM"}) EXPECT_FALSE(Has(log, absent)) << log;
  EXPECT_TRUE(Has(log, "]log: verbose\n")) << log;
}

TEST_F(FreshLibrary, IniProcessWideOptionsReachTheNullHandleGetters) {
  // No log file exists for this run, so the options must take effect without one. The getter
  // answers MinTecTarget in tenths of the ini's unit: -273 comes back as -2730.
  Write(beside("ini"), "MaxGamma=250\nMinTecTarget=-273\nTecFan=false\nEnableDefect=258\n");
  EXPECT_EQ(probe({"init", "getint:MaxGamma", "getint:MinTecTarget", "getint:TecFan"}),
            "getint 0 250\ngetint 0 -2730\ngetint 0 0\n");
  // 258 is logged as 2, which is 258 - 256. The block size of 50 is taken here, while the 100 of
  // the earlier test leaves no line.
  EXPECT_TRUE(Has(logOfIni("EnableDefect=258\nCfgEEPROM=2\nAddrEEPROM=0x20\nUsbBlockSize=50\n"),
                  "]DllCfg: EnableDefect = 2\n"));
  const std::string log = Read(beside("log"));
  EXPECT_TRUE(Has(log, "]DllCfg: AddrEEPROM = 32\n")) << log;
  EXPECT_TRUE(Has(log, "]CfgUsbBlockSize: 50\n")) << log;
}

TEST_F(FreshLibrary, MalformedIniIsReportedAndAppliesNothing) {
  // The valid key stands before the broken line, so its absence from the log shows that one bad
  // line discards the whole file and not just what follows it.
  const std::string log = logOfIni("MaxGamma=300\nno equals sign here\n", {"init", "getint:MaxGamma"});
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\]DllInit: err = .+\n)"))) << log;
  EXPECT_FALSE(Has(log, "MaxGamma = 300"));
  EXPECT_TRUE(Has(log, "]log: verbose\n"));
}

}  // namespace

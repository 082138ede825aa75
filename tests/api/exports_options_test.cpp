// The option and named-feature exports: process-wide options with a null handle, one
// call on the camera with a handle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "base/flags.h"
#include "base/global_config.h"
#include "base/log.h"
#include "device/icam.h"
#include "kovalinder.h"

namespace {

// The HRESULT values E_INVALIDARG and E_POINTER. Which one a null argument earns depends on the
// export: a null result pointer gives kPointer from get_Option, get_Int and readPtr, but
// kInvalidArg from get_Str and get_StrPtr.
constexpr KovalinderStatus kInvalidArg = static_cast<KovalinderStatus>(0x80070057);
constexpr KovalinderStatus kPointer = static_cast<KovalinderStatus>(0x80004003);

// Restores the process-wide options that the tests change.
class GlobalOptions : public ::testing::Test {
 protected:
  // The options outlive each test, so a value left behind would change what later tests in the
  // same process see. They are written straight into the config, past the range checks of the
  // setters.
  void TearDown() override {
    kov::GlobalConfig& c = kov::Config();
    c.MinTecTarget = kov::kTecTargetUnset;
    c.MaxTecTarget = kov::kTecTargetUnset;
    c.MaxGamma = 180;
    c.TecFan = true;
    c.ToneMapping = 2;
    c.TriggerMode = 0;
  }

  // Starts from a value that no test expects, so a getter that answers without writing fails the
  // caller's comparison too.
  static int GetInt(const char* name) {
    int v = -99999;
    EXPECT_EQ(Kovalinder_get_Int(nullptr, name, &v), 0) << name;
    return v;
  }
};

// The accepted range is 180 to 400 with both ends included, and it holds for the numbered option
// and the named one alike. A refused value (401, 179) leaves the stored 400 in place.
TEST_F(GlobalOptions, GammaBoundIsCheckedAndReadBack) {
  EXPECT_EQ(Kovalinder_put_Option(nullptr, KOVALINDER_OPTION_MAX_GAMMA, 400), 0);
  int v = 0;
  EXPECT_EQ(Kovalinder_get_Option(nullptr, KOVALINDER_OPTION_MAX_GAMMA, &v), 0);
  EXPECT_EQ(v, 400);
  EXPECT_EQ(Kovalinder_put_Option(nullptr, KOVALINDER_OPTION_MAX_GAMMA, 401), kInvalidArg);
  EXPECT_EQ(Kovalinder_put_Int(nullptr, "MaxGamma", 179), kInvalidArg);
  EXPECT_EQ(GetInt("MaxGamma"), 400);

  // put_Int ignores the case of the name, while readPtr knows the lower-case key only.
  EXPECT_EQ(Kovalinder_put_Int(nullptr, "maxgamma", 250), 0);
  unsigned out = 0;
  EXPECT_EQ(Kovalinder_readPtr(nullptr, "MaxGamma", 0, &out), kInvalidArg);  // keys are exact
  EXPECT_EQ(Kovalinder_readPtr(nullptr, "maxgamma", 0, &out), 0);
  EXPECT_EQ(out, 250u);
  EXPECT_EQ(DllReadPtr(nullptr, "maxgamma", 0, &out), 0);
}

TEST_F(GlobalOptions, CoolerBoundsBelowTheLowestAreUnset) {
  // Values under -2730 are not refused: the call succeeds and -2733 is stored in their place. So
  // -3000 and -2731 both read back as -2733, while -2730 is the lowest value kept as given.
  EXPECT_EQ(Kovalinder_put_Int(nullptr, "MinTecTarget", -3000), 0);
  EXPECT_EQ(GetInt("MinTecTarget"), -2733);
  EXPECT_EQ(Kovalinder_put_Int(nullptr, "MinTecTarget", -2731), 0);
  EXPECT_EQ(GetInt("MinTecTarget"), -2733);
  EXPECT_EQ(Kovalinder_put_Int(nullptr, "MinTecTarget", -2730), 0);
  EXPECT_EQ(GetInt("mintectarget"), -2730);
  EXPECT_EQ(Kovalinder_put_Option(nullptr, KOVALINDER_OPTION_MAX_TEC_TARGET, 350), 0);
  EXPECT_EQ(GetInt("MaxTecTarget"), 350);
  // Read into an int to keep the sign. The length passed is 0, yet the whole value is written.
  int raw = 0;
  EXPECT_EQ(Kovalinder_readPtr(nullptr, "mintectarget", 0, &raw), 0);
  EXPECT_EQ(raw, -2730);
}

TEST_F(GlobalOptions, FanIsStoredAsOneOrZero) {
  EXPECT_EQ(Kovalinder_put_Int(nullptr, "TecFan", 7), 0);
  EXPECT_EQ(GetInt("TecFan"), 1);
  EXPECT_EQ(Kovalinder_put_Option(nullptr, KOVALINDER_OPTION_TEC_FAN, 0), 0);
  // Starts at neither 0 nor 1, so reading 0 proves that the getter wrote it.
  int v = 5;
  EXPECT_EQ(Kovalinder_get_Option(nullptr, KOVALINDER_OPTION_TEC_FAN, &v), 0);
  EXPECT_EQ(v, 0);
}

TEST_F(GlobalOptions, EnumeratedDefaultsTakeTheirListedValuesOnly) {
  // Text is turned into the number of its mode before it is stored: External becomes 2, and
  // polynomial below becomes 1. Refused input, whether a number or a text, leaves the earlier
  // value alone.
  EXPECT_EQ(Kovalinder_put_Str(nullptr, "TriggerMode", "External"), 0);
  EXPECT_EQ(kov::Config().TriggerMode, 2);
  EXPECT_EQ(Kovalinder_put_Int(nullptr, "TriggerMode", 5), kInvalidArg);
  EXPECT_EQ(kov::Config().TriggerMode, 2);
  EXPECT_EQ(Kovalinder_put_Str(nullptr, "ToneMapping", "polynomial"), 0);
  EXPECT_EQ(kov::Config().ToneMapping, 1);
  EXPECT_EQ(Kovalinder_put_Str(nullptr, "ToneMapping", "Loud"), kInvalidArg);
  // With a null handle the third argument carries the value itself and the data pointer may be
  // null: this stores 0 over the 1 set above.
  EXPECT_EQ(DllWritePtr(nullptr, "tonemapping", 0, nullptr), 0);
  EXPECT_EQ(kov::Config().ToneMapping, 0);
  // The setter knows these two; the getter does not.
  int v = 0;
  EXPECT_EQ(Kovalinder_get_Int(nullptr, "ToneMapping", &v), kInvalidArg);
}

// Each setter writes its debug line with the value as given; names it does not know,
// and the error level alone, write nothing.
TEST_F(GlobalOptions, SettersWriteTheirLinesAtDebugLevel) {
  // The process id keeps test processes that run at the same time from sharing one log file.
  const std::string path = ::testing::TempDir() + "global_options_" + std::to_string(::getpid()) + ".log";
  Kovalinder_log_str(7, nullptr);  // the once-initialisation runs before the log opens
  const uint32_t saved = kov::Flags();
  // Runs the calls with the log open at the given level and returns what they wrote. The log is
  // closed before the file is read, and the file is removed afterwards, so the second use does not
  // see the text of the first.
  const auto logOf = [&](uint32_t level, auto calls) {
    kov::SetFlags(level);
    EXPECT_EQ(kov::log::OpenFile(path.c_str()), 0);
    calls();
    kov::log::Close();
    kov::SetFlags(saved);
    std::ifstream in(path);
    std::string text(std::istreambuf_iterator<char>(in), {});
    std::remove(path.c_str());
    return text;
  };
  const std::string text = logOf(kov::flag::kLogDebug, [] {
    // Logged as -3000 although -2733 is what gets stored; likewise TecFan below is logged as 7 and
    // stored as 1.
    Kovalinder_put_Int(nullptr, "MinTecTarget", -3000);
    Kovalinder_put_Option(nullptr, KOVALINDER_OPTION_MAX_TEC_TARGET, 500);
    Kovalinder_put_Int(nullptr, "maxgamma", 250);
    Kovalinder_put_Option(nullptr, KOVALINDER_OPTION_MAX_GAMMA, 401);
    Kovalinder_put_Int(nullptr, "TecFan", 7);
    Kovalinder_put_Str(nullptr, "TriggerMode", "External");
    Kovalinder_put_Int(nullptr, "TriggerMode", 9);
    Kovalinder_put_Int(nullptr, "ToneMapping", 1);
    Kovalinder_put_Int(nullptr, "Unknown", 1);
  });
  // The leading bracket ties each text to the end of the line's prefix, and the newline to the end
  // of the line, so nothing extra can stand on either side. The refused mode 9 is logged without
  // its option name.
  const char* expected[] = {
      "]GlobalOption: MinTecTarget = -3000\n", "]GlobalOption: MaxTecTarget = 500\n",
      "]GlobalOption: MaxGamma = 250\n",       "]GlobalOption: MaxGamma, out of range, 401, [180, 400]\n",
      "]GlobalOption: TecFan = 7\n",           "]GlobalOption: TriggerMode = 2\n",
      "]GlobalOption: invalidarg, 9\n",        "]GlobalOption: ToneMapping = 1\n",
  };
  // Each search starts at the previous match, so the lines must come in the order of the calls. A
  // missing line leaves the position unchanged, and the lines after it are still checked.
  size_t at = 0;
  for (const char* line : expected) {
    const size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << text;
    if (found != std::string::npos) at = found;
  }
  // The call with the unknown name is the last one, so an option line after its own entry could
  // only come from it.
  EXPECT_EQ(text.find("GlobalOption", text.find("Api_put_Int: (nil), Unknown")), std::string::npos) << text;
  EXPECT_EQ(logOf(kov::flag::kLogError, [] { Kovalinder_put_Int(nullptr, "MaxGamma", 401); }), "");
}

TEST_F(GlobalOptions, RefusesWhatNeedsACamera) {
  int v = 0;
  unsigned out = 0;
  // 0x0B is an option of a camera: with a handle it is passed on, and without one there is nothing
  // to ask.
  EXPECT_EQ(Kovalinder_put_Option(nullptr, 0x0B, 1), kInvalidArg);
  EXPECT_EQ(Kovalinder_get_Option(nullptr, 0x0B, &v), kInvalidArg);
  EXPECT_EQ(Kovalinder_get_Option(nullptr, KOVALINDER_OPTION_MAX_GAMMA, nullptr), kPointer);
  EXPECT_EQ(Kovalinder_put_Int(nullptr, "Gain", 100), kInvalidArg);
  EXPECT_EQ(Kovalinder_put_Int(nullptr, "", 1), kInvalidArg);
  EXPECT_EQ(Kovalinder_put_Int(nullptr, nullptr, 1), kInvalidArg);
  EXPECT_EQ(Kovalinder_get_Int(nullptr, "MaxGamma", nullptr), kPointer);
  EXPECT_EQ(Kovalinder_get_Int(nullptr, nullptr, &v), kInvalidArg);
  EXPECT_EQ(Kovalinder_put_Str(nullptr, "TriggerMode", nullptr), kInvalidArg);
  EXPECT_EQ(Kovalinder_put_Str(nullptr, nullptr, "Soft"), kInvalidArg);
  // A null key is kPointer here, unlike the null names above, which are kInvalidArg.
  EXPECT_EQ(Kovalinder_writePtr(nullptr, nullptr, 1, nullptr), kPointer);
  EXPECT_EQ(Kovalinder_readPtr(nullptr, nullptr, 0, &out), kPointer);
  EXPECT_EQ(Kovalinder_readPtr(nullptr, "maxgamma", 0, nullptr), kPointer);
  EXPECT_EQ(Kovalinder_readPtr(nullptr, "other", 0, &out), kInvalidArg);
  char text[32] = "";
  // Model needs a camera; the version is the one name these tests read as text without a handle.
  EXPECT_EQ(Kovalinder_get_Str(nullptr, "Model", text), kInvalidArg);
}

// Neither key needs a camera. The limits are 2 to the power 22 and 2 to the power 20 less 1.
TEST(ReadPtr, DefectLimitsAreFixed) {
  unsigned out = 0;
  EXPECT_EQ(Kovalinder_readPtr(nullptr, "maxdefectsize", 0, &out), 0);
  EXPECT_EQ(out, 4194304u);
  EXPECT_EQ(Kovalinder_readPtr(nullptr, "maxdefectpixel", 0, &out), 0);
  EXPECT_EQ(out, 0xFFFFFu);
}

TEST(Version, AnsweredByNameWithOrWithoutAHandle) {
  char text[32];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(Kovalinder_get_Str(nullptr, "VERSION", text), 0);
  EXPECT_STREQ(text, "60.32226.20260808");
  EXPECT_EQ(text[18], 'x');  // 18 bytes with the terminating zero
  const char* ptr = nullptr;
  EXPECT_EQ(Kovalinder_get_StrPtr(nullptr, "version", &ptr), 0);
  // Compares addresses, not text: both exports must hand out the same string.
  EXPECT_EQ(ptr, Kovalinder_Version());
  EXPECT_EQ(Kovalinder_get_StrPtr(nullptr, "version", nullptr), kInvalidArg);
}

// A camera that records the calls it receives.
class RecordingCam final : public kov::ICam {
 public:
  std::string calls;
  // Differs from success and from the error codes above, so seeing it returned proves that the
  // status came from the camera.
  kov::Status answer = 0x1234;

  kov::Status put_Option(unsigned code, int value) override { return note("put_Option" + Args(code, value)); }
  kov::Status get_Option(unsigned code, int*) override { return note("get_Option " + std::to_string(code)); }
  // The names go into a std::string unchecked, which needs non-null pointers; the exports refuse
  // null before they call the camera.
  kov::Status put_Int(const char* name, int value) override {
    return note(std::string("put_Int ") + name + Args(value));
  }
  kov::Status get_Int(const char* name, int*) override { return note(std::string("get_Int ") + name); }
  kov::Status put_Str(const char* name, const char* v) override {
    return note(std::string("put_Str ") + name + " " + v);
  }
  kov::Status get_Str(const char* name, char*) override { return note(std::string("get_Str ") + name); }
  kov::Status get_StrPtr(const char* name, const char**) override { return note(std::string("get_StrPtr ") + name); }
  kov::Status set_Name(const char* key, const void*, int length) override {
    return note(std::string("set_Name ") + key + Args(length));
  }
  kov::Status query_Name(const char* key, void*, int length) override {
    return note(std::string("query_Name ") + key + Args(length));
  }

  // The handle stands for this very object, so the object must outlive every call made with it.
  KovalinderHandle handle() { return kov::AsHandle(this); }

 private:
  template <class... T>
  static std::string Args(T... v) {
    // Puts a space before each number: 11 and 3 give " 11 3". The fold needs at least one
    // argument, as an empty pack does not compile with +.
    return ((" " + std::to_string(v)) + ...);
  }
  kov::Status note(const std::string& call) {
    calls += call + ";";
    return answer;
  }
};

TEST(OptionExports, AHandleGetsExactlyOneCallAndItsStatusBack) {
  RecordingCam cam;
  const KovalinderHandle h = cam.handle();
  int v = 0;
  char text[32];
  const char* ptr = nullptr;
  unsigned out = 0;
  EXPECT_EQ(Kovalinder_put_Option(h, 0x0B, 3), 0x1234);
  EXPECT_EQ(Kovalinder_get_Option(h, KOVALINDER_OPTION_MAX_GAMMA, &v), 0x1234);
  EXPECT_EQ(Kovalinder_put_Int(h, "Gain", 200), 0x1234);
  EXPECT_EQ(Kovalinder_get_Int(h, "Gain", &v), 0x1234);
  EXPECT_EQ(Kovalinder_put_Str(h, "TriggerMode", "Soft"), 0x1234);
  EXPECT_EQ(Kovalinder_get_Str(h, "Model", text), 0x1234);
  EXPECT_EQ(Kovalinder_get_StrPtr(h, "Model", &ptr), 0x1234);
  EXPECT_EQ(Kovalinder_writePtr(h, "key", 7, nullptr), 0x1234);
  EXPECT_EQ(DllWritePtr(h, "key", 8, nullptr), 0x1234);
  // With a handle even maxgamma goes to the camera; the process-wide value answers only for a null
  // handle. The same holds for the gamma option above.
  EXPECT_EQ(Kovalinder_readPtr(h, "maxgamma", 9, &out), 0x1234);
  EXPECT_EQ(DllReadPtr(h, "k", 10, &out), 0x1234);
  // One comparison covers the number of calls, their order and their arguments. The Dll names must
  // arrive as the same camera calls as their counterparts.
  EXPECT_EQ(cam.calls,
            "put_Option 11 3;get_Option 4108;put_Int Gain 200;get_Int Gain;put_Str TriggerMode Soft;"
            "get_Str Model;get_StrPtr Model;set_Name key 7;set_Name key 8;query_Name maxgamma 9;query_Name k 10;");
}

TEST(OptionExports, ArgumentTestsAndVersionNeverReachTheCamera) {
  RecordingCam cam;
  const KovalinderHandle h = cam.handle();
  int v = 0;
  char text[32];
  EXPECT_EQ(Kovalinder_put_Int(h, "", 1), kInvalidArg);
  EXPECT_EQ(Kovalinder_get_Int(h, nullptr, &v), kInvalidArg);
  EXPECT_EQ(Kovalinder_put_Str(h, "Name", nullptr), kInvalidArg);
  EXPECT_EQ(Kovalinder_get_Str(h, "Model", nullptr), kInvalidArg);
  EXPECT_EQ(Kovalinder_writePtr(h, nullptr, 1, nullptr), kPointer);
  EXPECT_EQ(Kovalinder_readPtr(h, "key", 0, nullptr), kPointer);
  // The version is answered before the handle is used, so it leaves no trace in the recorded
  // calls.
  EXPECT_EQ(Kovalinder_get_Str(h, "Version", text), 0);
  EXPECT_STREQ(text, "60.32226.20260808");
  EXPECT_EQ(cam.calls, "");
}

}  // namespace

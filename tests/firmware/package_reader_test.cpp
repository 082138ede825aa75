// The package reader: digest, key, header lines and image ranges; and the matching
// of a package against an open device.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "firmware/package.h"
#include "package_builder.h"
#include "update_fake_handle.h"

namespace kov::firmware::test {
namespace {

Status Parse(const std::vector<uint8_t>& file, FirmwarePackage* out = nullptr) {
  FirmwarePackage p;
  const Status s = ParseFirmwarePackage(file, p);
  if (out) *out = std::move(p);
  return s;
}

Status ParseHeader(const std::string& header, FirmwarePackage* out = nullptr, size_t images = 64) {
  PackageBuilder b;
  b.header = header;
  b.images.assign(images, 0x11);
  return Parse(b.file(), out);
}

TEST(Package, ReadsAWholePackageFromItsFile) {
  PackageBuilder b;
  const auto fw = Pattern(5000), logic = Pattern(300, 9), sensor = Pattern(77, 3);
  b.line("MODEL:KovalinderAMono KovalinderAColor").line("HARDWARE:1.2 1.10").line("SPI:1").line("MPFSPI:01");
  b.firmware(fw, "2.0.1.7").fpga(logic).sensor(sensor);
  FirmwarePackage p;
  ASSERT_EQ(ReadFirmwarePackage(PackageBuilder::Write(b.file(), "kov-package-whole.bin").c_str(), p), kOk);
  EXPECT_EQ(p.models, (std::vector<std::string>{"KovalinderAMono", "KovalinderAColor"}));
  EXPECT_EQ(p.hwMin, (Version2{1, 2}));
  EXPECT_EQ(p.hwMax, (Version2{1, 10}));
  EXPECT_TRUE(p.spi);
  EXPECT_FALSE(p.mpfspi) << "a flag is set by exactly 1";
  auto bytes = [](std::span<const uint8_t> s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(bytes(p.image(p.firmware)), fw);
  EXPECT_EQ(bytes(p.image(p.fpga)), logic);
  EXPECT_EQ(bytes(p.image(p.sensor)), sensor);
  EXPECT_EQ(ReadFirmwarePackage("/nonexistent/kov-package.bin", p), kInvalidArg);
}

TEST(Package, RefusesAFileThatIsShortAlteredOrBuiltWithAnotherKey) {
  PackageBuilder b;
  b.line("MODEL:*").firmware({1, 2, 3});
  auto file = b.file();
  ASSERT_EQ(Parse(file), kOk);

  // 1040 bytes and less are refused; 1041 pass the size check.
  PackageBuilder tiny;
  tiny.header = "MODEL:*\nFIRMWARE:1.2.3 0 0\n";
  auto small = tiny.file();  // exactly 16 + 1024 bytes
  ASSERT_EQ(small.size(), 1040u);
  EXPECT_EQ(Parse(small), kInvalidArg);
  EXPECT_EQ(Parse(tiny.file(1)), kOk);

  auto truncated = file;
  truncated.pop_back();
  EXPECT_EQ(Parse(truncated), kInvalidArg);
  auto altered = file;
  altered[1030] ^= 1;
  EXPECT_EQ(Parse(altered), kInvalidArg);

  // A digest taken over the descrambled payload does not pass.
  EXPECT_EQ(Parse(PackageBuilder::Seal(b.payload())), kInvalidArg);

  PackageBuilder other = b;
  other.key.seed ^= 1;
  EXPECT_EQ(Parse(other.file()), kInvalidArg);

  // The key comes from the ini file.
  const PackageKey kept = CurrentPackageKey();
  boost::property_tree::ptree ini;
  ini.put("PackageKey", "0x1234");
  ApplyPackageSettings(ini);
  EXPECT_EQ(CurrentPackageKey().seed, 0x1234u);
  EXPECT_EQ(Parse(file), kInvalidArg);
  other.key.seed = 0x1234;
  EXPECT_EQ(Parse(other.file()), kOk);
  SetPackageKey(kept);
}

TEST(Package, HeaderLines) {
  // The images hold 64 bytes from offset 0.
  struct Case {
    const char* header;
    Status status;
  };
  const Case cases[] = {
      {"MODEL:A\nFIRMWARE:1.2.3 0 64\n", kOk},
      {"MODEL:A\nFIRMWARE:1.2.3.4 0 64\n", kOk},
      {"MODEL:A\nFIRMWARE:1.2 0 64\n", kInvalidArg},                 // a two-part version is malformed
      {"MODEL:A\nFIRMWARE 1.2.3 0 64\n", kOk},                       // a single space after the key
      {"MODEL:A\nFIRMWARE: 1.2.3 0 64\n", kInvalidArg},              // colon and space: an empty first value
      {"MODEL:A\r\nFIRMWARE:1.2.3 0 64\r\n", kInvalidArg},           // the carriage return spoils the length
      {"model:A\nFirmware:1.2.3 0 64\n", kOk},                       // keys in any case
      {"MODEL:A B C\n", kInvalidArg},                                // one counted line
      {"MODEL:A\nMODEL:B\nFPGA:1 0 4\nFIRMWARE:1.2.3 0 64\n", kOk},  // stops at the bad line, two counted
      {"MODEL:A\nFPGA:1 0 4\nFIRMWARE:1.2.3 0 64\n", kInvalidArg},   // one counted before the stop
      {"MODEL:A\nFIRMWARE:1.2.3 0 65\n", kInvalidArg},               // one byte past the payload
      {"MODEL:A\nFIRMWARE:1.2.3 1 63\n", kOk},                       // ends at the payload's end
      {"MODEL:A\nFIRMWARE:1.2.3 -1 4\n", kInvalidArg},
      {"MODEL:A\nFIRMWARE:1.2.3 4294967295 64\n", kInvalidArg},  // no overflow past the end
      {"MODEL:A\nSENSOR  64\n", kOk},                            // an empty offset reads as 0
      {"MODEL:A\nSENSOR:0 64 1\n", kInvalidArg},
      {"MODEL:A\nSPI\nFIRMWARE:1.2.3 0 64\n", kInvalidArg},  // a flag without a value stops the reading
      {"MODEL\nFIRMWARE:1.2.3 0 64\n", kInvalidArg},
      {"MODEL:A FIRMWARE:1.2.3 0 64", kInvalidArg},      // no line feed at all
      {"OTHER:x\nMODEL:A\n\nFIRMWARE:1.2.3 0 64", kOk},  // unknown and empty keys are ignored
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHeader(c.header), c.status) << c.header;

  FirmwarePackage p;
  ASSERT_EQ(ParseHeader("MODEL:A\nMODEL:B\nFPGA:1 0 4\nFIRMWARE:1.2.3 0 64\n", &p), kOk);
  EXPECT_FALSE(p.firmware.present()) << "nothing after the malformed line is read";
  ASSERT_EQ(ParseHeader("MODEL:A\nHARDWARE:x.3 2.7\nSENSOR:8 16\nSENSOR:4 20\n", &p), kOk);
  EXPECT_EQ(p.sensor.offset, 4u) << "a later line replaces an earlier one";
  EXPECT_EQ(p.hwMin, (Version2{0, 0})) << "numbers that do not read stay as they were";
  EXPECT_EQ(p.hwMax, (Version2{2, 7}));
}

TEST(Package, MatchesModelNamesAndTheHardwareRange) {
  FakeHandle h;
  FirmwarePackage p;
  struct ModelCase {
    std::vector<std::string> models;
    const char* device;
    Status status;
  };
  const ModelCase models[] = {
      {{"*"}, "Anything", kOk},
      {{"KovalinderAMono"}, "Kovalinder A Mono(USB2.0)", kOk},
      {{"KovalinderAMono"}, "KovalinderAMono(USB3.0)(USB2.0)", kOk},
      {{"kovalinderamono"}, "KovalinderAMono", kInvalidArg},
      {{"KovalinderEMono"}, "KovalinderEMono-GPS(USB2.0)", kInvalidArg},
      {{"KovalinderEMono", "KovalinderEMono-GPS"}, "KovalinderEMono-GPS(USB2.0)", kOk},
      {{"", ""}, "KovalinderAMono", kInvalidArg},
      {{}, "KovalinderAMono", kInvalidArg},
  };
  for (const auto& c : models) {
    p.models = c.models;
    h.modelName = c.device;
    EXPECT_EQ(MatchPackageModel(p, h), c.status) << c.device;
  }

  p.hwMin = {1, 2};
  p.hwMax = {1, 10};
  struct HwCase {
    const char* version;
    bool bootLoader;
    Status status;
  };
  const HwCase ranges[] = {
      {"1.5", false, kOk},         {"1.2", false, kOk},         {"1.10", false, kOk}, {"1.11", false, kInvalidArg},
      {"2.0", false, kInvalidArg}, {"1.1", false, kInvalidArg}, {"", false, kOk},     {"7", false, kInvalidArg},
      {"9.9", true, kOk}};
  for (const auto& c : ranges) {
    h.hwVersion = c.version;
    h.bootLoader = c.bootLoader;
    EXPECT_EQ(CheckHardwareRange(p, h), c.status) << c.version;
  }
  p.hwMin = p.hwMax = {};
  h.bootLoader = false;
  h.hwVersion = "9.9";
  EXPECT_EQ(CheckHardwareRange(p, h), kOk) << "no range, no check";
}

}  // namespace
}  // namespace kov::firmware::test

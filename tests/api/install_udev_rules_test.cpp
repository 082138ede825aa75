// The udev rules that are installed with the library: one rule for every vendor and
// product id of the model table, on the node that the library opens, granted to the
// seat's user and never to everyone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <tuple>

#include "api/model_table.h"
#include "transport/cusb.h"

namespace {

using Rule = std::tuple<std::string, uint16_t, uint16_t>;  // subsystem, vendor, product

constexpr uint16_t kVendor = 0x0547;

std::filesystem::path RulesFile() {
  return std::filesystem::path(KOVALINDER_SOURCE_DIR) / "packaging" / "70-kovalinder.rules";
}

TEST(UdevRules, CoverEveryIdOfTheModelTableAndNothingElse) {
  std::set<Rule> expected;
  for (const kov::ModelRow& row : kov::ModelTable::Instance().rows()) {
    for (const uint16_t pid : row.model.productIds) {
      if (pid == 0) continue;
      const uint16_t vid = pid == kov::transport::kBootLoaderPid ? kov::transport::kBootLoaderVid : kVendor;
      expected.emplace(row.model.hidDevice ? "hidraw" : "usb", vid, pid);
    }
  }
  ASSERT_FALSE(expected.empty());

  std::ifstream file(RulesFile());
  ASSERT_TRUE(file) << RulesFile();
  const std::regex rule(R"re(^SUBSYSTEM=="(\w+)", ATTRS?\{idVendor\}=="([0-9a-f]{4})", )re"
                        R"re(ATTRS?\{idProduct\}=="([0-9a-f]{4})", (.*)$)re");
  const std::regex privateMode(R"re(MODE="0?[0-7]{2}0")re");
  std::set<Rule> found;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, rule)) << line;
    const std::string actions = m[4];
    EXPECT_NE(actions.find(R"(TAG+="uaccess")"), std::string::npos) << line;
    if (actions.find("MODE=") != std::string::npos) {
      EXPECT_TRUE(std::regex_search(actions, privateMode)) << line;
    }
    // The hidraw node's ids are its parent USB device's attributes.
    EXPECT_EQ(m[1] == "hidraw", line.find("ATTRS{") != std::string::npos) << line;
    EXPECT_TRUE(found
                    .emplace(m[1], static_cast<uint16_t>(std::stoul(m[2], nullptr, 16)),
                             static_cast<uint16_t>(std::stoul(m[3], nullptr, 16)))
                    .second)
        << "twice: " << line;
  }
  EXPECT_EQ(found, expected);
}

}  // namespace

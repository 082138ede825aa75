// A firmware update in short: an update-mode device takes a package by erase, write
// and read-back. Each request of it fails, or finds the device pulled out, in turn;
// an update that answers success has put the image in the flash, and a fresh update
// works afterwards.
#include <gtest/gtest.h>
#include <kovsim/accessories.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/exports_fixture.h"
#include "firmware/package_builder.h"
#include "kovalinder.h"
#include "sweep/sweep.h"

namespace {

using kov::firmware::test::PackageBuilder;
using kov::firmware::test::Pattern;

using kov::testing::IdOfProduct;

class FirmwareSweep : public ::testing::Test {
 protected:
  void TearDown() override { kovsim::UnplugAll(); }

  void plug() {
    kovsim::UnplugAll();
    device_ = std::dynamic_pointer_cast<kovsim::SimUpdater>(kovsim::MakeDevice(0x0547, kovsim::SimUpdater::kProduct));
    ASSERT_TRUE(device_);
    ASSERT_TRUE(kovsim::Plug(device_, kovsim::Port{.bus = 1, .path = {1}}));
  }

  bool flashHoldsImage() const {
    const auto flash = device_->updateFlash();
    return std::equal(image_.begin(), image_.end(), flash.memory.begin());
  }

  // The update's answer; the device's id is looked up before the requests are counted.
  KovalinderStatus update(const std::string& id) const {
    return Kovalinder_Update(id.c_str(), package_.c_str(), nullptr, nullptr);
  }

  const std::vector<uint8_t> image_ = Pattern(9000);
  std::shared_ptr<kovsim::SimUpdater> device_;
  std::string package_;
};

TEST_F(FirmwareSweep, EveryFailedOrUnpluggedRequestIsAnsweredAndNeverReportedAsSuccess) {
  PackageBuilder b;
  b.line("MODEL:FwUpdater").firmware(image_);
  const auto file = PackageBuilder::Write(b.file(), "kov-sweep-update.bin");
  package_ = file.path();
  std::string id;
  KovalinderStatus status = 0;

  kov::sweep::Sweep({
      .prepare =
          [&] {
            plug();
            id = IdOfProduct(kovsim::SimUpdater::kProduct);
          },
      .run = [&] { status = update(id); },
      .verify =
          [&](const std::string& where) {
            if (status == 0) {
              EXPECT_TRUE(flashHoldsImage()) << "success without the image after " << where;
            }
            plug();
            id = IdOfProduct(kovsim::SimUpdater::kProduct);
            EXPECT_EQ(update(id), 0) << "no fresh update after " << where;
            EXPECT_TRUE(flashHoldsImage());
          },
  });
}

}  // namespace

// A getter that reads the pipeline object on one thread while another thread's
// restarts replace it: each reader holds the object it found, and the slot is never
// read while being written.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device/handle_fixture.h"

namespace kov::device::testing {
namespace {

using kov::testing::MakeColorModel;

TEST(HandleRestartReaders, GettersDuringRestartsThatReplaceThePipelineObjectAreSafe) {
  Model model = MakeColorModel();
  auto* handle = static_cast<ImplUsb<TestUnit>*>(NewUsb<TestUnit>("tp-1-1", new Implcfg(model, "fake"), model));
  ICam& cam = *handle;
  pipeline::PlBase& pl = *handle;
  pl.PLNew(nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      unsigned exposure = 0;
      if (cam.get_ExpoTime(&exposure) == kOk && exposure != 0) ++reads;
    }
  });
  // A new pipeline object replaces the old one, as in a restart.
  for (int i = 0; i < 5000 && (i < 50 || reads.load() < 50); ++i) pl.PLNew(nullptr);
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0) << "the getter found a pipeline object between the restarts";
  handle->close();
}

}  // namespace
}  // namespace kov::device::testing

// Fuzzes presets as a file brings them: up to three records from the input are put
// in a preset file of the camera's own list (its name, magic and CRC made right, the
// records named "r0" to "r2"), imported and one applied by name on a streaming handle
// over a simulated camera, whose frames then pass through the pipeline with whatever
// the record holds. Input: the record to apply, then the records' bytes.
#include <kovsim/sim.h>
#include <kovsim/tavod.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kovalinder.h"
#include "store/preset_blob.h"

using namespace kov;

namespace {

constexpr uint16_t kProduct = 0x1473;

struct Frames {
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t images = 0;
  static void Callback(unsigned e, void* context) {
    if (e != KOVALINDER_EVENT_IMAGE) return;
    auto* self = static_cast<Frames*>(context);
    {
      std::lock_guard lock(self->mutex);
      ++self->images;
    }
    self->cv.notify_all();
  }
};

std::shared_ptr<kovsim::SimTavoD> gCamera;
KovalinderHandle gHandle = nullptr;
Frames gFrames;
std::vector<uint8_t> gHeader;  // magic and list name of the camera's own preset file
std::vector<uint8_t> gImage;

std::vector<uint8_t> ReadFile(const char* path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path, "rb")) {
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kovsim::UnplugAll();
  gCamera = std::dynamic_pointer_cast<kovsim::SimTavoD>(kovsim::MakeDevice(0x0547, kProduct));
  if (!gCamera) fuzz::Broken();
  gCamera->setNoise(false);
  if (!kovsim::Plug(gCamera, kovsim::Port{.bus = 1, .path = {1}})) fuzz::Broken();
  gHandle = Kovalinder_Open("usb-0547-1473-1-1;fake");
  if (!gHandle) fuzz::Broken();
  // The camera's own (empty) list, for its magic and name.
  const std::string path = (fuzz::ScratchFolder() / "own.preset").string();
  if (Kovalinder_put_Str(gHandle, "PresetExport", path.c_str()) != 0) fuzz::Broken();
  gHeader = ReadFile(path.c_str());
  if (gHeader.size() < store::kPresetBlobMinBytes) fuzz::Broken();
  gHeader.resize(store::kPresetBlobHeaderBytes);
  (void)Kovalinder_put_AutoExpoEnable(gHandle, 0);
  (void)Kovalinder_put_ExpoTime(gHandle, 1000);
  (void)Kovalinder_put_Roi(gHandle, 96, 60, 432, 300);
  if (Kovalinder_StartPullModeWithCallback(gHandle, &Frames::Callback, &gFrames) != 0) fuzz::Broken();
  gImage.resize(size_t{5280} * 3956 * 8);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gCamera->clearRequests();  // the simulator's record of requests would grow without end
  fuzz::Input in(data, size);
  const uint8_t pick = in.u8();
  const auto body = in.rest();
  const size_t count =
      std::clamp<size_t>((body.size() + store::kPresetRecordBytes - 1) / store::kPresetRecordBytes, 1, 3);
  std::vector<uint8_t> blob(gHeader);
  for (size_t i = 0; i < count; ++i) {
    std::array<uint8_t, store::kPresetRecordBytes> record{};
    const size_t at = i * store::kPresetRecordBytes;
    if (at < body.size()) std::memcpy(record.data(), body.data() + at, std::min(record.size(), body.size() - at));
    const char name[3] = {'r', static_cast<char>('0' + i), 0};
    std::memcpy(record.data(), name, sizeof name);
    blob.insert(blob.end(), record.begin(), record.end());
  }
  const uint32_t crc = store::Crc32(blob);
  for (int k = 0; k < 4; ++k) blob.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  const std::string path = (fuzz::ScratchFolder() / "input.preset").string();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(blob.data(), 1, blob.size(), f);
    std::fclose(f);
  }
  if (Kovalinder_put_Str(gHandle, "PresetImport", path.c_str()) != 0) fuzz::Broken();
  const char name[3] = {'r', static_cast<char>('0' + pick % count), 0};
  (void)Kovalinder_put_Str(gHandle, "PresetLoad", name);

  // A frame or two through the pipeline with the record's parameters, when frames come.
  std::unique_lock lock(gFrames.mutex);
  const uint64_t wanted = gFrames.images + 1;
  gFrames.cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return gFrames.images >= wanted; });
  lock.unlock();
  KovalinderFrameInfoV4 info{};
  for (int bits : {0, 24, 48})
    if (Kovalinder_PullImageV4(gHandle, gImage.data(), 0, bits, 0, &info) != 0) break;
  return 0;
}

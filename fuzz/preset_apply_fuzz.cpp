// Fuzzes presets as a file brings them: up to three records from the input are put
// in a preset file of the camera's own list (its name, magic and CRC made right, the
// records named "r0" to "r2"), imported and one applied by name on a streaming handle
// over a simulated camera, whose frames then pass through the pipeline with whatever
// the record holds. Input: the record to apply, then the records' bytes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_support_sim.h"
#include "kovalinder.h"
#include "store/preset_blob.h"

using namespace kov;

namespace {

// The camera's whole frame at 64 bits a pixel, the most a pull may write.
constexpr size_t kLargestImageBytes = size_t{5280} * 3956 * 8;

std::shared_ptr<kovsim::SimTavoD> gCamera;
KovalinderHandle gHandle = nullptr;
fuzz::EventCount<KOVALINDER_EVENT_IMAGE> gFrames;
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
  gCamera = fuzz::PlugSimCamera();
  gHandle = fuzz::OpenSimCamera();
  // The camera's own (empty) list, for its magic and name.
  const std::string path = (fuzz::ScratchFolder() / "own.preset").string();
  if (Kovalinder_put_Str(gHandle, "PresetExport", path.c_str()) != 0) fuzz::Broken();
  gHeader = ReadFile(path.c_str());
  if (gHeader.size() < store::kPresetBlobMinBytes) fuzz::Broken();
  gHeader.resize(store::kPresetBlobHeaderBytes);
  (void)Kovalinder_put_AutoExpoEnable(gHandle, 0);
  (void)Kovalinder_put_ExpoTime(gHandle, 1000);
  (void)Kovalinder_put_Roi(gHandle, 96, 60, 432, 300);
  if (Kovalinder_StartPullModeWithCallback(gHandle, &decltype(gFrames)::Callback, &gFrames) != 0) fuzz::Broken();
  gImage.resize(kLargestImageBytes);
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
  gFrames.waitPast(gFrames.count(), std::chrono::milliseconds(300));
  KovalinderFrameInfoV4 info{};
  for (int bits : {0, 24, 48})
    if (Kovalinder_PullImageV4(gHandle, gImage.data(), 0, bits, 0, &info) != 0) break;
  return 0;
}

// Fuzzes the firmware package reader. Unless the first byte is 0xFF, the rest of the
// input is taken as the plain payload (header text, images) and is scrambled with the
// current key and sealed with its digest, as a real package is, so that inputs reach
// the header lines and image ranges behind both; with 0xFF it is the file as stored.
// A package that reads must hold every image inside its payload; one that fails must
// leave the caller's package as it was.
#include <md5.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "firmware/package.h"
#include "fuzz/fuzz_support.h"

using namespace kov;
using namespace kov::firmware;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> file;
  if (data[0] == 0xFF) {
    file.assign(data + 1, data + size);
  } else {
    std::vector<uint8_t> payload(data + 1, data + size);
    // Short headers are common in the corpus: pad so that images may follow at 1024.
    if (data[0] & 1) payload.resize(std::max<size_t>(payload.size(), kImageBase + 64), 0);
    ScramblePayload(payload, CurrentPackageKey());
    file.resize(kDigestBytes);
    MD5_CTX md5;
    MD5Init(&md5);
    MD5Update(&md5, payload.data(), payload.size());
    MD5Final(file.data(), &md5);
    file.insert(file.end(), payload.begin(), payload.end());
  }

  FirmwarePackage package;
  package.models = {"kept"};
  const Status status = ParseFirmwarePackage(file, package);
  if (status != kOk) {
    if (status != kInvalidArg || package.models != std::vector<std::string>{"kept"} || !package.payload.empty())
      fuzz::Broken();
    return 0;
  }
  if (package.payload.size() != file.size() - kDigestBytes) fuzz::Broken();
  for (const ImageEntry* e : {&package.firmware, &package.fpga, &package.sensor}) {
    if (!e->present()) continue;
    if (uint64_t{kImageBase} + e->offset + e->length > package.payload.size()) fuzz::Broken();
    const auto image = package.image(*e);
    volatile uint8_t sum = 0;
    for (const uint8_t b : image) sum = static_cast<uint8_t>(sum + b);
  }
  return 0;
}

// Builds firmware package files for the tests: a header text and images, laid out,
// scrambled with the library's key and sealed with the digest. The pieces are
// public so that a test can spoil one of them.
#pragma once

#include <unistd.h>

#include <md5.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "firmware/package.h"

namespace kov::firmware::test {

// A file that lives as long as its owner: written at construction, removed at the end.
class TempFile {
 public:
  TempFile(std::string path, const std::vector<uint8_t>& bytes) : path_(std::move(path)) {
    if (FILE* f = std::fopen(path_.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  ~TempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
};

class PackageBuilder {
 public:
  std::string header;           // the header text, as written
  std::vector<uint8_t> images;  // the bytes at payload offset 1024
  PackageKey key = CurrentPackageKey();

  // Appends an image and returns its offset from the image base.
  uint32_t add(const std::vector<uint8_t>& image) {
    const auto offset = static_cast<uint32_t>(images.size());
    images.insert(images.end(), image.begin(), image.end());
    return offset;
  }
  PackageBuilder& line(const std::string& text) {
    header += text + "\n";
    return *this;
  }
  PackageBuilder& firmware(const std::vector<uint8_t>& image, const std::string& version = "1.2.3") {
    const uint32_t at = add(image);
    return line("FIRMWARE:" + version + " " + std::to_string(at) + " " + std::to_string(image.size()));
  }
  PackageBuilder& fpga(const std::vector<uint8_t>& image) {
    const uint32_t at = add(image);
    return line("FPGA:1.0 " + std::to_string(at) + " " + std::to_string(image.size()));
  }
  PackageBuilder& sensor(const std::vector<uint8_t>& image) {
    const uint32_t at = add(image);
    return line("SENSOR:" + std::to_string(at) + " " + std::to_string(image.size()));
  }

  // The payload before scrambling: header, zero fill to 1024, images.
  std::vector<uint8_t> payload() const {
    std::vector<uint8_t> p(header.begin(), header.end());
    p.resize(std::max<size_t>(p.size() + 1, kImageBase), 0);
    p.insert(p.end(), images.begin(), images.end());
    return p;
  }
  // The whole file; `extra` bytes of payload are appended before sealing.
  std::vector<uint8_t> file(size_t extra = 0) const {
    std::vector<uint8_t> p = payload();
    p.resize(p.size() + extra, 0);
    ScramblePayload(p, key);
    return Seal(p);
  }
  static std::vector<uint8_t> Seal(const std::vector<uint8_t>& stored) {
    std::vector<uint8_t> f(kDigestBytes);
    MD5_CTX md5;
    MD5Init(&md5);
    MD5Update(&md5, stored.data(), stored.size());
    MD5Final(f.data(), &md5);
    f.insert(f.end(), stored.begin(), stored.end());
    return f;
  }
  // Writes a package file that is removed when the returned owner goes. The file is
  // named for this process too: the test runner runs tests side by side.
  static TempFile Write(const std::vector<uint8_t>& bytes, const std::string& name) {
    return TempFile((std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name)).string(),
                    bytes);
  }
};

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

}  // namespace kov::firmware::test

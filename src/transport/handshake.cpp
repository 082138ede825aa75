#include "transport/handshake.h"

#include <boost/property_tree/ptree.hpp>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace kov::transport {
namespace {

std::mutex gKeysMutex;
HandshakeKeys gKeys;

// A 64-bit finaliser: every input bit reaches every output bit.
uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

// A whole number no larger than `max`, in decimal or with "0x" in hexadecimal.
std::optional<uint64_t> ReadKey(const boost::property_tree::ptree& ini, const char* name, uint64_t max) {
  const auto text = ini.get_optional<std::string>(name);
  if (!text || text->empty() || (*text)[0] == '-') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text->c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > max) return std::nullopt;
  return value;
}

}  // namespace

void ApplyHandshakeSettings(const boost::property_tree::ptree& ini) {
  HandshakeKeys keys = CurrentKeys();
  constexpr uint64_t k16 = std::numeric_limits<uint16_t>::max();
  constexpr uint64_t k64 = std::numeric_limits<uint64_t>::max();
  if (const auto v = ReadKey(ini, "HandshakeA", k16)) keys.scrambleA = static_cast<uint16_t>(*v);
  if (const auto v = ReadKey(ini, "HandshakeB", k16)) keys.scrambleB = static_cast<uint16_t>(*v);
  if (const auto v = ReadKey(ini, "HandshakeAck", k16)) keys.ackMask = static_cast<uint16_t>(*v);
  if (const auto v = ReadKey(ini, "ChallengeKey0", k64)) keys.challenge0 = *v;
  if (const auto v = ReadKey(ini, "ChallengeKey1", k64)) keys.challenge1 = *v;
  SetKeys(keys);
}

HandshakeKeys CurrentKeys() noexcept {
  std::lock_guard lock(gKeysMutex);
  return gKeys;
}

void SetKeys(const HandshakeKeys& keys) noexcept {
  std::lock_guard lock(gKeysMutex);
  gKeys = keys;
}

uint16_t RegisterKey(uint16_t seed, const HandshakeKeys& keys) noexcept {
  auto x = static_cast<uint16_t>(seed ^ keys.scrambleA);
  x = static_cast<uint16_t>(x << 4 | x >> 12);
  x = static_cast<uint16_t>(x ^ keys.scrambleB);
  return static_cast<uint16_t>(x << 8 | x >> 8);
}

uint16_t SelfCheckAck(uint16_t seed, const HandshakeKeys& keys) noexcept {
  return static_cast<uint16_t>(RegisterKey(seed, keys) ^ keys.ackMask);
}

std::array<uint8_t, 16> ChallengeAnswer(uint32_t challenge, const HandshakeKeys& keys) noexcept {
  const uint64_t a = Mix(challenge ^ keys.challenge0);
  const uint64_t b = Mix(a ^ keys.challenge1 ^ (uint64_t{challenge} << 32));
  std::array<uint8_t, 16> out{};
  for (unsigned i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(a >> (8 * i));
    out[8 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
  return out;
}

}  // namespace kov::transport

// The handshake as the family's firmware does it, with the same stand-in constants
// as the library's defaults. The simulator keeps its own copy on purpose: it
// includes nothing of the library, so a slip on either side shows in the tests.
#include <array>

#include "kovsim/camera.h"

namespace kovsim {
namespace {

constexpr uint16_t kScrambleA = 0x5A3C;
constexpr uint16_t kScrambleB = 0xC3A5;
constexpr uint64_t kChallengeKey0 = 0x6B6F76616C696E64ULL;
constexpr uint64_t kChallengeKey1 = 0x65722D73696D2D31ULL;
constexpr uint16_t kAckMask = 0xA55A;

uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

uint16_t HandshakeKey(uint16_t seed) {
  uint16_t x = static_cast<uint16_t>(seed ^ kScrambleA);
  x = static_cast<uint16_t>(x << 4 | x >> 12);
  x = static_cast<uint16_t>(x ^ kScrambleB);
  return static_cast<uint16_t>(x << 8 | x >> 8);
}

uint16_t SelfCheckAck(uint16_t seed) { return static_cast<uint16_t>(HandshakeKey(seed) ^ kAckMask); }

std::vector<uint8_t> ChallengeAnswer(uint32_t challenge) {
  const uint64_t a = Mix(challenge ^ kChallengeKey0);
  const uint64_t b = Mix(a ^ kChallengeKey1 ^ (uint64_t{challenge} << 32));
  std::vector<uint8_t> out(16);
  for (size_t i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(a >> (8 * i));
    out[8 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
  return out;
}

}  // namespace kovsim

// The handshake between host and camera: the register scrambler, the self check
// that hands the device its seed and the challenge that proves a device is one of
// the family's own. The constants here are stand-ins for the firmware's: the ini
// file can replace them (they are settings, never logged), and a production camera
// opens only once the real ones are supplied.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <array>
#include <cstdint>

namespace kov::transport {

struct HandshakeKeys {
  uint16_t scrambleA = 0x5A3C;
  uint16_t scrambleB = 0xC3A5;
  uint16_t ackMask = 0xA55A;
  uint64_t challenge0 = 0x6B6F76616C696E64ULL;
  uint64_t challenge1 = 0x65722D73696D2D31ULL;
};

// Vendor requests of the two checks: the seed goes out in the value of an IN
// request with a 2-byte acknowledgement; the 32-bit challenge in value (low half)
// and index (high half) of an IN request answered with 16 bytes.
inline constexpr uint8_t kSelfCheckRequest = 0x70;
inline constexpr uint8_t kChallengeRequest = 0x71;
inline constexpr uint16_t kChallengeAnswerBytes = 16;

// The keys in force; the defaults until the settings replace them.
HandshakeKeys CurrentKeys() noexcept;
void SetKeys(const HandshakeKeys& keys) noexcept;

// Replaces the keys that the ini file gives ("HandshakeA", "HandshakeB",
// "HandshakeAck", "ChallengeKey0", "ChallengeKey1"; decimal or 0x-hexadecimal) and
// keeps the others. A malformed value is ignored. Keys are never logged.
void ApplyHandshakeSettings(const boost::property_tree::ptree& ini);

// key = byte-swap16(rotate-left16(seed XOR A, 4) XOR B).
uint16_t RegisterKey(uint16_t seed, const HandshakeKeys& keys) noexcept;
// What the device answers to the self check once it holds the seed.
uint16_t SelfCheckAck(uint16_t seed, const HandshakeKeys& keys) noexcept;
// The 16 bytes that a device of the family answers to a challenge.
std::array<uint8_t, 16> ChallengeAnswer(uint32_t challenge, const HandshakeKeys& keys) noexcept;

}  // namespace kov::transport

// EEPROM, defect block, flash window and the user-name record, over the camera and
// through the by-id readers.
#include <cstring>

#include "sim_fixture.h"

namespace kov::transport::testing {
namespace {

using Memory = SimCameraTest;

// The record is an 8-byte tag and a 64-byte name field, 72 bytes in all. The copy stops at 64
// bytes, and the zero fill terminates shorter names; a name of exactly 64 bytes has no terminator,
// which the termination test below relies on.
std::vector<uint8_t> NameRecordBytes(const std::string& name) {
  std::vector<uint8_t> record(72, 0);
  std::memcpy(record.data(), "$NAMEV1$", 8);
  std::memcpy(record.data() + 8, name.data(), std::min<size_t>(name.size(), 64));
  return record;
}

// A defect block whose first word, its size, is also the header length at which the
// serial number stands.
std::vector<uint8_t> DefectBlock(const std::string& serial, char version = '2') {
  // The size word is little-endian, so 16 in byte 0 is enough. The block is 64 bytes long, which
  // leaves the serial at most 48 characters after the header.
  const uint8_t h = 16;
  std::vector<uint8_t> block(h + 48, 0);
  block[0] = h;
  block[4] = static_cast<uint8_t>(version);
  std::memcpy(block.data() + h, serial.data(), serial.size());
  return block;
}

// 10000 bytes split into 4096, 4096 and 1808, each piece addressed where the one before it ended.
// The answer is the total byte count, not a status.
TEST_F(Memory, EepromTransfersGoInPiecesOf4096) {
  Open();
  camera->clearRequests();
  std::vector<uint8_t> buffer(10000);
  ASSERT_EQ(usb->bRdEEPROM(0, buffer.data(), 10000), 10000);
  const auto pieces = RequestsOf(0xEF);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].value, 0);
  EXPECT_EQ(pieces[1].value, 4096);
  EXPECT_EQ(pieces[2].value, 8192);
  EXPECT_EQ(pieces[2].data.size(), 1808u);
}

// 0xFFF0 plus 32 ends at 0x10010, past the 0x10000 bytes a 16-bit address can reach. The range is
// checked before the first request, so no part of the write is sent.
TEST_F(Memory, AWritePastTheSixteenBitSpaceIsRefusedWithNothingSent) {
  Open();
  camera->clearRequests();
  const std::vector<uint8_t> bytes(32, 0xAB);
  EXPECT_EQ(usb->bWrEEPROM(0xFFF0, bytes.data(), 32), kInvalidArg);
  EXPECT_EQ(usb->bRdEEPROM(0x10000, std::vector<uint8_t>(1).data(), 1), kInvalidArg);
  EXPECT_TRUE(camera->requests().empty());
}

// With 2048 bytes reserved, 2048 - 192 = 1856 are open to the caller. Address 0 is shifted to the
// reserved address 0x1000 and read with request 0x20 instead of 0xEF. The buffer holds 1857 bytes
// so that only the length can cause the refusal.
TEST_F(Memory, AReservedAreaKeepsItsLast192BytesBack) {
  Open();
  usb->reservedLength = 2048;
  usb->reservedAddress = 0x1000;
  std::vector<uint8_t> buffer(1857);
  EXPECT_EQ(usb->bRdEEPROM(0, buffer.data(), 1856), 1856);
  EXPECT_EQ(RequestsOf(0x20).back().value, 0x1000);
  EXPECT_EQ(usb->bRdEEPROM(0, buffer.data(), 1857), kInvalidArg);
}

// 63 characters and their terminator fill the 64-byte field, so 64 characters are refused. The
// buffer is filled with 'x' before each read, which means the terminator has to come from the read
// itself.
TEST_F(Memory, TheNameRecordIsWrittenVerifiedAndReadBack) {
  Open();
  const std::string longest(63, 'n');
  ASSERT_EQ(usb->NameRecord(longest.c_str()), kOk);
  char name[64];
  std::memset(name, 'x', sizeof name);
  ASSERT_EQ(usb->ReadNameRecord(name), kOk);
  EXPECT_EQ(std::string(name), longest);
  EXPECT_EQ(usb->NameRecord(std::string(64, 'n').c_str()), kInvalidArg);
  ASSERT_EQ(usb->NameRecord(""), kOk);
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(usb->ReadNameRecord(name), kFalse) << "an empty name";
  EXPECT_EQ(name[0], '\0') << "an empty name is still a terminated text";
}

// This record has no zero byte in its name field. The reader has to give up the last character to
// fit a terminator into the caller's 64 bytes.
TEST_F(Memory, ADeviceRecordOfSixtyFourNameBytesIsReadTerminated) {
  camera->setEeprom(0, NameRecordBytes(std::string(64, 'z')));
  Open();
  char name[64];
  ASSERT_EQ(usb->ReadNameRecord(name), kOk);
  EXPECT_EQ(std::strlen(name), 63u);
}

TEST_F(Memory, NameRecordFailures) {
  Open();
  char name[64] = {};
  camera->setEeprom(0, std::vector<uint8_t>(72, 0));
  EXPECT_EQ(usb->ReadNameRecord(name), kBadData) << "no tag";
  camera->shortenRequest(0xEF, 40);
  EXPECT_EQ(usb->ReadNameRecord(name), kNotImplemented) << "a short read";
  // NameRecord reads the record back with 0xEF after writing it, so a failing read makes the whole
  // call fail although the write was sent.
  camera->failRequest(0xEF, LIBUSB_ERROR_IO, 2);
  EXPECT_EQ(usb->NameRecord("x"), kDeviceFailure) << "the verification read fails";
}

// The size is the little-endian word in the first four bytes, and the read goes past it by 48
// bytes, or by 32 when an area is reserved: 100 gives 148 or 132. 0x3FFFF0 + 48 would be 0x400020,
// so the result is held at 0x400000. 0x50FFF0 is itself above the limit and gives 0.
TEST_F(Memory, TheDefectBlockIsReadToItsAnnouncedSizeWithinFourMiB) {
  Open();
  std::vector<uint8_t> block(200, 0x5A);
  block[0] = 100;  // announces 100 bytes
  block[1] = block[2] = block[3] = 0;
  camera->setDefectBlock(block);
  std::vector<uint8_t> read;
  EXPECT_EQ(usb->bReadDefect(read), 148u);
  usb->reservedLength = 2048;
  EXPECT_EQ(usb->bReadDefect(read), 132u);
  block[0] = 0xF0;
  block[1] = 0xFF;
  block[2] = 0x3F;  // 0x3FFFF0: forty-eight more would pass 4 MiB
  camera->setDefectBlock(block);
  usb->reservedLength = 0;
  EXPECT_EQ(usb->bReadDefect(read), 0x400000u);
  block[2] = 0x50;  // above 4 MiB: no block
  camera->setDefectBlock(block);
  EXPECT_EQ(usb->bReadDefect(read), 0u);
}

// The first argument selects the operation. Codes 0, 1, 2 and 84 answer a number directly, so a
// caller has to tell those results from statuses by the code it passed.
TEST_F(Memory, TheFlashWindowOfTheBaseClassIsEmpty) {
  Open();
  uint8_t page[1024] = {};
  EXPECT_EQ(usb->bRwcFlash(0, 0, 0, nullptr), 0);
  EXPECT_EQ(usb->bRwcFlash(1, 0, 0, nullptr), 0x10000);
  EXPECT_EQ(usb->bRwcFlash(2, 0, 0, nullptr), 1024);
  EXPECT_EQ(usb->bRwcFlash(84, 0, 0, nullptr), 3000);
  EXPECT_EQ(usb->bRwcFlash(5, 0, 1000, page), kInvalidArg);
  EXPECT_EQ(usb->bRwcFlash(6, 0x8000, 0x10000, nullptr), kInvalidArg);
  EXPECT_EQ(usb->bRwcFlash(4, 0, 1024, page), kInvalidArg) << "outside a flash of size 0";
  EXPECT_EQ(usb->bRwcFlash(7, 0, 0, nullptr), kInvalidArg);
  // Code 3 answers from register 0x2E00: a 1 there is reported as kPending.
  camera->setRegister(0x2E00, 1);
  EXPECT_EQ(usb->bRwcFlash(3, 0, 0, nullptr), kPending);
}

// A device class with flash: one page per block.
class FlashUsb : public CUsb {
 public:
  using CUsb::CUsb;
  // 0x20000 bytes are 128 pages of 1024, or two erase areas of 0x10000.
  uint32_t GetFlashSize(uint8_t) override { return 0x20000; }
  int32_t GetFlashBlock(uint8_t, uint32_t address) override { return static_cast<int32_t>(address / 1024); }
};

// The page is written at 0x800 and lies inside the first 0x10000 bytes, so erasing from 0 turns it
// to 0xFF. Address 0x20000 equals the flash size and is the first one refused.
TEST_F(Memory, AClassWithFlashProgramsAndErasesPages) {
  // Open() would build a plain CUsb, whose flash size is 0, so this test opens a transport of its
  // own.
  auto flash = std::make_unique<FlashUsb>(nullptr, 1, &model, 100, id.c_str());
  ASSERT_EQ(flash->bOpenUSB(true), kOk);
  std::vector<uint8_t> page(1024);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(flash->bRwcFlash(5, 0x800, 1024, page.data()), kOk);
  std::vector<uint8_t> stored = camera->flash();
  EXPECT_TRUE(std::equal(page.begin(), page.end(), stored.begin() + 0x800));
  ASSERT_EQ(flash->bRwcFlash(6, 0, 0x10000, nullptr), kOk);
  stored = camera->flash();
  EXPECT_EQ(stored[0x800], 0xFF);
  EXPECT_EQ(flash->bRwcFlash(5, 0x20000, 1024, page.data()), kInvalidArg) << "past the end";
}

// The fixture's own transport is never opened here. The write and the read each open the device
// and close it again, which accounts for the two 0x88 requests.
TEST_F(Memory, ByIdTheNameIsWrittenAndReadWithoutAHandle) {
  ASSERT_EQ(WriteDeviceName(id.c_str(), "Guide scope"), kOk);
  char name[64];
  ASSERT_EQ(ReadDeviceName(id.c_str(), name), kOk);
  EXPECT_STREQ(name, "Guide scope");
  EXPECT_FALSE(camera->streamOpen()) << "the close request went out";
  EXPECT_EQ(RequestsOf(0x88).size(), 2u);
}

// The write gives up at the device check before any 0xEE request. The read also answers kBadData,
// but because of the empty EEPROM.
TEST_F(Memory, ByIdAFailedCheckWritesNoName) {
  camera->setForeign(true);
  EXPECT_EQ(WriteDeviceName(id.c_str(), "x"), kBadData);
  EXPECT_TRUE(RequestsOf(0xEE).empty());
  char name[64];
  EXPECT_EQ(ReadDeviceName(id.c_str(), name), kBadData) << "no tag: the EEPROM was never written";
}

// A well-formed id with nothing at its port or with vendor 0 is kInvalidArg; an id without a known
// prefix is kFail.
TEST_F(Memory, ByIdUnknownOrAbsentDevicesOpenNothing) {
  char name[64];
  EXPECT_EQ(ReadDeviceName("usb-0547-12cf-1-2", name), kInvalidArg);
  EXPECT_EQ(ReadDeviceName("xyz", name), kFail);
  EXPECT_EQ(ReadDeviceName("usb-0000-12cf-1-1", name), kInvalidArg);
  EXPECT_TRUE(camera->requests().empty());
}

// The serial has 31 characters, which with the terminator exactly fill the 32-byte buffer. A
// version byte of '1' or a lower-case first letter makes the reader refuse the block.
TEST_F(Memory, ByIdTheSerialNumberComesFromTheDefectBlock) {
  const std::string serial = "AB2406151200001234567890ABCDEFG";
  camera->setDefectBlock(DefectBlock(serial));
  char out[32];
  std::memset(out, 'x', sizeof out);
  ASSERT_EQ(ReadDeviceSerial(id.c_str(), out), kOk);
  EXPECT_EQ(std::string(out), serial);
  camera->setDefectBlock(DefectBlock(serial, '1'));
  EXPECT_EQ(ReadDeviceSerial(id.c_str(), out), kFail);
  camera->setDefectBlock(DefectBlock("ab2406151200001234567890ABCDEFG"));
  EXPECT_EQ(ReadDeviceSerial(id.c_str(), out), kFail);
}

}  // namespace
}  // namespace kov::transport::testing

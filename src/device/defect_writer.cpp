// The stored defect table: a 9-byte header (total length, version "2", payload
// length), the bzip2 stream of the payload, and on the defect-block route a 32-byte
// serial-number record, and the 16-byte reserved-area record behind it when the
// camera has a reserved area.
#include "device/defect_writer.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "base/clock.h"
#include "base/log.h"
#include "pipeline/pl_intake.h"

namespace kov::device {
namespace {

constexpr uint32_t kDefaultCapacity = 8192;
constexpr uint32_t kMaxCapacity = 0x400000;
constexpr uint32_t kCompressSlack = 4096;
constexpr uint32_t kHeader = 9;
constexpr uint32_t kSerialRecord = 32;
constexpr uint32_t kReservedRecord = 16;  // "EEPROM", length, address, two zero bytes
constexpr uint32_t kTrailer = kSerialRecord + kReservedRecord;
constexpr uint32_t kCell = 255;  // not 256: the reader multiplies by 255
constexpr uint8_t kVersion = '2';
constexpr uint8_t kFlashBank = 1;
constexpr uint32_t kEraseBusyPolls = 200;
constexpr uint32_t kWriteBusyPolls = 100;
constexpr uint32_t kBusyPauseMs = 100;
// Models whose table lives in flash bank 1 rather than in the defect block.
constexpr uint64_t kFlashStoredTable = 0x2001E00000000000ull;

namespace flashop {
constexpr uint32_t kSize = 0, kEraseUnit = 1, kPage = 2, kBusy = 3, kWrite = 5, kErase = 6;
constexpr uint32_t On(uint32_t op) { return op | uint32_t{kFlashBank} << 24; }
}  // namespace flashop

struct Point {
  uint32_t x, y;
};

// The defect table as the application passes it: a 32-bit list count, then at the
// next pointer-aligned offset that many list pointers; a null list is an empty one.
struct DefectListSet {
  uint32_t count = 0;
  std::vector<std::span<const Point>> lists;

  static DefectListSet Of(const void* set) {
    DefectListSet out;
    if (!set) return out;
    std::memcpy(&out.count, set, sizeof out.count);
    const auto* pointers = reinterpret_cast<const uint32_t* const*>(static_cast<const char*>(set) + sizeof(void*));
    for (uint32_t k = 0; k < out.count; ++k) {
      const uint32_t* list = pointers[k];
      if (!list || list[0] == 0)
        out.lists.emplace_back();
      else
        out.lists.emplace_back(reinterpret_cast<const Point*>(list + 1), list[0]);
    }
    return out;
  }
};

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v);
  Put16(out, v >> 16);
}
void Put32At(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The size that bounds the points of list k: the list maps to a video or a still
// resolution as the pipeline maps the table's entries when it reads them back.
pipeline::FrameSize SizeOfList(const Model& model, uint32_t k) {
  const pipeline::DefectResolution res = pipeline::ResolutionOfEntry(pipeline::DefectLayoutOf(model), k);
  return res.still ? pipeline::StillSize(model, res.resolution) : pipeline::VideoSize(model, res.resolution);
}

Status WaitIdle(transport::Cam& cam, uint32_t polls) {
  for (uint32_t i = 0; i < polls; ++i) {
    if (cam.bRwcFlash(flashop::On(flashop::kBusy), 0, 0, nullptr) == kOk) return kOk;
    clock::SleepMillis(kBusyPauseMs);
  }
  return kTimeout;
}

// The table into the defect block with the serial-number record behind it and, when
// given, the reserved-area record behind that.
Status StoreBlock(transport::Cam& cam, std::vector<uint8_t> table, std::string_view serial,
                  const DefectTrailer* reserved) {
  const size_t t = table.size();
  table.resize(t + (reserved ? kTrailer : kSerialRecord), 0);
  if (!serial.empty()) std::memcpy(table.data() + t, serial.data(), std::min<size_t>(serial.size(), kSerialRecord - 1));
  if (reserved) {
    std::memcpy(table.data() + t + kSerialRecord, "EEPROM", 6);
    Put32At(table, t + kSerialRecord + 6, reserved->reservedLength);
    Put32At(table, t + kSerialRecord + 10, reserved->reservedAddress);
  }
  const Status s = cam.bWriteDefect(static_cast<uint32_t>(table.size()), table.data());
  KOV_LOG(Debug, "%s: hr = 0x%08x", "WrDefect", static_cast<unsigned>(s));
  return s;
}

Status StoreFlash(transport::Cam& cam, std::vector<uint8_t> table) {
  const Status ps = cam.bRwcFlash(flashop::On(flashop::kPage), 0, 0, nullptr);
  const Status es = cam.bRwcFlash(flashop::On(flashop::kEraseUnit), 0, 0, nullptr);
  if (ps <= 0 || es <= 0) return Failed(ps) ? ps : Failed(es) ? es : kFail;
  const auto page = static_cast<uint32_t>(ps), unit = static_cast<uint32_t>(es);
  const auto t = static_cast<uint32_t>(table.size());
  const uint32_t units = (t + unit - 1) / unit, pages = (t + page - 1) / page;
  KOV_LOG(Debug, "%s: flash, rwblock = %d, eblock = %d, etotal = %d, rwtotal = %d", "WrDefect", page, unit, units,
          pages);
  table.resize(size_t{pages} * page, 0);  // bytes past the table are written as zeros
  for (uint32_t i = 0; i < units; ++i) {
    if (Failed(WaitIdle(cam, kEraseBusyPolls))) {
      KOV_LOG(Debug, "%s: erase timeout", "WrDefect");
      return kTimeout;
    }
    if (const Status s = cam.bRwcFlash(flashop::On(flashop::kErase), i * unit, unit, nullptr); Failed(s)) return s;
  }
  for (uint32_t j = 0; j < pages; ++j) {
    if (Failed(WaitIdle(cam, kWriteBusyPolls))) {
      KOV_LOG(Debug, "%s: write timeout", "WrDefect");
      return kTimeout;
    }
    if (const Status s = cam.bRwcFlash(flashop::On(flashop::kWrite), j * page, page, table.data() + size_t{j} * page);
        Failed(s))
      return s;
  }
  KOV_LOG(Debug, "%s: ok", "WrDefect");
  return kOk;
}

}  // namespace

std::vector<uint8_t> DefectPayload(const void* set, uint32_t modelTables) {
  std::vector<uint8_t> out{kVersion};
  const auto lists = DefectListSet::Of(set).lists;
  const bool withLists = !lists.empty() && modelTables != 0;
  Put16(out, withLists ? static_cast<uint32_t>(lists.size()) : 0);
  if (!withLists) return out;
  for (const auto& list : lists) {
    Put32(out, static_cast<uint32_t>(list.size()));
    std::vector<uint32_t> order(list.size());
    std::iota(order.begin(), order.end(), 0u);
    const auto cellOf = [&](uint32_t i) { return std::pair{list[i].y / kCell, list[i].x / kCell}; };
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return cellOf(a) < cellOf(b); });
    for (size_t start = 0; start < order.size();) {
      // A cell with more points than a 16-bit count holds goes as several groups.
      size_t end = start;
      while (end < order.size() && end - start < 0xFFFF && cellOf(order[end]) == cellOf(order[start])) ++end;
      const auto [yc, xc] = cellOf(order[start]);
      out.push_back(static_cast<uint8_t>(xc));
      out.push_back(static_cast<uint8_t>(yc));
      Put16(out, static_cast<uint32_t>(end - start));
      for (size_t i = start; i < end; ++i) out.push_back(static_cast<uint8_t>(list[order[i]].y % kCell));
      for (size_t i = start; i < end; ++i) out.push_back(static_cast<uint8_t>(list[order[i]].x % kCell));
      start = end;
    }
  }
  return out;
}

Status WriteDefectTable(transport::Cam& cam, const Model& model, const void* set, uint32_t capacity,
                        const DefectTrailer& trailer) {
  if (capacity == 0) capacity = kDefaultCapacity;
  if (capacity > kMaxCapacity) {
    KOV_LOG(Debug, "%s: bad length, %u", "WrDefect", capacity);
    return kInvalidArg;
  }
  KOV_LOG(Debug, "%s: length = %u", "WrDefect", capacity);

  uint32_t count = 0;
  if (set) std::memcpy(&count, set, sizeof count);
  if (count != 0) {
    if (count != model.countTotal) {
      KOV_LOG(Debug, "%s: bad num, %hu", "WrDefect", static_cast<unsigned short>(count));
      return kInvalidArg;
    }
    const auto lists = DefectListSet::Of(set).lists;
    for (uint32_t k = 0; k < lists.size(); ++k) {
      const auto size = SizeOfList(model, k);
      for (const Point& p : lists[k]) {
        if (p.x >= size.width || p.y >= size.height) {
          KOV_LOG(Debug, "%s: bad, %u, %u", "WrDefect", p.x, p.y);
          return kInvalidArg;
        }
      }
    }
  }

  const std::vector<uint8_t> payload = DefectPayload(set, model.countTotal);
  const auto u = static_cast<uint32_t>(payload.size());
  const uint32_t b = static_cast<uint32_t>(std::min<uint64_t>(capacity, uint64_t{u} + kCompressSlack));
  if (b <= kHeader) {
    KOV_LOG(Debug, "%s: length overflow, %u", "WrDefect", capacity);
    return kOutOfMemory;
  }
  std::vector<uint8_t> table(b, 0);
  unsigned int compressed = b - kHeader;
  const int bz =
      BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(table.data() + kHeader), &compressed,
                               const_cast<char*>(reinterpret_cast<const char*>(payload.data())), u, 9, 0, 30);
  if (bz != BZ_OK) {
    KOV_LOG(Debug, "%s: bz2 fail, in = %u, out = %u", "WrDefect", u, b - kHeader);
    return kOutOfMemory;
  }
  const uint32_t t = compressed + kHeader;
  // The serial-number record must fit behind the table, and on the defect-block
  // route the reserved-area record too where the block read last had one, so that
  // the reader finds them whole; the flash route writes neither.
  const bool inFlash = model.hasAny(kFlashStoredTable);
  const bool withReserved = !inFlash && trailer.reservedLength != 0;
  if (uint64_t{t} + (withReserved ? kTrailer : kSerialRecord) > capacity) {
    KOV_LOG(Debug, "%s: length overflow, %u", "WrDefect", capacity);
    return kOutOfMemory;
  }
  table.resize(t);
  Put32At(table, 0, t);
  table[4] = kVersion;
  Put32At(table, 5, u);

  if (!inFlash) return StoreBlock(cam, std::move(table), trailer.serial, withReserved ? &trailer : nullptr);
  // A model that keeps its table in flash but has no flash bank: the defect block,
  // with a blank serial-number record, which the reader does not look at there.
  if (cam.bRwcFlash(flashop::On(flashop::kSize), 0, 0, nullptr) == 0)
    return StoreBlock(cam, std::move(table), {}, nullptr);
  return StoreFlash(cam, std::move(table));
}

}  // namespace kov::device

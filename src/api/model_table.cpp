#include "api/model_table.h"

#include <array>
#include <cstring>
#include <string_view>

#include "accessories/accessories.h"
#include "models/drivers.h"

namespace kov {
namespace {

// ---------------------------------------------------------------------------
// Constant blocks of the device classes: what all records of a class share.
// ---------------------------------------------------------------------------

struct ClassBlock {
  const char* modelCode;
  uint32_t maxSpeed = 0;
  uint32_t maxFanSpeed = 0;
  float pixelSize = 0;  // micrometres, the same in both directions
  std::span<const ResolutionRow> resolutions{};
  uint32_t stillCount = 0;  // the first stillCount resolutions serve as stills
  Range<uint16_t> gain{};
  Range<uint32_t> exposure{};  // microseconds
  uint8_t defaultSpeed = 0;
  uint8_t conversionGainDefault = 0;
  uint8_t lowNoiseDefault = 0;
};

// Resolution rows: width, height, frame-rate figure, binning factor (divisor 1).
constexpr ResolutionRow kTavoAMRes[] = {
    {8176, 5616, 8, 1}, {4128, 2808, 32, 1}, {2048, 1080, 70, 2}, {1360, 720, 107, 3}};
constexpr ResolutionRow kTavoAV4Res[] = {
    {4128, 2808, 32, 1}, {4096, 2160, 40, 1}, {2048, 1080, 60, 2}, {1360, 720, 95, 3}};
constexpr ResolutionRow kTavoACRes[] = {
    {3704, 2778, 32, 1}, {4096, 2160, 40, 1}, {2048, 1080, 60, 2}, {1360, 720, 95, 3}};
constexpr ResolutionRow kTavoBRes[] = {{4640, 3506, 19, 1}, {2304, 1750, 30, 2}, {1536, 1160, 40, 3}};
constexpr ResolutionRow kTavoDCRes[] = {
    {5280, 3956, 18, 1}, {3952, 3952, 18, 1}, {2640, 1978, 18, 2}, {1760, 1318, 75, 3}, {584, 440, 215, 9}};
constexpr ResolutionRow kTavoDCV4Res[] = {
    {5280, 3954, 5, 1}, {3952, 3952, 5, 1}, {2640, 1976, 15, 2}, {1760, 1316, 30, 3}, {576, 438, 215, 9}};
constexpr ResolutionRow kTavoERes[] = {{6224, 4168, 14, 1}, {3104, 2084, 37, 2}, {2064, 1386, 110, 3}};
constexpr ResolutionRow kMiroARes[] = {{3040, 2048, 59, 1}, {1520, 1024, 59, 2}};
constexpr ResolutionRow kMiroBRes[] = {{1920, 1080, 16, 1}};
constexpr ResolutionRow kSefaARes[] = {{6064, 4040, 15, 1}, {3024, 2012, 40, 2}, {2016, 1342, 116, 3}};

constexpr Range<uint16_t> kGainTavoA{100, 16000, 100};
constexpr Range<uint16_t> kGainTavoBD{100, 2000, 100};
constexpr Range<uint16_t> kGainTavoE{100, 10000, 100};
constexpr Range<uint16_t> kGainMiro{100, 5000, 100};
constexpr Range<uint16_t> kGainSefa{100, 15000, 100};

constexpr Range<uint32_t> kExpoTavoA{100, 1000000000, 10000};
constexpr Range<uint32_t> kExpoTavoB{150, 3600000000, 10000};
constexpr Range<uint32_t> kExpoLong{100, 3600000000, 10000};
constexpr Range<uint32_t> kExpoMiroA{244, 1000000000, 10000};
constexpr Range<uint32_t> kExpoMiroB{105, 1000000000, 10000};

// clang-format off
constexpr ClassBlock kTavoAM{.modelCode = "TavoAM", .maxSpeed = 2, .maxFanSpeed = 1, .pixelSize = 4.63f,
    .resolutions = kTavoAMRes, .gain = kGainTavoA, .exposure = kExpoTavoA, .defaultSpeed = 2};
constexpr ClassBlock kTavoAMV4{.modelCode = "TavoAMV4", .maxSpeed = 2, .maxFanSpeed = 1, .pixelSize = 4.63f,
    .resolutions = kTavoAV4Res, .gain = kGainTavoA, .exposure = kExpoTavoA, .defaultSpeed = 2};
constexpr ClassBlock kTavoAC{.modelCode = "TavoAC", .maxSpeed = 2, .maxFanSpeed = 1, .pixelSize = 4.63f,
    .resolutions = kTavoACRes, .stillCount = 4, .gain = kGainTavoA, .exposure = kExpoTavoA, .defaultSpeed = 2,
    .conversionGainDefault = 1};
constexpr ClassBlock kTavoACV2{.modelCode = "TavoACV2", .maxSpeed = 2, .maxFanSpeed = 1, .pixelSize = 4.63f,
    .resolutions = kTavoAV4Res, .gain = kGainTavoA, .exposure = kExpoTavoA, .defaultSpeed = 2};
constexpr ClassBlock kTavoACV4{.modelCode = "TavoACV4", .maxSpeed = 2, .maxFanSpeed = 1, .pixelSize = 4.63f,
    .resolutions = kTavoAV4Res, .gain = kGainTavoA, .exposure = kExpoTavoA, .defaultSpeed = 2};
constexpr ClassBlock kTavoBM{.modelCode = "TavoBM", .maxSpeed = 3, .maxFanSpeed = 1, .pixelSize = 3.80f,
    .resolutions = kTavoBRes, .gain = kGainTavoBD, .exposure = kExpoTavoB, .defaultSpeed = 3};
constexpr ClassBlock kTavoBMV3{.modelCode = "TavoBMV3", .maxSpeed = 3, .maxFanSpeed = 1, .pixelSize = 3.80f,
    .resolutions = kTavoBRes, .gain = kGainTavoBD, .exposure = kExpoTavoB, .defaultSpeed = 3};
constexpr ClassBlock kTavoBC{.modelCode = "TavoBC", .maxSpeed = 3, .maxFanSpeed = 1, .pixelSize = 3.80f,
    .resolutions = kTavoBRes, .gain = kGainTavoBD, .exposure = kExpoTavoB, .defaultSpeed = 3};
constexpr ClassBlock kTavoBCV3{.modelCode = "TavoBCV3", .maxSpeed = 3, .maxFanSpeed = 1, .pixelSize = 3.80f,
    .resolutions = kTavoBRes, .gain = kGainTavoBD, .exposure = kExpoTavoB, .defaultSpeed = 3};
constexpr ClassBlock kTavoDC{.modelCode = "TavoDC", .maxSpeed = 3, .maxFanSpeed = 1, .pixelSize = 3.30f,
    .resolutions = kTavoDCRes, .gain = kGainTavoBD, .exposure = kExpoLong, .defaultSpeed = 3,
    .conversionGainDefault = 1};
constexpr ClassBlock kTavoDCV4{.modelCode = "TavoDCV4", .maxSpeed = 3, .maxFanSpeed = 1, .pixelSize = 3.30f,
    .resolutions = kTavoDCV4Res, .stillCount = 5, .gain = kGainTavoBD, .exposure = kExpoLong, .defaultSpeed = 3,
    .conversionGainDefault = 1};
constexpr ClassBlock kTavoEM{.modelCode = "TavoEM", .maxSpeed = 9, .maxFanSpeed = 1, .pixelSize = 3.76f,
    .resolutions = kTavoERes, .gain = kGainTavoE, .exposure = kExpoLong, .defaultSpeed = 9,
    .conversionGainDefault = 1, .lowNoiseDefault = 1};
constexpr ClassBlock kTavoEMV4{.modelCode = "TavoEMV4", .maxSpeed = 9, .maxFanSpeed = 1, .pixelSize = 3.76f,
    .resolutions = kTavoERes, .gain = kGainTavoE, .exposure = kExpoLong, .defaultSpeed = 9,
    .conversionGainDefault = 1, .lowNoiseDefault = 1};
constexpr ClassBlock kTavoEC{.modelCode = "TavoEC", .maxSpeed = 9, .maxFanSpeed = 1, .pixelSize = 3.76f,
    .resolutions = kTavoERes, .gain = kGainTavoE, .exposure = kExpoLong, .defaultSpeed = 9,
    .conversionGainDefault = 1, .lowNoiseDefault = 1};
constexpr ClassBlock kTavoECV4{.modelCode = "TavoECV4", .maxSpeed = 9, .maxFanSpeed = 1, .pixelSize = 3.76f,
    .resolutions = kTavoERes, .gain = kGainTavoE, .exposure = kExpoLong, .defaultSpeed = 9,
    .conversionGainDefault = 1, .lowNoiseDefault = 1};
constexpr ClassBlock kMiroAC{.modelCode = "MiroAC", .maxSpeed = 2, .pixelSize = 2.40f,
    .resolutions = kMiroARes, .gain = kGainMiro, .exposure = kExpoMiroA, .defaultSpeed = 2};
constexpr ClassBlock kMiroACV2{.modelCode = "MiroACV2", .maxSpeed = 2, .pixelSize = 2.40f,
    .resolutions = kMiroARes, .gain = kGainMiro, .exposure = kExpoMiroA, .defaultSpeed = 2};
constexpr ClassBlock kMiroAM{.modelCode = "MiroAM", .maxSpeed = 2, .pixelSize = 2.40f,
    .resolutions = kMiroARes, .gain = kGainMiro, .exposure = kExpoMiroA, .defaultSpeed = 2};
constexpr ClassBlock kMiroAMV2{.modelCode = "MiroAMV2", .maxSpeed = 2, .pixelSize = 2.40f,
    .resolutions = kMiroARes, .gain = kGainMiro, .exposure = kExpoMiroA, .defaultSpeed = 2};
constexpr ClassBlock kMiroBM{.modelCode = "MiroBM", .maxSpeed = 2, .pixelSize = 2.90f,
    .resolutions = kMiroBRes, .gain = kGainMiro, .exposure = kExpoMiroB, .defaultSpeed = 2,
    .conversionGainDefault = 1};
constexpr ClassBlock kSefaAC{.modelCode = "SefaAC", .maxSpeed = 9, .maxFanSpeed = 1, .pixelSize = 5.94f,
    .resolutions = kSefaARes, .gain = kGainSefa, .exposure = kExpoLong, .defaultSpeed = 9, .lowNoiseDefault = 1};
constexpr ClassBlock kSefaACV4{.modelCode = "SefaACV4", .maxSpeed = 9, .maxFanSpeed = 1, .pixelSize = 5.94f,
    .resolutions = kSefaARes, .gain = kGainSefa, .exposure = kExpoLong, .defaultSpeed = 9,
    .conversionGainDefault = 1, .lowNoiseDefault = 1};
constexpr ClassBlock kFovel{.modelCode = "Fovel"};
constexpr ClassBlock kFovel2{.modelCode = "Fovel2"};
constexpr ClassBlock kFilterWheel{.modelCode = "FILTERWHEEL"};
constexpr ClassBlock kFwUpdater{.modelCode = "FwUpdater"};
constexpr ClassBlock kLedLightSource{.modelCode = "LEDLIGHTSOURCE"};
// clang-format on

// ---------------------------------------------------------------------------
// The records, in registration order: per class the USB 3 record first, then
// the USB 2.0 one. Flags are the capability words after registration.
// ---------------------------------------------------------------------------

struct Record {
  const ClassBlock* block;
  const char* name;
  std::array<uint16_t, 3> productIds;
  uint64_t flag;
  uint16_t variant = 1;  // 2: the GPS records
  bool hidDevice = false;
};

constexpr uint16_t kGps = 2;

// clang-format off
constexpr Record kRecords[] = {
    {.block = &kTavoAM, .name = "KovalinderAMono", .productIds = {0x12CF}, .flag = 0x80876B44D9},
    {.block = &kTavoAM, .name = "KovalinderAMono(USB2.0)", .productIds = {0x12D0}, .flag = 0x80876B4599},
    {.block = &kTavoAMV4, .name = "KovalinderAMono", .productIds = {0x143F}, .flag = 0x80876B44D9},
    {.block = &kTavoAMV4, .name = "KovalinderAMono(USB2.0)", .productIds = {0x1440}, .flag = 0x80876B4599},
    {.block = &kTavoAC, .name = "KovalinderAColor", .productIds = {0x11FD}, .flag = 0x876B44C9},
    {.block = &kTavoAC, .name = "KovalinderAColor(USB2.0)", .productIds = {0x11FE}, .flag = 0x876B4589},
    {.block = &kTavoACV2, .name = "KovalinderAColor", .productIds = {0x121A}, .flag = 0x80876B44C9},
    {.block = &kTavoACV2, .name = "KovalinderAColor(USB2.0)", .productIds = {0x121B}, .flag = 0x80876B4589},
    {.block = &kTavoACV4, .name = "KovalinderAColor", .productIds = {0x1433}, .flag = 0x80876B44C9},
    {.block = &kTavoACV4, .name = "KovalinderAColor(USB2.0)", .productIds = {0x1434}, .flag = 0x80876B4589},
    {.block = &kTavoBM, .name = "KovalinderBMono", .productIds = {0x106D}, .flag = 0x816B24D9},
    {.block = &kTavoBM, .name = "KovalinderBMono(USB2.0)", .productIds = {0x1076}, .flag = 0x816B2599},
    {.block = &kTavoBMV3, .name = "KovalinderBMono", .productIds = {0x11F6}, .flag = 0x836B24D9},
    {.block = &kTavoBMV3, .name = "KovalinderBMono(USB2.0)", .productIds = {0x11F7}, .flag = 0x836B2599},
    {.block = &kTavoBC, .name = "KovalinderBColor", .productIds = {0x106B}, .flag = 0x816B24C9},
    {.block = &kTavoBC, .name = "KovalinderBColor(USB2.0)", .productIds = {0x1075}, .flag = 0x816B2589},
    {.block = &kTavoBCV3, .name = "KovalinderBColor", .productIds = {0x11EA}, .flag = 0x836B24C9},
    {.block = &kTavoBCV3, .name = "KovalinderBColor(USB2.0)", .productIds = {0x11EB}, .flag = 0x836B2589},
    {.block = &kTavoDC, .name = "KovalinderDColor", .productIds = {0x1258}, .flag = 0x876B24C9},
    {.block = &kTavoDC, .name = "KovalinderDColor(USB2.0)", .productIds = {0x1259}, .flag = 0x876B2589},
    {.block = &kTavoDCV4, .name = "KovalinderDColor", .productIds = {0x1473}, .flag = 0x480876B24C9},
    {.block = &kTavoDCV4, .name = "KovalinderDColor(USB2.0)", .productIds = {0x1474}, .flag = 0x480876B2589},
    {.block = &kTavoEM, .name = "KovalinderEMono", .productIds = {0x12BF}, .flag = 0x180876B8CD9},
    {.block = &kTavoEM, .name = "KovalinderEMono(USB2.0)", .productIds = {0x12C0}, .flag = 0x180876B8D99},
    {.block = &kTavoEMV4, .name = "KovalinderEMono", .productIds = {0x1428}, .flag = 0x580876B8CD9},
    {.block = &kTavoEMV4, .name = "KovalinderEMono-GPS", .productIds = {0x1647}, .flag = 0x580876B8CD9,
     .variant = kGps},
    {.block = &kTavoEMV4, .name = "KovalinderEMono(USB2.0)", .productIds = {0x1429}, .flag = 0x580876B8D99},
    {.block = &kTavoEMV4, .name = "KovalinderEMono-GPS(USB2.0)", .productIds = {0x1648}, .flag = 0x580876B8D99,
     .variant = kGps},
    {.block = &kTavoEC, .name = "KovalinderEColor", .productIds = {0x12B7}, .flag = 0x180876B8CC9},
    {.block = &kTavoEC, .name = "KovalinderEColor(USB2.0)", .productIds = {0x12B8}, .flag = 0x180876B8D89},
    {.block = &kTavoECV4, .name = "KovalinderEColor", .productIds = {0x13DA}, .flag = 0x580876B8CC9},
    {.block = &kTavoECV4, .name = "KovalinderEColor(USB2.0)", .productIds = {0x13DB}, .flag = 0x580876B8D89},
    {.block = &kMiroAC, .name = "KovalinderFColor", .productIds = {0x115A}, .flag = 0x81484249},
    {.block = &kMiroAC, .name = "KovalinderFColor(USB2.0)", .productIds = {0x115B}, .flag = 0x81484309},
    {.block = &kMiroACV2, .name = "KovalinderFColor", .productIds = {0x11CA}, .flag = 0x81484649},
    {.block = &kMiroACV2, .name = "KovalinderFColor(USB2.0)", .productIds = {0x11CB}, .flag = 0x81484709},
    {.block = &kMiroAM, .name = "KovalinderFMono", .productIds = {0x115C}, .flag = 0x81484259},
    {.block = &kMiroAM, .name = "KovalinderFMono(USB2.0)", .productIds = {0x115D}, .flag = 0x81484319},
    {.block = &kMiroAMV2, .name = "KovalinderFMono", .productIds = {0x11CC}, .flag = 0x81484659},
    {.block = &kMiroAMV2, .name = "KovalinderFMono(USB2.0)", .productIds = {0x11CD}, .flag = 0x81484719},
    {.block = &kMiroBM, .name = "KovalinderGMono", .productIds = {0x10FF, 0x1368}, .flag = 0x85682219},
    {.block = &kSefaAC, .name = "KovalinderHColor", .productIds = {0x12E4}, .flag = 0x180876B44C9},
    {.block = &kSefaAC, .name = "KovalinderHColor(USB2.0)", .productIds = {0x12E5}, .flag = 0x180876B4589},
    {.block = &kSefaACV4, .name = "KovalinderHColor", .productIds = {0x15D1}, .flag = 0x180876B44C9},
    {.block = &kSefaACV4, .name = "KovalinderHColor(USB2.0)", .productIds = {0x15D2}, .flag = 0x180876B4589},
    {.block = &kFovel, .name = "Fovel", .productIds = {0x14AD}, .flag = 0x2000000000000},
    {.block = &kFovel2, .name = "Fovel", .productIds = {0x16C4}, .flag = 0x2000000000000, .hidDevice = true},
    {.block = &kFilterWheel, .name = "FILTERWHEEL", .productIds = {0xBF10}, .flag = 0x100000000000},
    // 0x00E1 is the boot loader's product id (vendor 0x04B4).
    {.block = &kFwUpdater, .name = "FwUpdater", .productIds = {0x158E, 0x00E1}, .flag = 0x4000000000000},
    {.block = &kLedLightSource, .name = "LEDLightSource", .productIds = {0x14D4}, .flag = 0x4000000000000},
};
// clang-format on

static_assert(std::size(kRecords) == 50);

// ---------------------------------------------------------------------------
// ASSUMED, NOT VERIFIED ON HARDWARE: per-model values that no description of
// the devices gives. They are the same for every record and stand here alone.
// ---------------------------------------------------------------------------
void ApplyAssumedDefaults(Model& m) {
  m.bayer = 1;  // RGGB
  m.defaultPixelFormat = KOVALINDER_PIXELFORMAT_RAW8;
  m.colorMatrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  m.wbGains = {256, 256, 256};
  m.tecTarget = {.min = -500, .max = 400, .def = 0};  // 0.1 degC; the cooler starts off
  m.fanDefault = 1;
  m.heaterDefault = 0;
  m.heaterMax = m.has(Capability::Heater) ? 4 : 0;
  m.fanOffAtClose = 1;
  m.grabRetries = 3;
  m.triggerTimeouts = {100, 3000, 0};
  m.asksSerialNumber = std::string_view{m.modelCode} == "Fovel2";
}

ModelRow RowOf(const Record& r) {
  const ClassBlock& b = *r.block;
  ModelRow row;
  Model& m = row.model;
  m.info.name = r.name;
  m.info.flag = r.flag;
  m.info.maxSpeed = b.maxSpeed;
  m.info.previewCount = static_cast<unsigned>(b.resolutions.size());
  m.info.stillCount = b.stillCount;
  m.info.maxFanSpeed = b.maxFanSpeed;
  m.info.pixelSizeX = b.pixelSize;
  m.info.pixelSizeY = b.pixelSize;
  m.productIds = r.productIds;
  m.variant = r.variant;
  m.hidDevice = r.hidDevice;
  m.modelCode = b.modelCode;
  row.factory = models::FactoryFor(b.modelCode);
  if (!row.factory) row.factory = accessories::FactoryFor(b.modelCode);
  m.resolutionRows = b.resolutions.empty() ? nullptr : b.resolutions.data();
  m.gain = b.gain;
  m.exposure = b.exposure;
  m.defaultSpeed = b.defaultSpeed;
  m.conversionGainDefault = b.conversionGainDefault;
  m.lowNoiseDefault = b.lowNoiseDefault;
  ApplyAssumedDefaults(m);
  return row;
}

// The table lives for the process: the application keeps pointers into it. It is
// constant-initialised, so a static initialiser elsewhere may fill it first.
constinit std::array<ModelRow, ModelTable::kSlots> gRows{};
constinit std::array<const KovalinderModel*, ModelTable::kSlots + 1> gList{};  // the last entry stays null
constinit size_t gUsed = 0;

}  // namespace

void RegisterModel(ModelRow& row) {
  Model& m = row.model;
  const uint64_t f = m.info.flag;
  if (!m.isAccessory()) {
    constexpr size_t kMaxResolutions = std::size(KovalinderModel{}.resolutions);
    if (m.info.previewCount > kMaxResolutions) m.info.previewCount = kMaxResolutions;
    for (unsigned i = 0; i < m.info.previewCount; ++i) {
      const ResolutionRow& r = m.resolutionRows[i];
      m.info.resolutions[i] = {r.width, r.height};
      if (r.width > m.maxWidth) m.maxWidth = r.width;
      if (r.height > m.maxHeight) m.maxHeight = r.height;
    }
    if (m.frameBufferSize == 0) {
      const uint64_t pixels = uint64_t{m.maxWidth} * m.maxHeight;
      if (m.hasAny(Bits({Capability::Yuv444, Capability::Rgb888})))
        m.frameBufferSize = static_cast<uint32_t>(pixels * 3 + 24576);
      else
        m.frameBufferSize = static_cast<uint32_t>((pixels + 8192) * (m.hasAny(caps::kWideSamples) ? 2 : 1));
    }
    if (!m.hasAny(caps::kNonUsbTransport) && m.usbBlockSize == 0)
      m.usbBlockSize = m.maxWidth > 1023 && m.has(Capability::Usb3) ? 0x40000 : 0x20000;
    if (m.has(Capability::Raw16))
      m.maxBitDepth = 16;
    else if (m.hasAny(Bits({Capability::Raw14, Capability::Raw14Pack})))
      m.maxBitDepth = 14;
    else if (m.hasAny(Bits({Capability::Raw12, Capability::Gmcy12, Capability::Raw12Pack})))
      m.maxBitDepth = 12;
    else if (m.has(Capability::Raw11))
      m.maxBitDepth = 11;
    else if (m.hasAny(Bits({Capability::Raw10, Capability::Raw10Pack})))
      m.maxBitDepth = 10;
    else
      m.maxBitDepth = 8;
  }

  // Frame memory implies the buffer bit, the HDR conversion gain the plain one, and
  // bits 1 and 2 imply bit 36; a word without any of them stays as it is.
  uint64_t derived = f;
  if (f & Bit(Capability::FrameMemory)) derived |= Bit(Capability::FrameBuffer);
  if (f & Bit(Capability::ConversionGainHdr)) derived |= Bit(Capability::ConversionGain);
  if (f & Bits({Capability::SensorExposure1, Capability::SensorExposure2})) derived |= Bit(Capability::Derived36);
  m.info.flag = derived;

  const uint32_t count = m.extraCount + m.info.previewCount;
  // Bin and skip give two read-outs per resolution but the first; never below zero.
  m.countTotal = m.has(Capability::BinSkip) ? (count > 0 ? 2 * count - 2 : 0) : count;

  KovalinderModelV1& v1 = row.legacy;
  v1.name = m.info.name;
  v1.flag = static_cast<unsigned>(derived & 0xFFFFFFFFu);
  v1.maxSpeed = m.info.maxSpeed;
  v1.previewCount = m.info.previewCount;
  v1.stillCount = m.info.stillCount;
  std::memcpy(v1.resolutions, m.info.resolutions, sizeof v1.resolutions);
}

uint32_t ScaleBlockSize(uint32_t size, unsigned percent, bool usb3) {
  const uint64_t scaled = uint64_t{size} * percent / 100;
  if (scaled == 0) return size;
  const uint64_t align = usb3 ? 1024 : 512;
  const uint64_t rounded = (scaled + align - 1) / align * align;
  return rounded > UINT32_MAX ? size : static_cast<uint32_t>(rounded);
}

ModelTable& ModelTable::Instance() {
  static ModelTable table;
  return table;
}

ModelTable::ModelTable() {
  for (const Record& r : kRecords) add(RowOf(r));
}

std::span<ModelRow> ModelTable::rows() { return {gRows.data(), gUsed}; }

const KovalinderModel** ModelTable::list() { return gList.data(); }

const ModelRow* ModelTable::findByIds(uint16_t vid, uint16_t pid) const {
  if (!IsOurDevice(vid, pid)) return nullptr;
  for (size_t i = 0; i < gUsed; ++i)
    if (gRows[i].model.matchesProduct(pid)) return &gRows[i];
  return nullptr;
}

ModelRow* ModelTable::add(const ModelRow& row) {
  if (gUsed >= kSlots || row.model.info.name == nullptr) return nullptr;
  ModelRow& slot = gRows[gUsed];
  slot = row;
  gList[gUsed] = &slot.model.info;
  ++gUsed;
  RegisterModel(slot);
  return &slot;
}

void ModelTable::scaleUsbBlockSize(unsigned percent) {
  if (percent == 100) return;
  for (ModelRow& row : rows()) {
    Model& m = row.model;
    if (m.hasAny(caps::kNonUsbTransport)) continue;
    m.usbBlockSize = ScaleBlockSize(m.usbBlockSize, percent, m.has(Capability::Usb3));
  }
}

}  // namespace kov

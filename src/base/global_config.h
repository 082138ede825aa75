// The process-wide settings: the ini file next to the library writes them once at
// initialisation, the option calls with a null handle change single fields later.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kov {

// Cooler targets (0.1 degC) below this mean "not set".
inline constexpr int32_t kTecTargetUnset = -2733;
inline constexpr int32_t kTecTargetLowest = -2730;

struct GlobalConfig {
  uint32_t FrameRateHistogramV2 = 0;
  bool CfgEEPROM = false;
  uint32_t AddrEEPROM = 0;
  std::string CfgIni;  // empty: none
  int32_t IspEnable = 0;
  int32_t CpuLatency = 0;
  uint8_t EnableDefect = 3;  // 1 hardware, 2 software, 3 both
  bool ZeroPadding = false;
  bool AssertRaw = false;
  uint32_t FrontEnd = 4;
  uint32_t BackEnd = 3;
  uint32_t RealTime = 0;
  uint32_t ThreadPriority = 1;
  bool Raw2 = false;
  bool IspGamma = true;
  bool IspMatrix = true;
  bool IspWB = true;
  bool PipelineMatrix = true;
  bool PipelineWB = true;
  bool ThisMatrix = true;
  bool TempTint = true;
  bool VFlip = false;
  bool HFlip = false;
  bool FlushTriggerSync = true;
  int32_t DefTecTarget = kTecTargetUnset;
  // Also set through the option calls with a null handle, from any thread.
  std::atomic<int32_t> MinTecTarget{kTecTargetUnset};
  std::atomic<int32_t> MaxTecTarget{kTecTargetUnset};
  std::atomic<int32_t> MaxGamma{180};
  std::atomic<bool> TecFan{true};
  std::atomic<int32_t> ToneMapping{2};
  std::atomic<uint8_t> TriggerMode{0};
};

// The one instance.
GlobalConfig& Config();

// The number of online processors, counted by the initialisation.
unsigned ProcessorCount();
void SetProcessorCount(unsigned count);

}  // namespace kov

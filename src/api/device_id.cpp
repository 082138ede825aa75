/*
 * Forwards id parsing to the transport layer and strips open ids to the bare camera id.
 */
#include "api/device_id.h"

#include "base/text.h"
#include "transport/usb_id.h"

namespace kov::api {

std::optional<UsbIds> ParseUsbIds(std::string_view id) { return transport::ParseUsbIds(id); }

std::string NormalizeCamId(const char* id) {
  if (id == nullptr || *id == '\0') return {};
  std::string_view text{id};
  if (text.front() == '!' || text.front() == '$' || text.front() == '%' || text.front() == '@') text.remove_prefix(1);
  // Without a ";" find gives npos, so all the rest is kept.
  return std::string{text.substr(0, text.find(';'))};
}

}  // namespace kov::api

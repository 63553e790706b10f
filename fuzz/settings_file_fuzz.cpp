// Settings reader: any bytes either leave the defaults or give settings
// whose file, written and read again, is the same bytes.

#include <cstdlib>

#include "files/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvx;
  Settings st;
  const SettingsReadResult r = decode_settings(data, size, st);
  if (r.status != SettingsRead::ok && r.status != SettingsRead::extension_dropped) {
    if (!(st == Settings{})) std::abort();
    return 0;
  }
  const std::vector<std::uint8_t> once = encode_settings(st);
  Settings again;
  if (decode_settings(once.data(), once.size(), again).status != SettingsRead::ok) std::abort();
  if (!(again == st) || encode_settings(again) != once) std::abort();
  return 0;
}

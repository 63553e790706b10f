/*
 * Carries MIDI device names between the engine and a song's settings. Saving copies the bound
 * names out; loading passes the wanted names to the engine's binder in one call and turns its
 * result bits into lines for the user.
 */
#include "files/song_devices.h"

namespace qvx {

namespace {

// "stays on 'NAME'", or "stays without a device".
std::string stays(const char* bound) {
  return bound[0] == '\0' ? "stays without a device" : "stays on '" + std::string(bound) + "'";
}

}  // namespace

void take_song_device_names(const EngineState& s, SongSettings& settings) {
  for (int port = 0; port < kPorts; ++port) settings.out_device_names[static_cast<std::size_t>(port)] = s.out_device_name[port];
  settings.in_device_name = s.in_device_name;
}

SongDeviceReport bind_song_devices(EngineState& s, const SongSettings& settings, std::uint8_t keep) {
  SongDeviceReport report;
  DeviceBinder* binder = s.device_binder;
  if (binder == nullptr) return report;
  WantedDevices wanted;
  // Ports in `keep` get no wanted name. The pointers refer to strings in `settings`, which
  // outlives the call.
  for (int port = 0; port < kPorts; ++port)
    if ((keep & (1u << port)) == 0) wanted.out[port] = settings.out_device_names[static_cast<std::size_t>(port)].c_str();
  if ((keep & kInputMissingBit) == 0) wanted.in = settings.in_device_name.c_str();
  const DeviceBinding b = binder->bind_by_name(wanted);
  if (!b.paused) {
    report.lines.push_back("The engine did not pause: the MIDI devices of the song were not bound");
    return report;
  }
  report.rebound = b.rebound;
  report.not_here = b.not_here;
  // Runs one past the ports, as the input uses the next bit. A not_here of 5 (binary 101) reports
  // ports A and C.
  for (int port = 0; port <= kPorts; ++port) {
    const auto bit = static_cast<std::uint8_t>(1u << port);
    const bool here = (b.not_here & bit) == 0;
    if (here && (b.not_opened & bit) == 0) continue;
    // A device that is not listed is reported as such even if its not_opened bit is set too.
    const char* problem = here ? "does not open" : "is not here";
    if (port == kPorts)
      report.lines.push_back("MIDI input '" + settings.in_device_name + "' of the song " + problem + ": the input " +
                             stays(s.in_device_name));
    else
      report.lines.push_back("MIDI output '" + settings.out_device_names[static_cast<std::size_t>(port)] +
                             "' of the song " + problem + ": port " + static_cast<char>('A' + port) + " " +
                             stays(s.out_device_name[port]));
  }
  return report;
}

}  // namespace qvx

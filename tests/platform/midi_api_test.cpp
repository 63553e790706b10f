/*
 * Checks how the MIDI system is chosen, from a name or from QUORVEL_MIDI_API, and that the service
 * built for a choice wraps the backend for that same system.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/midi_api.h"
#include "platform/rtmidi_midi.h"
#include "platform/synth_midi.h"

namespace qvx::platform {
namespace {

TEST(MidiApi, names_parse_and_unknown_names_are_refused) {
  EXPECT_EQ(parse_midi_api("alsa"), MidiApi::alsa);
  EXPECT_EQ(parse_midi_api("jack"), MidiApi::jack);
  for (const char* bad : {"", "ALSA", "jack2", "oss", " alsa"}) EXPECT_FALSE(parse_midi_api(bad)) << bad;
  EXPECT_STREQ(midi_api_name(MidiApi::alsa), "alsa");
  EXPECT_STREQ(midi_api_name(MidiApi::jack), "jack");
}

TEST(MidiApi, environment_names_the_default_else_alsa) {
  // Whoever runs the tests may have the variable set, so it is cleared first, and again afterwards
  // so that later tests do not inherit it.
  unsetenv("QUORVEL_MIDI_API");
  EXPECT_EQ(default_midi_api(), MidiApi::alsa);
  setenv("QUORVEL_MIDI_API", "jack", 1);
  EXPECT_EQ(default_midi_api(), MidiApi::jack);
  setenv("QUORVEL_MIDI_API", "nonsense", 1);
  EXPECT_EQ(default_midi_api(), MidiApi::alsa) << "an unknown value falls back to ALSA";
  unsetenv("QUORVEL_MIDI_API");

  // Built with an explicit choice; the casts then look through the synth's front to the backend
  // inside.
  const auto service = make_midi_service(MidiApi::jack);
  const auto* front = dynamic_cast<SynthMidiService*>(service.get());
  ASSERT_NE(front, nullptr) << "the built-in synth comes first in every list";
  const auto* system = dynamic_cast<RtMidiService*>(front->inner());
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->api(), MidiApi::jack);
}

}  // namespace
}  // namespace qvx::platform

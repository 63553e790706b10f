// MIDI Setup's logic without a window: the lists, the values the dialog
// opens with, OK's effect on the settings, and the devices that wait, over
// an engine on the virtual MIDI backend.

#include <gtest/gtest.h>

#include "files/settings_file.h"
#include "shell/midi_setup.h"
#include "support/engine_harness.h"

namespace qvx::shell {
namespace {

std::vector<std::string> labels(const std::vector<SetupDevice>& list) {
  std::vector<std::string> out;
  for (const SetupDevice& d : list) out.push_back(d.label);
  return out;
}

TEST(MidiSetupLogic, lists_hold_every_device_once_and_a_moved_alsa_port_is_not_missing) {
  // The settings name a keyboard by its old ALSA address: the same device, listed, not missing.
  const SetupLists lists = setup_lists({{"Quorvel Synth", ""}, {"Synth:Synth MIDI 1 20:0", ""}},
                                       {{"Keys:Keys MIDI 1 24:0", ""}},
                                       {"Synth:Synth MIDI 1 20:0", "Gone", "Gone", ""}, {"Keys:Keys MIDI 1 28:0"});
  EXPECT_EQ(labels(lists.outputs),
            (std::vector<std::string>{"No device", "Quorvel Synth", "Synth:Synth MIDI 1 20:0", "Gone (missing)"}));
  EXPECT_EQ(labels(lists.inputs), (std::vector<std::string>{"No device", "Keys:Keys MIDI 1 24:0"}));
  EXPECT_EQ(entry_of(lists.inputs, "Keys:Keys MIDI 1 28:0"), 1);
  EXPECT_EQ(entry_of(lists.outputs, ""), 0);
  EXPECT_EQ(entry_of(lists.outputs, "Elsewhere"), -1);
  EXPECT_TRUE(lists.outputs[3].missing);
  EXPECT_EQ(sync_delay_text(-7), "-7 Ticks");
  EXPECT_EQ(sync_delay_text(0), "0 Ticks");
  EXPECT_EQ(spp_offset_text(1), "6 MIDI Clocks");
  EXPECT_EQ(midi_channel_text(10), "MIDI Channel 10");
}

TEST(MidiSetupLogic, ok_keeps_names_for_the_next_start_and_what_is_not_here_waits_until_it_appears) {
  test::EngineHarness h({"Synth A", "Synth B"}, {"Keys"}, {1, 2, 0, 0}, 1);
  h.start_stepping();
  EngineState& s = h.s();
  Settings st;
  PendingDevices pending;
  MidiSetupValues v = current_setup(s, st, pending);
  EXPECT_EQ(v.out, (std::array<std::string, kPorts>{"Synth A", "Synth B", "", ""}));
  EXPECT_EQ(v.in, "Keys");
  EXPECT_EQ(v.spp_offset, 1);
  EXPECT_FALSE(v.show_patch_names[0][9]);  // drums off by default
  EXPECT_TRUE(v.show_patch_names[0][0]);

  // Port A to a synth that is not here yet, B to none, the input stays.
  v.out = {"Later Synth", "", "Synth B", ""};
  v.spp_offset = 0;  // a list without a selection: the first entry
  v.sync_out_delay = 9;
  const SetupOutcome o = apply_setup(s, st, pending, v);
  EXPECT_TRUE(o.paused);
  EXPECT_TRUE(o.messages.empty());
  EXPECT_EQ(s.out_handle[0].load(), 0);
  EXPECT_EQ(s.out_handle[1].load(), 0);
  EXPECT_STREQ(s.out_device_name[2], "Synth B");
  EXPECT_EQ(pending.out[0], "Later Synth");
  EXPECT_EQ(chosen_missing(s, pending), 0b1);
  EXPECT_EQ(int(st.spp_offset), 1);
  EXPECT_EQ(int(st.clock_out_shift), 7);
  EXPECT_EQ(*settings_extension(st, "midi.out.A"), "Later Synth");
  EXPECT_EQ(*settings_extension(st, "midi.out.B"), "");
  // The dialog opens again on what waits.
  EXPECT_EQ(current_setup(s, st, pending).out[0], "Later Synth");

  // Nothing there yet: nothing moves; then it appears and binds.
  std::vector<std::string> said;
  EXPECT_EQ(bind_pending(s, pending, said), 0);
  h.midi.add_output("Later Synth");
  EXPECT_EQ(bind_pending(s, pending, said), 0b1);
  EXPECT_STREQ(s.out_device_name[0], "Later Synth");
  EXPECT_NE(s.out_handle[0].load(), 0);
  EXPECT_FALSE(pending.any());
  EXPECT_TRUE(said.empty());

  // At the next start port A is not put on a synth of its own when the
  // setup chose none for it.
  Settings next;
  ASSERT_TRUE(set_settings_extension(next, "midi.out.A", ""));
  EngineState fresh;
  apply_settings_to_engine(next, fresh);
  EXPECT_EQ(fresh.out_device_choice[0].load(), 0);
  apply_settings_to_engine(Settings{}, fresh);
  EXPECT_EQ(fresh.out_device_choice[0].load(), 1) << "without a choice port A is on the synth";
}

TEST(MidiSetupLogic, a_waiting_device_that_appears_but_does_not_open_stops_waiting_and_is_said) {
  test::EngineHarness h({"Synth A"}, {"Keys"}, {1, 0, 0, 0}, 1);
  h.start_stepping();
  EngineState& s = h.s();
  Settings st;
  ASSERT_TRUE(set_settings_extension(st, "midi.out.C", "Busy Synth"));
  PendingDevices pending = pending_from_settings(s, st);
  EXPECT_EQ(pending.out[2], "Busy Synth");
  h.midi.add_output("Busy Synth");
  h.midi.set_output_refuses("Busy Synth", true);
  std::vector<std::string> said;
  EXPECT_EQ(bind_pending(s, pending, said), 0);
  EXPECT_FALSE(pending.any());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "MIDI output 'Busy Synth' appeared but does not open for port C.");
}

}  // namespace
}  // namespace qvx::shell

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/chase.h"
#include "engine/halt.h"
#include "engine/locate.h"
#include "engine/output.h"
#include "engine/transport.h"
#include "support/engine_harness.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using test::EngineHarness;
using test::note_off;
using test::note_on;
using test::Sent;
using test::slot;

using Bytes = std::vector<std::uint8_t>;

// Four devices on ports A-D: device d is port d.
struct FourPorts : EngineHarness {
  FourPorts() : EngineHarness({"A", "B", "C", "D"}, {"Keys"}, {1, 2, 3, 4}, 1) { start_stepping(); }
};

// What the requests send, in the order they must go out: channel by
// channel, and port by port within a channel.
std::vector<Sent> per_channel_and_port(int step, const std::vector<Bytes (*)(int)>& messages) {
  std::vector<Sent> out;
  for (int c = 0; c < 16; ++c)
    for (int port = 0; port < 4; ++port)
      for (auto make : messages) out.push_back({step, port, make(c)});
  return out;
}
Bytes ctl(int c, int number, int value) {
  return {static_cast<std::uint8_t>(0xB0 + c), static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(value)};
}

TEST(Requests, each_request_served_at_the_11th_step_in_order) {
  struct Case {
    const char* name;
    Relaxed<std::uint8_t> EngineState::*request;
    std::vector<Bytes (*)(int)> messages;
  } cases[] = {
      {"all notes off", &EngineState::req_all_notes_off, {[](int c) { return ctl(c, 123, 0); }}},
      {"reset",
       &EngineState::req_reset,
       {[](int c) { return Bytes{static_cast<std::uint8_t>(0xE0 + c), 0, 64}; },
        [](int c) { return ctl(c, 1, 0); },
        [](int c) { return Bytes{static_cast<std::uint8_t>(0xD0 + c), 0}; },
        [](int c) { return ctl(c, 64, 0); },
        [](int c) { return ctl(c, 123, 0); }}},
      {"full volume", &EngineState::req_full_volume, {[](int c) { return ctl(c, 7, 127); }}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FourPorts h;
    const std::uint32_t before = h.clock.time_get_time();
    // The program sets the byte and waits; the engine, stopped, serves it.
    EXPECT_TRUE(request_and_wait(h.s(), h.s().*c.request));
    EXPECT_LE(h.clock.time_get_time() - before, 22u);
    EXPECT_EQ((h.s().*c.request).load(), 0);
    EXPECT_EQ(h.sent(), per_channel_and_port(11, c.messages));
  }
  FourPorts h;
  EXPECT_TRUE(request_and_wait(h.s(), h.s().req_reset));
  EXPECT_EQ(h.sent().size(), 320u);
}

TEST(Requests, all_requests_in_one_pass_keep_their_order) {
  FourPorts h;
  h.s().req_full_volume = 1;
  h.s().req_all_notes_off = 1;
  h.s().req_reset = 1;
  h.steps(11);
  const auto sent = h.sent();
  ASSERT_EQ(sent.size(), 64u + 320u + 64u);
  EXPECT_EQ(sent[0].bytes, ctl(0, 123, 0));
  EXPECT_EQ(sent[64].bytes, (Bytes{0xE0, 0, 64}));
  EXPECT_EQ(sent[64 + 320].bytes, ctl(0, 7, 127));
}

TEST(ControllerMemory, bank_program_and_mixer_controllers_are_remembered) {
  FourPorts h;
  EngineState& s = h.s();
  MixerMemory& m = s.mixer_memory[1];
  m.group_offset[4] = 9;
  send_engine(h.engine, 1, 0xB2, 0, 1);
  send_engine(h.engine, 1, 0xB2, 32, 5);
  EXPECT_EQ(m.bank.sent[2], 133);
  send_engine(h.engine, 1, 0xB2, 32, 5);
  EXPECT_EQ(m.bank.sent[2], 138);
  update_controller_memory(s, 1, 0xB3, 0, 200);  // beyond 7 bits: the largest bank
  EXPECT_EQ(m.bank.sent[3], 16383);
  update_controller_memory(s, 1, 0xB3, 32, 100);
  EXPECT_EQ(m.bank.sent[3], 16383);
  send_short(h.engine, 1, 0xB2, 10, 20);
  send_short(h.engine, 1, 0xB2, 91, 30);
  send_short(h.engine, 1, 0xB2, 93, 40);
  send_short(h.engine, 1, 0xC2, 17, 0);
  EXPECT_EQ(m.pan.sent[2], 20);
  EXPECT_EQ(m.reverb.sent[2], 30);
  EXPECT_EQ(m.chorus.sent[2], 40);
  EXPECT_EQ(m.program.sent[2], 17);
  EXPECT_EQ(m.fader_seen, 0);
  EXPECT_EQ(m.group_offset[4], 9);
  // The first fader value since the mixer's reset clears the group offsets.
  send_engine(h.engine, 1, 0xB2, 7, 99);
  EXPECT_EQ(m.fader.sent[2], 99);
  EXPECT_EQ(m.fader_seen, 1);
  EXPECT_EQ(m.group_offset[4], 0);
  EXPECT_EQ(s.mixer_changed_mask, 1 << 1);
  // Other controllers and other messages change nothing, not even the mask.
  s.mixer_changed_mask = 0;
  send_engine(h.engine, 1, 0xB2, 1, 64);
  send_engine(h.engine, 1, 0x92, 60, 100);
  send_raw(h.engine, 1, 0xC2, 40, 0);
  EXPECT_EQ(s.mixer_changed_mask, 0);
  EXPECT_EQ(m.program.sent[2], 17);
  // Port A's memory is its own.
  EXPECT_EQ(s.mixer_memory[0].bank.sent[2], 0);
  EXPECT_EQ(h.sent().size(), 11u);  // send_engine, send_short and send_raw all reach the device
}

TEST(ControllerMemory, a_closed_port_still_remembers) {
  EngineHarness h({"A"}, {"Keys"}, {1, 0, 0, 0}, 1);
  h.start_stepping();
  send_short(h.engine, 2, 0xC0, 5, 0);
  EXPECT_EQ(h.s().mixer_memory[2].program.sent[0], 5);
  EXPECT_TRUE(h.sent().empty());
}

TEST(PendingMixer, sent_raw_per_channel_in_order_bank_then_program_then_controllers) {
  FourPorts h;
  EngineState& s = h.s();
  MixerMemory& m = s.mixer_memory[1];
  m.program.shown[2] = 9;
  m.bank.pending[2] = 133;
  m.program.pending[2] = 12;
  m.fader.pending[2] = 90;
  m.chorus.pending[2] = 11;
  m.bank.pending[5] = 2 * 128 + 3;  // a bank alone resends the program shown
  m.program.shown[5] = 4;
  m.pan.pending[5] = 30;
  m.reverb.pending[5] = 50;
  s.mixer_pending_port = 1;
  h.steps(11);
  const std::vector<Sent> want = {
      {11, 1, {0xB2, 0, 1}},  {11, 1, {0xB2, 32, 5}}, {11, 1, {0xC2, 9}},  {11, 1, {0xC2, 12}},
      {11, 1, {0xB2, 7, 90}}, {11, 1, {0xB2, 93, 11}}, {11, 1, {0xB5, 0, 2}}, {11, 1, {0xB5, 32, 3}},
      {11, 1, {0xC5, 4}},     {11, 1, {0xB5, 10, 30}}, {11, 1, {0xB5, 91, 50}},
  };
  EXPECT_EQ(h.sent(), want);
  EXPECT_EQ(s.mixer_pending_port, -1);
  EXPECT_EQ(m.bank.pending[2], -1);
  EXPECT_EQ(m.program.pending[2], -1);
  EXPECT_EQ(m.fader.pending[2], -1);
  // Raw sends leave the controller memory as it was.
  EXPECT_EQ(m.bank.sent[2], 0);
  EXPECT_EQ(m.fader.sent[2], 0);
  // Nothing pending, or no port: nothing goes out.
  h.midi.clear_sent();
  s.mixer_pending_port = 1;
  h.steps(11);
  s.mixer_pending_port = -1;
  h.steps(11);
  EXPECT_TRUE(h.sent().empty());
  EXPECT_EQ(s.mixer_pending_port, -1);
}

TEST(ImmediateSend, note_gets_its_note_off_250_ms_later_and_a_second_note_ends_the_first) {
  FourPorts h;
  EngineState& s = h.s();
  auto send = [&](int port, std::uint8_t st, std::uint8_t d1, std::uint8_t d2) {
    s.send_message[0] = st;
    s.send_message[1] = d1;
    s.send_message[2] = d2;
    s.send_port = static_cast<std::uint8_t>(port);
    s.send_request.store_release(1);
  };
  send(2, 0x93, 60, 100);
  h.steps(11);
  EXPECT_EQ(s.send_request, 0);
  EXPECT_EQ(s.send_done, 1);
  // Step k runs at grid time 2(k-1): the pass of step 11 is at 20 ms, the
  // note-off is due at 270 ms, which the pass of step 143 (284 ms) is the first to reach.
  h.steps(132);
  EXPECT_EQ(h.sent(), (std::vector<Sent>{{11, 2, {0x93, 60, 100}}, {143, 2, {0x93, 60, 0}}}));

  // A second note before the first one's off: the first ends at once. Its
  // off goes to the port it sounds on even though `send_port` changed.
  h.midi.clear_sent();
  send(2, 0x93, 62, 90);
  h.steps(11);
  send(0, 0x90, 64, 80);
  h.steps(11);
  // A controller sent in between does not cancel the pending off, but sends it first.
  send(0, 0xB0, 7, 100);
  h.steps(11);
  h.steps(200);
  EXPECT_EQ(h.sent(), (std::vector<Sent>{{154, 2, {0x93, 62, 90}},
                                        {165, 2, {0x93, 62, 0}},
                                        {165, 0, {0x90, 64, 80}},
                                        {176, 0, {0x90, 64, 0}},
                                        {176, 0, {0xB0, 7, 100}}}));
  EXPECT_EQ(s.last_status[0], 0xB0);
  for (const Sent& m : h.sent()) EXPECT_EQ(m.due_us, platform::kSendNow) << "the immediate send goes out at once";
}

TEST(DueTimes, a_ticks_messages_wait_the_latency_requests_keep_their_order_mixer_values_go_at_once) {
  FourPorts h;
  EngineState& s = h.s();
  s.output_latency_us = 12'345;
  h.fill_track(0, 0, {note_on(3072, 60)});
  ASSERT_TRUE(transport_play(s, 3072));
  const int first = h.step_now() + 1;
  h.steps(1);
  s.mixer_memory[1].pan.pending[3] = 40;
  s.mixer_pending_port = 1;
  s.req_all_notes_off.store_release(1);
  h.steps(11);
  const auto sent = h.sent();
  ASSERT_EQ(sent.size(), 1u + 64u + 1u);
  EXPECT_EQ(sent[0].due_us, h.step_us(first) + 12'345u);
  for (std::size_t i = 1; i <= 64; ++i) EXPECT_EQ(sent[i].due_us, platform::kSendInOrder) << i;
  EXPECT_EQ(sent[65].bytes, (Bytes{0xB3, 10, 40}));
  EXPECT_EQ(sent[65].due_us, platform::kSendNow);
  s.output_latency_us = 0;
  EXPECT_EQ(output_latency_us(s), 4000u) << "the default: the 2 ms timer's interval + 2 ms";
}

TEST(DeviceStates, a_port_whose_device_goes_away_is_missing_until_it_comes_back) {
  FourPorts h;
  EngineState& s = h.s();
  h.steps(11);
  EXPECT_EQ(s.devices_missing, 0);
  h.midi.remove_output("C");
  h.steps(11);
  EXPECT_EQ(s.devices_missing, 1 << 2);
  h.midi.restore_output("C");
  h.steps(11);
  EXPECT_EQ(s.devices_missing, 0);
}

// A key held on an input whose device goes away never sends its release:
// what thru has sounding is released, once, on the port it sounds on; thru
// plays again when the input is back.
TEST(DeviceStates, what_thru_has_sounding_is_released_when_the_input_goes_missing) {
  FourPorts h;
  EngineState& s = h.s();
  s.thru_on = 1;
  s.thru_port = 1;
  s.thru_channel = kKeepChannel;
  h.midi.inject_short(0x90, 60, 100);
  h.midi.inject_short(0x91, 62, 90);
  h.midi.inject_short(0x81, 62, 0);
  h.steps(11);
  h.midi.clear_sent();
  s.thru_port = 2;  // the current track moved on meanwhile
  h.midi.set_input_present(false);
  h.steps(11);
  EXPECT_EQ(s.devices_missing, kInputMissingBit);
  auto bytes_to = [&](int device) {
    std::vector<Bytes> out;
    for (const Sent& m : h.sent())
      if (m.device == device) out.push_back(m.bytes);
    return out;
  };
  EXPECT_EQ(bytes_to(1), (std::vector<Bytes>{{0x80, 60, 64}}));
  EXPECT_EQ(h.sent().size(), 1u);
  h.steps(33);
  EXPECT_EQ(h.sent().size(), 1u) << "released once, not at every pass while missing";
  h.midi.set_input_present(true);
  h.steps(11);
  EXPECT_EQ(s.devices_missing, 0);
  h.midi.inject_short(0x90, 64, 100);
  EXPECT_EQ(bytes_to(2), (std::vector<Bytes>{{0x90, 64, 100}}));
}

TEST(Sysex, long_message_goes_out_in_parts_of_1000_bytes) {
  struct Case {
    int total;  // bytes from F0 to F7
    std::vector<int> parts;
  } cases[] = {{2500, {1000, 1000, 500}}, {1000, {1000}}, {1001, {1000, 1}}, {8, {8}}, {3, {3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    FourPorts h;
    Bytes data;  // after F0, F7 included
    for (int i = 0; i < c.total - 2; ++i) data.push_back(static_cast<std::uint8_t>(i % 128));
    data.push_back(0xF7);
    std::vector<Event> slots = test::sysex_slots(3072, data);
    slots.push_back(note_on(3072, 60));
    h.fill_track(0, 0, slots);
    h.s().track_params.load()[0].tracks[0].port = 3;
    ASSERT_TRUE(transport_play(h.s(), 3072));
    h.steps(1);
    const auto sent = h.sent();
    ASSERT_EQ(sent.size(), c.parts.size() + 1);
    Bytes joined;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(sent[i].device, 3);
      EXPECT_EQ(static_cast<int>(sent[i].bytes.size()), c.parts[i]);
      joined.insert(joined.end(), sent[i].bytes.begin(), sent[i].bytes.end());
    }
    Bytes whole{0xF0};
    whole.insert(whole.end(), data.begin(), data.end());
    EXPECT_EQ(joined, whole);
    // The event after the message still plays: the cursor moved past its slots.
    EXPECT_EQ(sent.back().bytes, (Bytes{0x90, 60, 100}));
    EXPECT_EQ(h.s().track_activity[0], 1);
    EXPECT_EQ(h.s().track_level[0], 100);
    EXPECT_EQ(h.s().last_status[3], 0x90);
    EXPECT_EQ(h.s().long_out_done, 1);
  }
}

TEST(Sysex, message_without_end_byte_is_closed_and_the_next_event_plays) {
  FourPorts h;
  // Two continuation slots and no F7: the chain was damaged.
  std::vector<Event> slots = {slot(0xF0, 0x41, 0x10, 3072), Event{{1, 2, 3, 4, 5, 6}}, Event{{7, 8, 9, 10, 11, 12}},
                              note_on(3072, 61)};
  h.fill_track(0, 0, slots);
  ASSERT_TRUE(transport_play(h.s(), 3072));
  const int step = h.step_now() + 1;
  h.steps(1);
  EXPECT_EQ(h.sent(), (std::vector<Sent>{{step, 0, {0xF0, 0x41, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xF7}},
                                        {step, 0, {0x90, 61, 100}}}));
}

TEST(Sysex, closed_port_drops_the_message_but_playback_goes_on) {
  EngineHarness h({"A"}, {"Keys"}, {1, 0, 0, 0}, 1);
  h.start_stepping();
  std::vector<Event> slots = test::sysex_slots(3072, {1, 2, 3, 0xF7});
  slots.push_back(note_on(3073, 60));
  h.fill_track(0, 0, slots);
  h.s().track_params.load()[0].tracks[0].port = 1;
  h.fill_track(0, 1, {note_on(3073, 62)});
  ASSERT_TRUE(transport_play(h.s(), 3072));
  h.steps(10);
  const auto sent = h.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, (Bytes{0x91, 62, 100}));
  EXPECT_EQ(h.s().track_activity[0], 1);
}

TEST(Release, release_all_sends_note_offs_and_cancels_sustain) {
  FourPorts h;
  EngineState& s = h.s();
  h.fill_track(0, 0, {note_on(3072, 60), note_on(3072, 64), slot(0xB0, 64, 127, 3072)});
  h.fill_track(0, 1, {note_on(3072, 67)});
  s.track_params.load()[0].tracks[1].port = 2;
  ASSERT_TRUE(transport_play(s, 3072));
  h.steps(1);
  ASSERT_EQ(h.sent().size(), 4u);
  h.midi.clear_sent();
  ASSERT_TRUE(transport_stop(s));
  const auto sent = h.sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].bytes, (Bytes{0x80, 60, 64}));
  EXPECT_EQ(sent[1].bytes, (Bytes{0x80, 64, 64}));
  EXPECT_EQ(sent[2], (Sent{sent[2].step, 2, {0x81, 67, 64}}));
  EXPECT_EQ(sent[3], (Sent{sent[3].step, 0, {0xB0, 64, 0}}));
  for (int p = 0; p < 4; ++p) EXPECT_EQ(s.last_status[p], 0);
  // A second release finds nothing sounding.
  h.midi.clear_sent();
  ASSERT_TRUE(request_and_wait(s, s.req_release_all));
  EXPECT_TRUE(h.sent().empty());
  EXPECT_TRUE(test::ledger_ok(s));
}

TEST(Release, release_track_releases_only_that_track_of_that_set) {
  FourPorts h;
  EngineState& s = h.s();
  h.fill_track(0, 0, {note_on(3072, 60)});
  h.fill_track(0, 5, {note_on(3072, 65)});
  ASSERT_TRUE(transport_play(s, 3072));
  h.steps(1);
  h.midi.clear_sent();
  s.req_release_set = 0;
  s.req_release_index = 5;
  ASSERT_TRUE(request_and_wait(s, s.req_release_track));
  auto sent = h.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, (Bytes{0x85, 65, 64}));
  // Out of range: served, nothing sent.
  h.midi.clear_sent();
  s.req_release_set = 3;
  ASSERT_TRUE(request_and_wait(s, s.req_release_track));
  EXPECT_TRUE(h.sent().empty());
}

TEST(Chase, send_goes_channel_by_channel_then_port_in_item_order) {
  FourPorts h;
  EngineState& s = h.s();
  auto set = [&](int port, int c, int item, std::uint8_t status, std::uint8_t value) {
    s.chase_table[port][c][item] = ChaseItem{3100, status, value};
  };
  // Items: program, bank MSB, bank LSB, volume, reverb, chorus, pan, expression, sustain.
  for (int item = 0; item < 9; ++item)
    set(1, 0, item, item == 0 ? 0xC0 : 0xB0, static_cast<std::uint8_t>(10 + item));
  set(0, 1, 3, 0xB1, 77);
  set(3, 0, 0, 0xC0, 5);
  s.chase_request.store_release(1);
  h.steps(1);
  EXPECT_EQ(s.chase_request, 0);
  const std::vector<Sent> want = {
      {1, 1, {0xB0, 0, 11}},  {1, 1, {0xB0, 32, 12}}, {1, 1, {0xC0, 10}},     {1, 1, {0xB0, 7, 13}},
      {1, 1, {0xB0, 91, 14}}, {1, 1, {0xB0, 10, 16}}, {1, 1, {0xB0, 11, 17}}, {1, 1, {0xB0, 93, 15}},
      {1, 1, {0xB0, 64, 18}}, {1, 3, {0xC0, 5}},      {1, 0, {0xB1, 7, 77}},
  };
  EXPECT_EQ(h.sent(), want);
  EXPECT_EQ(s.mixer_memory[1].bank.sent[0], 11 * 128 + 12);  // through the controller memory
}

TEST(Chase, fill_finds_the_latest_values_before_the_locate_point) {
  FourPorts h;
  EngineState& s = h.s();
  Pattern* pat = s.track_params;
  h.fill_track(0, 0, {slot(0xC5, 10, 0, 3072), slot(0xB5, 7, 90, 3100), slot(0xC5, 11, 0, 3500),
                      slot(0xB5, 7, 50, 4000)});
  pat[0].tracks[0].channel = 3;
  pat[0].tracks[0].port = 2;
  h.fill_track(0, 1, {slot(0xB0, 10, 20, 3200), slot(0xB2, 64, 127, 3300)});
  pat[0].tracks[1].channel = 16;  // keeps the event's channel
  h.fill_track(0, 2, {slot(0xC0, 99, 0, 3072)});
  pat[0].tracks[2].mute = 1;  // a muted track is not chased
  h.fill_track(0, 3, {slot(0xC4, 98, 0, 3072)});
  s.track_enable[0][3] = 0;  // nor a disabled one
  ASSERT_TRUE(locate(s, 3600));
  ASSERT_TRUE(chase_fill(s, 3600));
  EXPECT_EQ(s.chase_request, 1);
  const ChaseItem& program = s.chase_table[2][3][0];
  EXPECT_EQ(program.position, 3500);
  EXPECT_EQ(program.status, 0xC3);
  EXPECT_EQ(program.value, 11);
  EXPECT_EQ(s.chase_table[2][3][3].position, 3100);  // volume 90; 50 comes after the point
  EXPECT_EQ(s.chase_table[2][3][3].value, 90);
  EXPECT_EQ(s.chase_table[0][0][6].value, 20);  // pan on channel 0
  EXPECT_EQ(s.chase_table[0][2][8].status, 0xB2);  // sustain keeps channel 2
  EXPECT_EQ(s.chase_table[0][2][0].position, -1);
  EXPECT_EQ(s.chase_table[0][4][0].position, -1);
  int found = 0;
  for (auto& port : s.chase_table)
    for (auto& c : port)
      for (auto& it : c) found += it.position != -1;
  EXPECT_EQ(found, 4);
  // The engine sends them at its next callback.
  h.midi.clear_sent();
  h.steps(1);
  EXPECT_EQ(h.sent().size(), 4u);
  EXPECT_EQ(s.chase_request, 0);
}

TEST(Chase, fill_in_song_mode_follows_rows_with_their_patterns_mutes_and_pickup) {
  FourPorts h;
  EngineState& s = h.s();
  ArrangementRow* arr = s.arrangement;
  arr[0].pattern = 0;
  arr[0].end = 3072 + 768;
  arr[1].pattern = 1;
  arr[1].end = 3072 + 2 * 768;
  arr[1].pickup = 96;
  h.fill_track(0, 0, {slot(0xC0, 1, 0, 3072), slot(0xC0, 2, 0, 3072 + 700)});  // 700: inside row 1's pickup
  h.fill_track(0, 1, {slot(0xB0, 7, 33, 3072)});
  arr[0].muted_tracks = 1u << 1;  // muted in row 0
  h.fill_track(1, 0, {slot(0xC0, 3, 0, 3072 - 96), slot(0xC0, 4, 0, 3072 + 100)});
  s.song_mode = 1;
  ASSERT_TRUE(locate(s, 3072 + 768 + 50));
  ASSERT_TRUE(chase_fill(s, 3072 + 768 + 50));
  const ChaseItem& program = s.chase_table[0][0][0];
  // Row 0's event at 700 never played (row 1 took over at 3744); row 1's
  // lead-in event did, at 3744; its event at 100 lies after the point.
  EXPECT_EQ(program.value, 3);
  EXPECT_EQ(program.position, 3072 + 768 - 96);
  EXPECT_EQ(s.chase_table[0][1][3].position, -1);
}

}  // namespace
}  // namespace qvx

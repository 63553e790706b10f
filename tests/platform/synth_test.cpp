// The built-in synth below the engine: where rendering puts each message, the ports' own channels, system-
// exclusive messages in parts, what the synth refuses, and the device list
// with the synth in front of the MIDI system's devices. Needs Debian's
// General MIDI SoundFont (fluid-soundfont-gm).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/lifecycle.h"
#include "platform/manual_timer.h"
#include "platform/rtmidi_midi.h"
#include "platform/synth.h"
#include "platform/synth_midi.h"
#include "platform/virtual_midi.h"

namespace qvx::platform {
namespace {

// A synth rendered in 256-frame blocks, as a JACK server with that period
// would; frame f of the stream falls at time kStart + f / rate.
struct Rendering {
  static constexpr std::uint32_t kRate = 48000;
  static constexpr std::uint32_t kBlock = 256;
  static constexpr std::uint64_t kStart = 5'000'000;
  std::unique_ptr<Synth> synth;
  std::vector<float> level;  // the louder channel, frame by frame

  Rendering() {
    SynthConfig c;
    c.soundfont = kDefaultSoundFont;
    c.sample_rate = kRate;
    c.lock_memory = false;
    std::string error;
    synth = Synth::create(c, error);
    if (synth == nullptr) ADD_FAILURE() << error;
  }
  static DueTime due(std::int64_t frame) {
    return kStart + static_cast<std::uint64_t>(std::llround(static_cast<double>(frame) * 1e6 / kRate));
  }
  void blocks(int n) {
    float l[kBlock], r[kBlock];
    for (int b = 0; b < n; ++b) {
      FrameClock clock;
      clock.origin_us = kStart;
      clock.origin_frame = -static_cast<std::int64_t>(level.size());
      clock.rate = kRate;
      synth->render(l, r, kBlock, clock);
      for (std::uint32_t i = 0; i < kBlock; ++i) level.push_back(std::max(std::fabs(l[i]), std::fabs(r[i])));
    }
  }
  long onset(long from, float threshold = 0.01f) const {
    for (long i = from; i < static_cast<long>(level.size()); ++i)
      if (level[static_cast<std::size_t>(i)] > threshold) return i;
    return -1;
  }
  double rms(long from, long to) const {
    double sum = 0;
    for (long i = from; i < to; ++i) sum += level[static_cast<std::size_t>(i)] * level[static_cast<std::size_t>(i)];
    return std::sqrt(sum / static_cast<double>(to - from));
  }
};

constexpr std::uint32_t msg(int status, int d1, int d2 = 0) {
  return static_cast<std::uint32_t>(status | (d1 << 8) | (d2 << 16));
}

TEST(Synth, dated_messages_wait_for_their_block_in_order_and_undated_ones_go_at_once) {
  Rendering r;
  ASSERT_NE(r.synth, nullptr);
  r.synth->post_short(0, msg(0xC0, 115), kSendNow);  // woodblock: a sharp attack
  r.synth->post_short(0, msg(0xC1, 115), kSendNow);
  // Due in block 11 (frame 3000, whose nearest synth block starts at 3008);
  // a message in order after it must not overtake it.
  r.synth->post_short(0, msg(0x90, 76, 120), Rendering::due(3000));
  r.synth->post_short(0, msg(0x91, 76, 120), kSendInOrder);
  r.blocks(96);
  const long first = r.onset(0);
  ASSERT_GE(first, 3008);
  const long attack = first - 3008;
  EXPECT_LT(attack, 200);
  // Due long ago: it goes at the start of the next block, 24576.
  ASSERT_EQ(r.onset(20000), -1) << "the first notes have faded";
  r.synth->post_short(0, msg(0x90, 76, 120), Rendering::due(100));
  r.blocks(96);
  EXPECT_EQ(r.onset(20000), 24576 + attack);
  // Undated: at the next block's start (49152), ahead of a message handed
  // over before it that is not due yet.
  ASSERT_EQ(r.onset(45000), -1);
  r.synth->post_short(0, msg(0x90, 76, 120), Rendering::due(90000));
  r.synth->post_short(0, msg(0x91, 76, 120), kSendNow);
  r.blocks(8);
  EXPECT_EQ(r.onset(45000), 49152 + attack);
}

TEST(Synth, an_undated_long_message_in_the_block_of_a_dated_note_leaves_the_notes_after_it_in_place) {
  Rendering r;
  ASSERT_NE(r.synth, nullptr);
  r.synth->post_short(0, msg(0xC0, 115), kSendNow);
  r.blocks(8);
  // Taken out in the next block, frames 2048 to 2304: a note due at frame
  // 2200 (block boundary 2176) and a system-exclusive message of no meaning
  // to the synth, sent at once; then the note's end and a second note due
  // at 30000 (boundary 30016).
  r.synth->post_short(0, msg(0x90, 76, 120), Rendering::due(2200));
  std::uint8_t sysex[] = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
  ASSERT_TRUE(r.synth->post_long(sysex, sizeof sysex, kSendNow));
  r.synth->post_short(0, msg(0x80, 76), Rendering::due(2500));
  r.synth->post_short(0, msg(0x90, 76, 120), Rendering::due(30000));
  r.blocks(160);
  const long first = r.onset(0);
  ASSERT_GE(first, 2176);
  const long attack = first - 2176;
  EXPECT_LT(attack, 200);
  // The first note has faded by 20000; the second sounds at its own block.
  EXPECT_EQ(r.onset(20000), 30016 + attack);
}

// A piece on six channels of two groups with what each part must see of
// the others' channels: programs, a sustain pedal that holds notes past
// their note offs, a pitch bend, drums, and a GM System On in the middle
// (which resets the programs) with new programs after it. Posted whole
// before it renders; lasts kPieceFrames at Rendering::kRate.
constexpr std::int64_t kPieceFrames = 4 * 48000 + 1000;  // not a whole number of chunks

void post_piece(Synth& synth) {
  auto at = [&](std::int64_t frame, int group, std::uint32_t message) {
    ASSERT_TRUE(synth.post_short(group, message, Rendering::due(frame)));
  };
  const int programs[] = {0, 48, 19, 61};
  for (int ch = 0; ch < 4; ++ch) at(0, 0, msg(0xC0 | ch, programs[ch]));
  at(0, 1, msg(0xC0, 73));
  at(0, 0, msg(0xB1, 64, 127));
  for (int k = 0; k < 8; ++k) {
    const std::int64_t f = 2000 + k * 9000;
    for (int ch = 0; ch < 4; ++ch) {
      at(f + ch * 300, 0, msg(0x90 | ch, 55 + ch * 3 + k, 90));
      at(f + ch * 300 + 6000, 0, msg(0x80 | ch, 55 + ch * 3 + k));
    }
    at(f, 0, msg(0x99, k % 2 == 0 ? 36 : 38, 110));
    at(f + 4500, 0, msg(0x99, 42, 80));
    at(f + 1500, 1, msg(0x90, 72 + k, 100));
    at(f + 7000, 1, msg(0x80, 72 + k));
    at(f + 3000, 0, msg(0xE2, 0, 64 + 8 * (k % 4)));
  }
  at(60000, 0, msg(0xB1, 64, 0));
  const std::uint8_t gm_on[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  ASSERT_TRUE(synth.post_long(gm_on, sizeof gm_on, Rendering::due(100000)));
  at(100000, 0, msg(0xC0, 24));
  at(100000, 1, msg(0xC0, 56));
  for (int k = 0; k < 6; ++k) {
    const std::int64_t f = 104000 + k * 12000;
    at(f, 0, msg(0x90, 60 + k, 100));
    at(f + 200, 1, msg(0x90, 67 + k, 100));
    at(f + 400, 0, msg(0x91, 48 + k, 100));
    at(f + 9000, 0, msg(0x80, 60 + k));
    at(f + 9000, 1, msg(0x80, 67 + k));
    at(f + 9000, 0, msg(0x81, 48 + k));
  }
}


// The clock of the block that starts `done` frames into the piece.
FrameClock block_clock(std::int64_t done) {
  FrameClock clock;
  clock.origin_us = Rendering::kStart;
  clock.origin_frame = -done;
  clock.rate = Rendering::kRate;
  return clock;
}
// The piece through render(), interleaved, in Rendering's 256-frame blocks.
std::vector<float> live_piece() {
  Rendering r;
  std::vector<float> sound;
  if (r.synth == nullptr) return sound;
  post_piece(*r.synth);
  float left[Rendering::kBlock], right[Rendering::kBlock];
  for (std::int64_t done = 0; done < kPieceFrames; done += Rendering::kBlock) {
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(Rendering::kBlock, kPieceFrames - done));
    const FrameClock clock = block_clock(done);
    r.synth->render(left, right, n, clock);
    for (std::uint32_t i = 0; i < n; ++i) {
      sound.push_back(left[i]);
      sound.push_back(right[i]);
    }
  }
  return sound;
}

// The piece offline in `parts` parts on `threads` threads, scheduled in the
// same blocks, taken back as it comes and all of it at the end.
std::vector<float> offline_piece(int parts, int threads) {
  SynthConfig c;
  c.soundfont = kDefaultSoundFont;
  c.sample_rate = Rendering::kRate;
  c.lock_memory = false;
  c.offline = true;
  c.parts = parts;
  c.threads = threads;
  std::string error;
  const std::unique_ptr<Synth> synth = Synth::create(c, error);
  std::vector<float> sound;
  if (synth == nullptr) {
    ADD_FAILURE() << error;
    return sound;
  }
  EXPECT_EQ(synth->parts(), parts);
  EXPECT_EQ(synth->threads(), threads);
  post_piece(*synth);
  SynthChunk chunk;
  auto take = [&](bool wait) {
    while (synth->next_chunk(chunk, wait))
      for (std::uint32_t i = 0; i < chunk.frames; ++i) {
        sound.push_back(chunk.left[i]);
        sound.push_back(chunk.right[i]);
      }
  };
  for (std::int64_t done = 0; done < kPieceFrames; done += Rendering::kBlock) {
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(Rendering::kBlock, kPieceFrames - done));
    const FrameClock clock = block_clock(done);
    synth->schedule(n, clock);
    take(false);
  }
  take(true);
  EXPECT_EQ(sound.size(), std::size_t{kSynthChunk} * 2 * (kPieceFrames / kSynthChunk))
      << "before the end only whole chunks come back";
  synth->end_schedule();
  take(true);
  return sound;
}

double rms(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, v.size())));
}

TEST(Synth, offline_one_part_sounds_as_the_live_synth_and_more_parts_as_their_sum_on_any_number_of_threads) {
  const std::vector<float> live = live_piece();
  ASSERT_EQ(live.size(), 2 * static_cast<std::size_t>(kPieceFrames));
  ASSERT_GT(rms(live), 0.01);
  EXPECT_EQ(offline_piece(1, 1), live) << "one part is the live synth, bit for bit";

  const std::vector<float> four = offline_piece(4, 1);
  ASSERT_EQ(four.size(), live.size());
  EXPECT_EQ(offline_piece(4, 4), four) << "the threads change nothing";
  EXPECT_EQ(offline_piece(3, 2), offline_piece(3, 3));
  // Reverb and chorus are linear, but a FluidSynth voice's first block
  // ramps its gains from those of the voice its slot held before, which
  // differ between one instance and several: the sum may differ there, and
  // only there, from one instance's sound.
  std::vector<float> difference(live.size());
  for (std::size_t i = 0; i < live.size(); ++i) difference[i] = four[i] - live[i];
  EXPECT_LT(rms(difference), 0.003 * rms(live)) << "four parts sound as one synth";
}

TEST(Synth, each_port_plays_its_own_channels_and_sysex_parts_are_joined) {
  Rendering r;
  ASSERT_NE(r.synth, nullptr);
  ManualTimer clock;
  SynthMidiService ports(*r.synth, clock);
  std::uint16_t a = 0, b = 0;
  ASSERT_EQ(ports.open_output(kSynthDevice, nullptr, 0, a), 0);
  ASSERT_EQ(ports.open_output(kSynthDevice, nullptr, 0, b), 0);
  // An organ note on port A; port B's note off for the same channel and key
  // is for another instrument and leaves it sounding.
  ports.short_out_at(a, msg(0xC0, 19), Rendering::due(0));
  ports.short_out_at(a, msg(0x90, 60, 100), Rendering::due(0));
  ports.short_out_at(b, msg(0x80, 60), Rendering::due(4800));
  r.blocks(75);  // 0.4 s
  const double sounding = r.rms(9600, 14400);
  EXPECT_GT(sounding, 0.005);
  EXPECT_GT(r.rms(15000, 19200), 0.5 * sounding) << "port B's note off left port A's note alone";

  // GM System On, sent in two parts, resets the synth: the organ stops. A
  // message broken by a status byte is dropped and changes nothing.
  std::uint8_t broken[] = {0xF0, 0x7E, 0x7F, 0x90, 0x09, 0x01, 0xF7};
  MidiHeader hb{broken, sizeof broken};
  ASSERT_EQ(ports.long_out_at(a, &hb, Rendering::due(19200)), 0);
  r.blocks(75);
  EXPECT_GT(r.rms(34000, 38400), 0.5 * sounding) << "the broken message did not reset the synth";
  std::uint8_t part1[] = {0xF0, 0x7E, 0x7F};
  std::uint8_t part2[] = {0x09, 0x01, 0xF7};
  MidiHeader h1{part1, sizeof part1}, h2{part2, sizeof part2};
  ASSERT_EQ(ports.long_out_at(a, &h1, Rendering::due(38400)), 0);
  ASSERT_EQ(ports.long_out_at(a, &h2, Rendering::due(38400)), 0);
  r.blocks(225);  // 1.2 s: the reset releases the note, which fades
  EXPECT_LT(r.rms(91200, 96000), 0.05 * sounding) << "GM System On stopped the organ";

  ports.close_output(a);
  ports.close_output(b);
}

TEST(Synth, refuses_rates_it_cannot_play_and_soundfonts_it_cannot_load) {
  const std::string text = ::testing::TempDir() + "qvx-not-a-soundfont.sf2";
  std::ofstream(text) << "RIFF and nothing more";
  struct Case {
    std::string soundfont;
    std::uint32_t rate;
    std::string says;
  };
  const Case cases[] = {
      {kDefaultSoundFont, 4000, "8000 to 96000 Hz, not at 4000 Hz"},
      {kDefaultSoundFont, 192000, "not at 192000 Hz"},
      {"/nowhere/gm.sf2", 48000, "no SoundFont at /nowhere/gm.sf2"},
      {text, 48000, text + " is not a SoundFont (.sf2 or .sf3)"},
      {"", 48000, "no SoundFont is named"},
  };
  for (const Case& c : cases) {
    SynthConfig config;
    config.soundfont = c.soundfont;
    config.sample_rate = c.rate;
    std::string error;
    EXPECT_EQ(Synth::create(config, error), nullptr) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(Synth, without_a_choice_the_soundfont_is_the_environments_else_debians) {
  unsetenv("QUORVEL_SOUNDFONT");
  EXPECT_EQ(default_soundfont_path(), kDefaultSoundFont);
  setenv("QUORVEL_SOUNDFONT", "/env/x.sf3", 1);
  EXPECT_EQ(default_soundfont_path(), "/env/x.sf3");
  unsetenv("QUORVEL_SOUNDFONT");
}

void count_done(std::uint16_t handle, std::uint32_t message, std::uintptr_t user, std::uintptr_t, std::uintptr_t) {
  if (message == kMomDone) *reinterpret_cast<int*>(user) += handle;
}

TEST(SynthMidiService, the_synth_is_device_0_and_the_systems_devices_follow_in_every_list) {
  setenv("QUORVEL_SOUNDFONT", "/nowhere/gm.sf2", 1);
  ManualTimer clock;
  auto inner = std::make_unique<VirtualMidi>(clock);
  VirtualMidi& system = *inner;
  system.add_output("Ext A");
  system.add_output("Ext B");
  system.add_input("Keys");
  SynthMidiService front(std::move(inner));

  const auto outs = front.output_devices();
  ASSERT_EQ(outs.size(), 3u);
  EXPECT_EQ(outs[0].name, "Quorvel Synth");
  EXPECT_EQ(outs[0].unavailable, "no SoundFont at /nowhere/gm.sf2");
  EXPECT_EQ(outs[2].name, "Ext B");
  EXPECT_EQ(outs[2].unavailable, "");
  ASSERT_EQ(front.input_devices().size(), 1u) << "the synth is no input";

  std::uint16_t h = 0;
  EXPECT_EQ(front.open_output(kSynthDevice, nullptr, 0, h), kMidiErrBadDevice);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(front.synth_error(), "no SoundFont at /nowhere/gm.sf2");
  int done = 0;
  ASSERT_EQ(front.open_output(2, count_done, reinterpret_cast<std::uintptr_t>(&done), h), 0);
  EXPECT_EQ(front.short_out(h, msg(0x90, 60, 1)), 0);
  std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  MidiHeader header{sysex, sizeof sysex};
  EXPECT_EQ(front.long_out(h, &header), 0);
  EXPECT_EQ(done, h) << "the completion names the front's handle";
  const auto sent = system.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].device, 1) << "device 2 here is the system's device 1";
  front.close_output(h);

  // The engine numbers its choices by the same list: choice 1 is the synth
  // (which cannot open here, so port A falls back to "No device"), choice 3
  // the system's second output.
  auto owned = std::make_unique<EngineState>();
  EngineState& state = *owned;
  Engine e;
  e.s = &state;
  e.midi = &front;
  e.timer = &clock;
  state.pool.segments_requested = 1;
  state.timer_interval = 2;
  state.out_device_choice[0] = 1;
  state.out_device_choice[1] = 3;
  ASSERT_EQ(engine_init(e), kInitOk);
  EXPECT_STREQ(state.out_caps_table.load()[1].name, "Quorvel Synth");
  EXPECT_EQ(state.out_device_choice[0], 0);
  EXPECT_EQ(state.out_handle[0], 0);
  EXPECT_EQ(state.device_warning, 1);
  EXPECT_STREQ(state.out_refused[0].name, "Quorvel Synth") << "the device that refused, and why";
  EXPECT_STREQ(state.out_refused[0].reason, "no SoundFont at /nowhere/gm.sf2");
  EXPECT_NE(state.out_handle[1], 0);
  EXPECT_STREQ(state.out_refused[1].name, "");
  EXPECT_STREQ(state.out_refused[1].reason, "");
  engine_cleanup(e);
  unsetenv("QUORVEL_SOUNDFONT");
}

}  // namespace
}  // namespace qvx::platform

// qvx play following the JACK transport over a real JACK server. A client of
// the test's own is the transport's master: it starts, stops and relocates
// the transport, publishes bars and tempo as timebase master, and records
// what qvx plays with the transport frame at which each message is heard.

#include <gtest/gtest.h>
#include <jack/transport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jack_support.h"
#include "model/time_base.h"
#include "qvx_process.h"
#include "song_files.h"
#include "support/test_song.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// The song: 120 BPM to bar 3, then 90. Kept apart from the program's tempo
// map, so that the test counts frames its own way.
constexpr std::int32_t kTempoChange = kSongStart + 2 * 768;
constexpr int kTempoA = 12000, kTempoB = 9000;

// Frames from bar 1 to tick t at `rate`.
double frames_at(double t, double rate) {
  auto span = [&](double ticks, int tempo) { return ticks * 125.0 * rate / (4.0 * tempo); };
  if (t <= kTempoChange) return span(t - kSongStart, kTempoA);
  return span(kTempoChange - kSongStart, kTempoA) + span(t - kTempoChange, kTempoB);
}
// The tick at frame f (the inverse), with its fraction.
double tick_at(double f, double rate) {
  const double change = frames_at(kTempoChange, rate);
  if (f <= change) return kSongStart + f * 4.0 * kTempoA / (125.0 * rate);
  return kTempoChange + (f - change) * 4.0 * kTempoB / (125.0 * rate);
}

// Quarter notes 40, 41, ... from bar 1, a 16th long; and on channel 2 a
// pedal note 30 through each bar but its last 8th.
constexpr int kQuarters = 40;
constexpr std::int32_t quarter_tick(int k) { return kSongStart + 192 * k; }

std::string follow_song() {
  std::vector<Event> events;
  for (int k = 0; k < kQuarters; ++k) {
    if (k % 4 == 0) events.push_back(test::note_on(static_cast<std::uint32_t>(quarter_tick(k)), 30, 90, 2));
    events.push_back(test::note_on(static_cast<std::uint32_t>(quarter_tick(k)), static_cast<std::uint8_t>(40 + k)));
    events.push_back(test::note_off(static_cast<std::uint32_t>(quarter_tick(k) + 48), static_cast<std::uint8_t>(40 + k)));
    if (k % 4 == 3) events.push_back(test::note_off(static_cast<std::uint32_t>(quarter_tick(k) + 96), 30, 2));
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return event_time(&a) < event_time(&b); });
  return test::write_song("qvx-follow", events, [](EngineState& s, SongSettings&) {
    Event tempos[2]{};
    write_tempo_event(&tempos[0], 0, kTempoA);
    write_tempo_event(&tempos[1], kTempoChange, kTempoB);
    std::uint16_t blocks = 0;
    release_meta_chain(s.pool, s.tempo_play);
    s.tempo_play.first_event = write_new_chain(s.pool, tempos, 2, blocks);
    s.tempo_play.current_event = s.tempo_play.first_event.load();
    s.tempo_play.block_count = blocks;
    s.tempo_track_on = 1;
  });
}

// The transport's master and the ear: a MIDI input that keeps each message
// with the transport frame it is heard at (while rolling), and a timebase
// callback that publishes the song's bars and tempo.
class TransportMaster : public test::JackClient {
 public:
  struct Heard {
    Bytes bytes;
    bool rolling;
    std::int64_t frame;  // the transport's frame at the message, while rolling
  };

  explicit TransportMaster(const std::string& name) : JackClient(name) {
    add_port("in", JackPortIsInput);
    rate_ = jack_get_sample_rate(client_);
    if (jack_set_timebase_callback(client_, 0, &TransportMaster::timebase, this) != 0)
      throw std::runtime_error("cannot become timebase master");
    activate();
    jack_transport_stop(client_);
    jack_transport_locate(client_, 0);
  }
  ~TransportMaster() override {
    jack_transport_stop(client_);
    jack_release_timebase(client_);
    close();
  }

  double rate() const { return rate_; }
  std::uint32_t period() { return jack_get_buffer_size(client_); }
  bool connected() { return jack_port_connected(port_) > 0; }
  void start() { jack_transport_start(client_); }
  void stop() { jack_transport_stop(client_); }
  void locate(double frame) { jack_transport_locate(client_, static_cast<jack_nframes_t>(frame)); }
  // Waits (up to 8 s) until the rolling transport has reached `frame`.
  bool wait_rolled_to(double frame) {
    for (int i = 0; i < 8000; ++i) {
      if (rolling_.load() && static_cast<double>(frame_.load()) >= frame) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  std::vector<Heard> heard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

 private:
  void process(jack_nframes_t frames) override {
    jack_position_t pos{};
    const bool rolling = jack_transport_query(client_, &pos) == JackTransportRolling;
    rolling_.store(rolling);
    frame_.store(pos.frame);
    void* buf = jack_port_get_buffer(port_, frames);
    const std::uint32_t n = jack_midi_get_event_count(buf);
    for (std::uint32_t i = 0; i < n; ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, buf, i) != 0) continue;
      heard_.push_back({Bytes(ev.buffer, ev.buffer + ev.size), rolling, static_cast<std::int64_t>(pos.frame) + ev.time});
    }
  }
  // JACK's process thread: the song's bar, beat and tempo at the frame.
  static void timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int, void* self) {
    const double rate = static_cast<TransportMaster*>(self)->rate_;
    const auto t = static_cast<std::int32_t>(tick_at(pos->frame, rate)) - kSongStart;
    pos->valid = JackPositionBBT;
    pos->bar = t / 768 + 1;
    pos->beat = t % 768 / 192 + 1;
    pos->tick = t % 192;
    pos->bar_start_tick = (t / 768) * 768.0;
    pos->beats_per_bar = 4;
    pos->beat_type = 4;
    pos->ticks_per_beat = 192;
    pos->beats_per_minute = (t + kSongStart < kTempoChange ? kTempoA : kTempoB) / 100.0;
  }
  double rate_ = 48000;
  std::atomic<bool> rolling_{false};
  std::atomic<std::uint64_t> frame_{0};
  std::vector<Heard> heard_;
};

// Three runs of the transport: from bar 1 to a stop in bar 2; on from the
// stop across the tempo change at bar 3; a jump while rolling into bar 5
// and a stop in bar 6. Stops and the jump fall 0.6 of a beat after a beat,
// between a quarter's end and the next one, with the pedal sounding.
TEST(QvxFollow, starts_stops_and_relocates_with_the_transport_each_note_on_its_frame) {
  QVX_NEED_JACK();
  TransportMaster master("qvx-follow-master");
  const std::string song = follow_song();
  test::QvxProcess qvx({"play", song, "--jack-transport", "follow", "--port", "A=" + master.port_name(), "--seconds",
                        "30"});
  for (int i = 0; i < 500 && !master.connected(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(master.connected());
  std::this_thread::sleep_for(300ms);
  const double rate = master.rate();
  // The frame of a number of quarters after bar 1.
  auto beat_frame = [&](double beats) { return frames_at(kSongStart + 192 * beats, rate); };

  master.start();
  ASSERT_TRUE(master.wait_rolled_to(beat_frame(5.6)));  // bar 2, beat 2
  master.stop();
  std::this_thread::sleep_for(300ms);
  master.start();
  ASSERT_TRUE(master.wait_rolled_to(beat_frame(9.6)));  // bar 3, beat 2, at 90
  master.locate(beat_frame(16.3));                      // bar 5, beat 1
  ASSERT_TRUE(master.wait_rolled_to(beat_frame(20.6)));  // bar 6, beat 1
  master.stop();
  std::this_thread::sleep_for(300ms);
  qvx.signal(SIGTERM);
  const test::QvxRun r = qvx.wait(10s);
  ASSERT_EQ(r.status, 0) << r.err;

  // Every note of the three runs once, nothing else; the pedal of each bar
  // the runs start before or in.
  const std::vector<TransportMaster::Heard> heard = master.heard();
  std::multiset<int> quarters;
  std::multiset<int> pedals;
  std::vector<std::int64_t> lateness;
  std::set<int> sounding;
  int segment_of_last = -1;
  // Which run a tick belongs to.
  auto segment = [](std::int32_t tick) { return tick < quarter_tick(6) ? 0 : tick < quarter_tick(10) ? 1 : 2; };
  for (const auto& h : heard) {
    ASSERT_EQ(h.bytes.size(), 3u);
    const int kind = h.bytes[0] & 0xF0;
    const int key = (h.bytes[0] & 0x0F) * 128 + h.bytes[1];
    if (kind == 0x90 && h.bytes[2] != 0) {
      const bool pedal = h.bytes[1] == 30;
      const int k = pedal ? -1 : h.bytes[1] - 40;
      if (!pedal) quarters.insert(k);
      EXPECT_TRUE(h.rolling) << "note " << int{h.bytes[1]} << " heard while the transport stood";
      if (h.rolling) {
        // Which tick it is: the quarter's, or for the pedal the bar line
        // it was heard just after.
        const std::int32_t tick =
            pedal ? kSongStart + 768 * static_cast<std::int32_t>((tick_at(static_cast<double>(h.frame), rate) - kSongStart) / 768)
                  : quarter_tick(k);
        if (pedal) pedals.insert((tick - kSongStart) / 768 + 1);
        lateness.push_back(h.frame - static_cast<std::int64_t>(frames_at(tick, rate) + 0.5));
        // A run's first note finds nothing of the run before sounding.
        if (segment(tick) != segment_of_last) {
          EXPECT_TRUE(sounding.empty()) << sounding.size() << " notes still sound when a run starts at tick " << tick;
          segment_of_last = segment(tick);
        }
      }
      sounding.insert(key);
    } else {
      sounding.erase(key);
    }
  }
  EXPECT_TRUE(sounding.empty()) << sounding.size() << " notes hang at the end";
  const std::multiset<int> want_quarters = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 18, 19, 20};
  EXPECT_EQ(quarters, want_quarters);
  EXPECT_EQ(pedals, (std::multiset<int>{1, 2, 3, 6}));
  ASSERT_FALSE(lateness.empty());
  std::vector<std::int64_t> sorted = lateness;
  std::sort(sorted.begin(), sorted.end());
  const std::int64_t latency = sorted[sorted.size() / 2];
  // A cycle the server lost (a loaded machine) may move what it held: such
  // a run still needs nine in ten on the one latency.
  const auto near = std::count_if(lateness.begin(), lateness.end(),
                                  [&](std::int64_t l) { return std::llabs(l - latency) <= 1; });
  if (master.xruns() == 0) {
    for (std::size_t i = 0; i < lateness.size(); ++i)
      EXPECT_LE(std::llabs(lateness[i] - latency), 1) << "note " << i << " heard " << lateness[i] << " frames after its frame";
  }
  EXPECT_GE(near * 10, static_cast<long>(lateness.size()) * 9) << near << " of " << lateness.size();
  // One period, 1 ms and the output latency (8 ms): no more than that and 5 ms.
  EXPECT_GE(latency, static_cast<std::int64_t>(master.period()));
  EXPECT_LE(latency, static_cast<std::int64_t>(master.period() + 0.014 * rate));
  std::printf("follow: every note %lld frames (%.2f ms) after the transport reached it, spread %lld frames, period %u\n",
              static_cast<long long>(latency), static_cast<double>(latency) * 1000.0 / rate,
              static_cast<long long>(sorted.back() - sorted.front()), master.period());
}

}  // namespace
}  // namespace qvx

#include "shell/transport.h"

#include <algorithm>
#include <vector>

#include "engine/chase.h"
#include "engine/halt.h"
#include "engine/locate.h"
#include "engine/transport.h"
#include "model/chain_edit.h"
#include "model/tempo_map.h"
#include "model/song_tables.h"
#include "model/time_base.h"
#include "processing/edit_frame.h"
#include "processing/record_start.h"
#include "shell/arrangement.h"
#include "shell/track_list.h"

namespace qvx::shell {

namespace {

bool recording(const EngineState& s) noexcept { return s.record_armed != 0; }
bool internal_recording(const EngineState& s) noexcept { return s.internal_record_port != 0; }

struct BarGrid {
  std::int32_t origin;  // the signature's time
  std::int32_t bar;     // its bar length
  const Event* signature;
};

BarGrid bar_grid(const MetaChain& signature, std::int32_t p) noexcept {
  const Event* s = signature_at(signature, p);
  const int num = std::max(signature_numerator(s), 1);
  const int den = std::clamp(signature_denominator(s), 1, kTicksPerWhole);
  return {static_cast<std::int32_t>(event_time(s)), std::max(bar_ticks(num, den), 1), s};
}

}  // namespace

// --- bar arithmetic --------------------------------------------------------------

std::int32_t bar_start_at_or_before(const MetaChain& signature, std::int32_t p) noexcept {
  const BarGrid g = bar_grid(signature, p);
  // Before the first signature (the pre-start) its grid counts back from it.
  std::int32_t m = (p - g.origin) % g.bar;
  if (m < 0) m += g.bar;
  return p - m;
}

std::string tempo_caption(const EngineState& s) {
  const SyncSource source = sync_source(s);
  if (source == SyncSource::internal) return "Tempo";
  if (source != SyncSource::jack_follow) return "Tempo  " + std::string(sync_source_caption(source));
  if (s.transport_link == nullptr) return "No JACK transport";
  const std::uint8_t f = s.follow_state;
  return f == kFollowRolling ? "JACK rolling" : f == kFollowLocating ? "JACK starting" : "JACK stopped";
}

std::int32_t next_bar_line(const MetaChain& signature, std::int32_t p) noexcept {
  const BarGrid g = bar_grid(signature, p);
  const std::int32_t line = bar_start_at_or_before(signature, p) + g.bar;
  // A signature change before that line starts a bar of its own.
  const Event* n = next_slot(g.signature);
  if (p >= g.origin && event_kind(n) == EV_SIGNATURE) {
    const auto t = static_cast<std::int32_t>(event_time(n));
    if (t > p && t < line) return t;
  }
  return line;
}

std::int32_t bar_step_position(const MetaChain& signature, std::int32_t p, int direction, bool running) noexcept {
  std::int32_t r = p;
  if (direction < 0) {
    const std::int32_t start = bar_start_at_or_before(signature, p);
    if (start != p) {
      r = start;
      // While playing the position moves on at once: one bar further back,
      // so that repeated steps get anywhere.
      if (running) r = bar_start_at_or_before(signature, start - 1);
    } else {
      // The bar before a bar line is measured by the signature in force before it.
      r = bar_start_at_or_before(signature, p - 1);
    }
  } else {
    r = next_bar_line(signature, p);
  }
  return std::clamp<std::int32_t>(r, 0, kEndOfTimeline);
}

namespace {

// The numbers of a typed field, split at anything that is not a digit or a
// leading minus.
std::optional<std::vector<int>> numbers_of(const std::string& text, std::size_t most) {
  std::vector<int> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '.' || text[i] == ':' || text[i] == '/')) ++i;
    if (i >= text.size()) break;
    bool negative = false;
    if (text[i] == '-') {
      negative = true;
      ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = std::min<long>(v * 10 + (text[i] - '0'), 1'000'000);
      ++i;
    }
    if (out.size() == most) return std::nullopt;
    out.push_back(static_cast<int>(negative ? -v : v));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::int32_t> parse_position(const MetaChain& signature, const std::string& text, int grid_step,
                                           bool simple_bar_display) {
  const auto n = numbers_of(text, simple_bar_display ? 3 : 4);
  if (!n) return std::nullopt;
  auto field = [&](std::size_t i) { return i < n->size() ? (*n)[i] : 1; };
  const int grid = std::max(grid_step, 1);
  const std::int32_t in_beat = simple_bar_display ? field(2) - 1 : (field(2) - 1) * grid + field(3) - 1;
  const std::array<std::int32_t, 3> want{field(0), field(1), std::max(in_beat, 0)};
  // Positions show in order: the first one that shows at or after the typed one.
  auto shown = [&](std::int32_t p) {
    const MusicalPosition m = position_to_musical(signature, p, grid);
    return std::array<std::int32_t, 3>{m.bar, m.beat, m.tick_in_beat};
  };
  std::int32_t lo = 0, hi = kEndOfTimeline;
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (shown(mid) < want)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

std::optional<int> parse_tempo(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  long whole = 0;
  int digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6) {
    whole = whole * 10 + (text[i++] - '0');
    ++digits;
  }
  long hundredths = 0;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    ++i;
    for (int k = 0; k < 2; ++k) {
      hundredths *= 10;
      if (i < text.size() && text[i] >= '0' && text[i] <= '9') hundredths += text[i++] - '0';
    }
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (digits == 0 || i != text.size()) return std::nullopt;
  return static_cast<int>(std::min<long>(whole * 100 + hundredths, 1'000'000));
}

int groove_step(int step, bool smaller) noexcept {
  int s = step;
  if (smaller)
    s = s % 3 == 0 ? s - s / 3 : s - s / 4;
  else
    s = s % 3 == 0 ? s + s / 3 : s + s / 2;
  return std::clamp(s, kGrooveMin, kGrooveMax);
}

int groove_from_notes(int notes) noexcept {
  const int v = std::clamp(notes, 4, 48);
  int p = 4;
  while (p * 2 <= v) p *= 2;
  // p <= v < 1.5p gives p, else 1.5p.
  const int n = v < p + p / 2 ? p : p + p / 2;
  return std::clamp(kTicksPerWhole / n, kGrooveMin, kGrooveMax);
}

int denominator_step(int denominator, int direction) noexcept {
  int d = 1;
  while (d < denominator && d < 32) d *= 2;
  if (direction > 0) d *= 2;
  if (direction < 0) d /= 2;
  return std::clamp(d, 1, 32);
}

int tempo_step(int x, int right, int U) noexcept {
  const int from = right - U / 2 - x;
  if (from > 3 * U) return 100;
  if (from > U) return 10;
  return 1;
}

// --- the transport ---------------------------------------------------------------

std::int32_t Transport::row_start_point(int row) const noexcept {
  const ArrangementRow* arr = s_.arrangement.load();
  const std::int32_t start = row_start(arr, row);
  const std::int32_t pickup = arr[row].pickup;
  if (pickup <= 0) return start;
  // The lead-in in whole bars of the signature just before the row.
  const BarGrid g = bar_grid(s_.signature_play, start - 1);
  return std::max<std::int32_t>(start - (pickup + g.bar - 1) / g.bar * g.bar, 0);
}

int Transport::start_row(const TransportPrefs& prefs) const noexcept {
  return prefs.mixer_shown ? std::min<int>(s_.mixer_row_index, kSongRows - 1) : current_row(s_);
}

bool Transport::halt(bool reset) {
  // A position chosen while playing goes with the playing.
  pending_ = false;
  const bool was_recording = recording(s_);
  s_.capture_on.store_release(0);
  s_.capture_on_clock = 0;
  s_.click_now = 0;
  // The clock output's Stop goes out when the engine was playing.
  bool released = lead_ != nullptr ? lead_->stop() : transport_stop(s_);
  if (reset) released = request_and_wait(s_, s_.req_reset) && released;
  if (was_recording) commit();
  return released;
}

void Transport::commit() {
  if (processing_ == nullptr) return;
  ProcessContext c{s_, *processing_, ask_};
  RecordCommitOptions o;
  o.replace_from = replace_from_;
  o.mixer_shown = from_mixer_;
  replace_from_ = -1;
  commit_ = commit_recording(c, s_.record_pattern, std::clamp<int>(s_.current_track, 0, kTracks - 1), o);
}

bool Transport::move_to(std::int32_t position, const TransportPrefs& prefs) {
  if (!locate(s_, position)) return false;
  pending_ = false;
  pending_value_ = s_.song_position;
  if (lead_ != nullptr && !running()) lead_->follow_position();
  if (prefs.chase_events) (void)chase_fill(s_, s_.song_position);
  return true;
}

const Message* Transport::start_at(std::int32_t position, const TransportPrefs& prefs) {
  if (!move_to(position, prefs)) return &tmsg::kEngineBusy;
  clock_out_start(s_, s_.song_position, prefs.sync);
  s_.song_end_reached = 0;
  s_.position_overflow = 0;
  s_.capture_on_clock = 0;
  start_engine();
  return nullptr;
}

const Message* Transport::restart_at(std::int32_t position, const TransportPrefs& prefs) {
  // Only the engine halts: a recording goes on from the new place.
  (void)halt_engine(s_);
  pending_ = false;
  clock_out_stop(s_, false);
  return start_at(position, prefs);
}

const Message* Transport::play(const TransportPrefs& prefs) {
  if (following()) return s_.transport_link != nullptr && s_.transport_link->request_start() ? nullptr : &tmsg::kNoJackTransport;
  const bool released = halt(false);
  std::int32_t start = kSongStart;
  if (s_.cycle_on != 0)
    start = s_.left_locator;
  else if (s_.song_mode != 0)
    start = row_start_point(start_row(prefs));
  if (const Message* m = start_at(start, prefs)) return m;
  return released ? nullptr : &tmsg::kNotesNotReleased;
}

bool Transport::stop_now(const TransportPrefs& prefs) { return halt(prefs.reset_on_stop); }

const Message* Transport::stop(const TransportPrefs& prefs, bool arrange) {
  if (following()) return s_.transport_link != nullptr && s_.transport_link->request_stop() ? nullptr : &tmsg::kNoJackTransport;
  const bool was_stopped = !running();
  const bool released = stop_now(prefs);
  // A real stop tells the clock output's followers even when nothing ran.
  if (was_stopped) clock_out_stop(s_, false);
  if (was_stopped) {
    // Stop twice: back to the start, without the locators.
    std::int32_t start = kSongStart;
    if (s_.song_mode != 0) {
      if (arrange)
        s_.song_row_index = 0;
      else if (prefs.mixer_shown)
        s_.song_row_index = static_cast<std::uint8_t>(start_row(prefs));
      start = row_start_point(start_row(prefs));
    }
    if (!move_to(start, prefs)) return &tmsg::kEngineBusy;
  }
  return released ? nullptr : &tmsg::kNotesNotReleased;
}

const Message* Transport::resume(const TransportPrefs& prefs) {
  if (s_.ext_sync == 0 && !move_to(s_.song_position, prefs)) return &tmsg::kEngineBusy;
  clock_out_resume(s_, prefs.sync);
  start_engine();
  return nullptr;
}

const Message* Transport::pause(const TransportPrefs& prefs) {
  if (following()) {
    if (s_.transport_link == nullptr) return &tmsg::kNoJackTransport;
    // The transport keeps its place when it stops: pause is a stop there,
    // and pressed again it rolls on from where it stands.
    const bool ok = running() ? s_.transport_link->request_stop() : s_.transport_link->request_start();
    return ok ? nullptr : &tmsg::kNoJackTransport;
  }
  if (running()) {
    const bool armed = recording(s_);
    if (lead_ != nullptr) lead_->stop_transport_only();
    (void)halt_engine(s_);
    clock_out_stop(s_, true);
    if (armed) {
      // The recording waits for the transport to run again.
      s_.capture_on.store_release(0);
      s_.capture_on_clock = 1;
    }
    pending_ = false;
    return request_and_wait(s_, s_.req_release_all) ? nullptr : &tmsg::kNotesNotReleased;
  }
  if (s_.capture_on_clock != 0) {
    if (const Message* m = resume(prefs)) return m;
    // The lead turns the capture on when the engine starts with the transport.
    if (lead_ != nullptr) return nullptr;
    s_.capture_on_clock = 0;
    s_.capture_on.store_release(1);
    return nullptr;
  }
  if (recording(s_)) return nullptr;
  return resume(prefs);
}

const Message* Transport::bar_step(int direction, int bars, const TransportPrefs& prefs) {
  const bool playing = running();
  std::int32_t p = playing ? pending_value_ : s_.song_position.load();
  for (int i = 0; i < std::max(bars, 1); ++i) p = bar_step_position(s_.signature_play, p, direction, playing);
  return set_position(p, prefs);
}

const Message* Transport::set_position(std::int32_t value, const TransportPrefs& prefs) {
  const std::int32_t p = std::clamp<std::int32_t>(value, 0, kEndOfTimeline);
  if (following()) {
    // The transport moves, and the song with it (bar 1 at its frame 0).
    platform::TransportSnapshot t;
    platform::TransportLink* link = s_.transport_link;
    if (link == nullptr || !link->read(t) || t.sample_rate == 0) return &tmsg::kNoJackTransport;
    const TempoMap map{s_.tempo_track_on != 0 ? &s_.tempo_play : nullptr, s_.tempo, &s_.signature_play};
    const std::int64_t frame = ticks_to_frames(map, kSongStart, std::max(p, kSongStart), t.sample_rate);
    return link->request_locate(static_cast<std::uint64_t>(std::max<std::int64_t>(frame, 0))) ? nullptr
                                                                                             : &tmsg::kNoJackTransport;
  }
  if (running()) {
    pending_ = true;
    pending_value_ = p;
    return nullptr;
  }
  return move_to(p, prefs) ? nullptr : &tmsg::kEngineBusy;
}

const Message* Transport::recall_position(int n, const TransportPrefs& prefs) {
  const auto& m = position_memory_[static_cast<std::size_t>(n & 3)];
  if (!m) return nullptr;
  // Following, the transport goes there and the song with it.
  if (following()) return set_position(*m, prefs);
  if (!running()) {
    clock_out_position(s_, *m, prefs.sync);
    return move_to(*m, prefs) ? nullptr : &tmsg::kEngineBusy;
  }
  return restart_at(*m, prefs);
}

const Message* Transport::recall_locators(int n, const TransportPrefs& prefs) {
  const auto& m = locator_memory_[static_cast<std::size_t>(n & 3)];
  if (!m) return nullptr;
  s_.left_locator = m->left;
  s_.right_locator = m->right;
  seen_left_ = m->left;
  // The cycle is not followed on the JACK transport: only the locators change.
  if (s_.cycle_on == 0 || !running() || following()) return nullptr;
  return restart_at(m->left, prefs);
}

void Transport::set_left_locator(std::int32_t value) {
  s_.left_locator = std::clamp<std::int32_t>(value, 0, kLocatorMax);
}

void Transport::set_right_locator(std::int32_t value) {
  s_.right_locator = std::clamp<std::int32_t>(value, 0, kLocatorMax);
}

const Message* Transport::toggle_cycle() {
  if (recording(s_)) return &tmsg::kCantWhileRecording;
  if (internal_recording(s_)) return &tmsg::kInternalRecordActive;
  if (s_.cycle_on != 0) {
    s_.cycle_on = 0;
    return nullptr;
  }
  s_.auto_punch = 0;
  s_.cycle_on = 1;
  seen_left_ = s_.left_locator;
  // Playing already: the jump back needs the cursors at the left locator.
  if (running() && !retake_cycle_snapshot(s_)) {
    s_.cycle_on = 0;
    return &tmsg::kEngineBusy;
  }
  return nullptr;
}

const Message* Transport::toggle_punch() {
  if (recording(s_)) return &tmsg::kCantWhileRecording;
  if (internal_recording(s_)) return &tmsg::kInternalRecordActive;
  if (s_.auto_punch != 0) {
    s_.auto_punch = 0;
  } else {
    s_.auto_punch = 1;
    s_.cycle_on = 0;
  }
  return nullptr;
}

void Transport::apply_solo() {
  if (!solo_) {
    for (int set = 0; set < 2; ++set)
      for (int t = 0; t < kTracks; ++t) s_.track_enable[set][t] = 1;
    return;
  }
  for (int set = 0; set < 2; ++set)
    for (int t = 0; t < kTracks; ++t) s_.track_enable[set][t] = 0;
  const int track = std::clamp<int>(s_.current_track, 0, kTracks - 1);
  s_.track_enable[s_.record_parallel != 0 ? 1 : 0][track] = 1;
  // The engine ends what the tracks now silent have sounding; the soloed
  // track plays on.
  (void)request_and_wait(s_, s_.req_release_changed);
}

void Transport::toggle_solo() {
  solo_ = !solo_;
  apply_solo();
}

const Message* Transport::toggle_tempo_track() {
  if (s_.ext_sync != 0) return nullptr;
  // Halted first: no step may follow the track from a cursor of before.
  const Halt h = halt_engine(s_);
  if (!h.paused) {
    resume_engine(s_, h.was_running);
    return &tmsg::kEngineBusy;
  }
  const bool on = s_.tempo_track_on == 0;
  s_.tempo_track_on = on ? 1 : 0;
  if (!on) set_clock_increment(s_, clock_increment_for(s_.tempo));
  // The engine's tempo follows the track (or the song tempo) at once.
  const bool located = !h.was_running || locate(s_, s_.song_position);
  resume_engine(s_, h.was_running);
  publish_tempo();
  return located ? nullptr : &tmsg::kEngineBusy;
}

const Message* Transport::toggle_signature_track() {
  const Halt h = halt_engine(s_);
  if (!h.paused) {
    resume_engine(s_, h.was_running);
    return &tmsg::kEngineBusy;
  }
  const bool on = s_.signature_track_on == 0;
  s_.signature_track_on = on ? 1 : 0;
  s_.signature_play = on ? s_.signature_chain_b : s_.signature_chain_a;
  // The bar counters follow the signature now in force.
  place_cursors(s_, s_.song_position);
  resume_engine(s_, h.was_running);
  publish_tempo();
  return nullptr;
}

const Message* Transport::toggle_song_mode() {
  if (recording(s_)) return &tmsg::kCantWhileRecording;
  const Halt h = halt_engine(s_);
  if (!h.paused) {
    resume_engine(s_, h.was_running);
    return &tmsg::kEngineBusy;
  }
  const bool on = s_.song_mode == 0;
  s_.record_parallel = static_cast<std::int16_t>(on && s_.current_pattern == kParallelPattern ? 1 : 0);
  s_.song_mode = on ? 1 : 0;
  const bool located = !h.was_running || locate(s_, s_.song_position);
  resume_engine(s_, h.was_running);
  return located ? nullptr : &tmsg::kEngineBusy;
}

const Message* Transport::set_tempo(int tempo) {
  if (s_.ext_sync != 0) return nullptr;
  if (s_.tempo_track_on != 0) return &tmsg::kTempoTrackActive;
  const int t = std::clamp(tempo, kTempoFieldMin, kTempoFieldMax);
  s_.tempo = static_cast<std::int16_t>(t);
  // Written while the engine plays: a step that reads the two halves across
  // the change is off by less than 1/4096 tick once.
  set_clock_increment(s_, clock_increment_for(t));
  publish_tempo();
  return nullptr;
}

const Message* Transport::set_signature(int numerator, int denominator) {
  if (s_.signature_track_on != 0) return &tmsg::kSignatureTrackActive;
  const int num = std::clamp(numerator, 1, 32);
  const int den = denominator_step(std::clamp(denominator, 1, 32), 0);
  Event* fixed = s_.signature_chain_a.first_event;
  if (fixed == nullptr) return nullptr;
  const Halt h = halt_engine(s_);
  if (!h.paused) {
    resume_engine(s_, h.was_running);
    return &tmsg::kEngineBusy;
  }
  write_signature_event(fixed, kSongStart, num, den);
  place_cursors(s_, s_.song_position);
  resume_engine(s_, h.was_running);
  publish_tempo();
  return nullptr;
}

ProcResult Transport::record(bool replace, const TransportPrefs& prefs) {
  if (capturing()) return ProcResult::done();
  // The record start runs the engine on its own clock; the follower does not.
  if (following()) return ProcResult::refused(tmsg::kNoRecordWhileFollowing);
  if (processing_ == nullptr) return ProcResult::invalid();
  ProcessContext c{s_, *processing_, ask_};
  RecordStartOptions o;
  o.replace = replace;
  o.count_in_bars = prefs.count_in_bars;
  o.sync = prefs.sync;
  o.mixer_shown = prefs.mixer_shown;
  o.mixer_port = prefs.mixer_port;
  pending_ = false;
  replace_from_ = -1;  // a Record replaces by its own rule
  from_mixer_ = prefs.mixer_shown;
  // Leading the JACK transport the recording starts with it, as Play does:
  // a follower hears and counts the bars recorded over.
  o.start = lead_ == nullptr;
  const ProcResult r = start_recording(c, o);
  if (!o.start && r.ok()) start_engine();
  return r;
}

const Message* Transport::drop_in_or_out(const TransportPrefs& prefs, bool replace_from_here) {
  if (capturing()) {
    // Drop Out: the playing goes on, what was captured goes into the track.
    s_.capture_on.store_release(0);
    s_.capture_on_clock = 0;
    s_.click_now = 0;
    commit();
    return nullptr;
  }
  const int pattern = s_.current_pattern;
  const int track = std::clamp<int>(s_.current_track, 0, kTracks - 1);
  if (prefs.mixer_shown) {
    // The capture holds moves for the mixer's port: a track on another
    // port would play them back elsewhere.
    TrackParams& current = track_of(s_, pattern, track);
    if ((current.port & 3) != (prefs.mixer_port & 3)) return &msg::kMixerPortDiffers;
    if (current.has_data == 0) {
      // Each move keeps its own channel.
      current.channel = kKeepChannel;
      s_.thru_channel = kKeepChannel;
    }
  }
  from_mixer_ = prefs.mixer_shown;
  s_.auto_punch = 0;
  if (internal_recording(s_)) {
    s_.thru_on = 0;
    s_.click_on = 0;
  }
  s_.record_pattern = static_cast<std::int16_t>(pattern);
  // Nothing plays the takes until `takes_play`, so they are prepared in place.
  if (s_.cycle_on != 0) {
    prepare_takes(s_, track_of(s_, pattern, track));
    s_.takes_play = 1;
  }
  replace_from_ = -1;
  if (replace_from_here) {
    // The old material falls silent while the new is played over it (after
    // the takes took the track's values, so they sound). Muted first: the
    // engine skips a muted track, note stops included, so a note it started
    // between a release and the mute would hang.
    TrackParams& tp = track_of(s_, pattern, track);
    s_.saved_track = static_cast<std::int16_t>(track);
    s_.saved_track_mute = tp.mute.load();
    tp.mute = 1;
    release_track_notes(s_, pattern, track);
    replace_from_ = s_.song_position;
  }
  const bool in_row = s_.song_mode != 0 && s_.record_parallel == 0;
  // In the mixer the take belongs to the row it was opened at, as for a
  // punch-in there, not to the row the song has played on to.
  s_.record_offset = in_row ? row_start(s_.arrangement.load(), start_row(prefs)) - kSongStart : 0;
  reset_capture(s_);
  s_.sysex_bytes_in = 0;
  s_.sysex_count = 0;
  s_.sysex_open = 0;
  s_.click_now = 1;
  s_.record_armed = 1;
  // The capture starts last: everything it writes with is in place.
  if (running())
    s_.capture_on.store_release(1);
  else
    s_.capture_on_clock = 1;
  return nullptr;
}

void Transport::mute_latest_take() {
  if (s_.takes_play == 0) return;
  for (int t = std::min<int>(s_.take_index, kTracks - 1); t >= 0; --t) {
    const TrackParams& tp = track_of(s_, kTakesPattern, t);
    if (tp.has_data == 0 || tp.mute != 0) continue;
    (void)set_column(s_, kTakesPattern, t, TrackColumn::mute, 1);
    return;
  }
}

std::string Transport::set_sync_source(SyncSource source) {
  const SyncSource before = sync_source(s_);
  if (before != source && running() && (is_jack_transport(before) || is_jack_transport(source))) (void)halt(false);
  if (source == SyncSource::jack_lead && own_lead_ == nullptr) {
    std::string why;
    own_lead_ = TransportLead::open(s_, "Quorvel Transport", why);
    if (own_lead_ == nullptr) return why.empty() ? std::string("no JACK server answered") : why;
    lead_ = own_lead_.get();
  } else if (source != SyncSource::jack_lead && own_lead_ != nullptr) {
    lead_ = nullptr;
    own_lead_.reset();
  }
  if (source == SyncSource::midi_clock) {
    if (s_.tempo_track_on != 0) (void)toggle_tempo_track();
    qvx::set_sync_source(s_, source);
    s_.ext_clock_credit = 0;
    ext_tempo_sum_ = ext_tempo_ticks_ = ext_tempo_shown_ = 0;
    return {};
  }
  qvx::set_sync_source(s_, source);
  // The song's tempo again.
  set_clock_increment(s_, clock_increment_for(s_.tempo));
  if (lead_ != nullptr) lead_->publish_tempo();
  return {};
}

void Transport::song_replaced() {
  solo_ = false;
  apply_solo();
  pending_ = false;
  pending_value_ = s_.song_position;
  seen_left_ = s_.left_locator;
}

TickReport Transport::tick(int button_code, const TransportPrefs& prefs, bool editor) {
  TickReport r;
  const bool held = button_code != 0;
  // The clock output's followers learn where a standing transport is.
  if (s_.clock_out_on != 0 && !running() && s_.sync_aux == -1) clock_out_position(s_, s_.song_position, prefs.sync);
  if (lead_ != nullptr) {
    // The editors' tempo and signature edits, published as the transport
    // runs (the transport's own fields publish at once).
    lead_->publish_tempo_if_changed();
    switch (lead_->poll()) {
      case TransportLead::Change::lost:
        r.message = &tmsg::kLeadLost;
        break;
      case TransportLead::Change::stopped_by_other:
        (void)stop_now(prefs);
        r.transport = r.position = true;
        break;
      case TransportLead::Change::located_by_other:
        r.position = true;
        break;
      case TransportLead::Change::none:
        break;
    }
  }
  // A position chosen while playing is taken once the buttons are up.
  if (!held && pending_ && running() && jack_leading()) {
    // The transport moves there and the engine starts again with it.
    if (const Message* m = restart_at(pending_value_, prefs)) r.message = m;
    r.position = true;
  } else if (!held && pending_ && running()) {
    if (s_.clock_out_on != 0) {
      const Halt h = halt_engine(s_);
      clock_out_position(s_, pending_value_, prefs.sync);
      if (!move_to(pending_value_, prefs)) r.message = &tmsg::kEngineBusy;
      resume_engine(s_, h.was_running);
    } else if (!move_to(pending_value_, prefs)) {
      r.message = &tmsg::kEngineBusy;
    }
    r.position = true;
  }
  // Locators moved while playing: the cycle jumps to where they are now.
  if (s_.left_locator != seen_left_ && !held) {
    if (running() && s_.cycle_on != 0) (void)retake_cycle_snapshot(s_);
    seen_left_ = s_.left_locator;
  }
  // The JACK transport's state, shown beside the sync source.
  if (following() && s_.follow_state != follow_shown_) {
    follow_shown_ = s_.follow_state;
    r.transport = true;
  }
  // The master's start, continue and stop.
  if (s_.ext_sync != 0) {
    if (s_.ext_start_seen != 0 || s_.ext_continue_seen != 0) {
      if (s_.clock_out_on != 0) {
        // Passed on to what follows this program, on port A.
        s_.send_message[0] = 0xFB;
        s_.send_message[1] = 0;
        s_.send_message[2] = 0;
        s_.send_port = 0;
        (void)request_and_wait(s_, s_.send_request);
      }
      s_.ext_start_seen = 0;
      s_.ext_continue_seen = 0;
      r.transport = true;
    }
    if (s_.ext_stop_seen != 0) {
      (void)stop_now(prefs);
      s_.ext_stop_seen = 0;
      r.transport = true;
    }
  }
  if (running() || s_.sync_locate_posted != 0) {
    if (!held && !pending_) pending_value_ = s_.song_position;
    s_.sync_locate_posted = 0;
    r.position = true;
  }
  // Punching in shows the recording; punching out ends it.
  if (!editor && s_.punch_state != 0) {
    if (s_.punch_state == 2) (void)drop_in_or_out(prefs);
    s_.punch_state = 0;
    r.transport = true;
  }
  if (s_.capture_ok == 0) {
    // The event pool ran out while capturing: what was caught is kept.
    (void)stop_now(prefs);
    s_.capture_ok = 1;
    r.transport = true;
  }
  if (s_.position_overflow != 0) {
    // The engine stopped itself at the end of the time line.
    (void)stop_now(prefs);
    s_.position_overflow = 0;
    r.message = &tmsg::kMaxBarLength;
    r.repaint_all = r.reset_mouse = r.transport = true;
  }
  // The master's tempo, averaged over ten ticks.
  if (s_.ext_sync != 0) {
    ext_tempo_sum_ += s_.ext_tempo;
    if (++ext_tempo_ticks_ == 10) {
      if (running()) {
        ext_tempo_shown_ = std::clamp(ext_tempo_sum_ / 10, 1, 325) * 100;
        r.tempo = true;
      }
      ext_tempo_sum_ = ext_tempo_ticks_ = 0;
    }
  }
  if (s_.song_end_reached != 0) {
    (void)halt(false);
    s_.song_end_reached = 0;
    r.transport = r.position = true;
  }
  return r;
}

}  // namespace qvx::shell

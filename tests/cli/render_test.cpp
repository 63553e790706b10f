// qvx render through the built-in synth into WAV files, read back with
// libsndfile: the same song gives the same bytes, the file lasts the song
// and its fade, notes start where their ticks put them, one changed note
// changes the sound from there on, --song plays the arrangement's rows and
// --from starts later, and every refusal leaves the target as it was.
// Needs Debian's General MIDI SoundFont (fluid-soundfont-gm).

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/song_file.h"
#include "model/song_tables.h"
#include "platform/synth.h"
#include "support/test_song.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- a format 0 MIDI file of the test's own (192 ticks a quarter)

struct Note {
  std::int32_t tick, length;
  int pitch, velocity;
};

struct Song {
  std::uint32_t quarter_us = 500000;  // 120 BPM
  int program = 0;
  std::vector<Note> notes;

  std::string write(const std::string& path) const {
    struct Ev {
      std::int32_t tick;
      int order;
      Bytes bytes;
    };
    std::vector<Ev> ev;
    ev.push_back({0, 0, {0xFF, 0x51, 0x03, static_cast<unsigned char>(quarter_us >> 16),
                         static_cast<unsigned char>(quarter_us >> 8), static_cast<unsigned char>(quarter_us)}});
    ev.push_back({0, 1, {0xC0, static_cast<unsigned char>(program)}});
    for (const Note& n : notes) {
      ev.push_back({n.tick, 3, {0x90, static_cast<unsigned char>(n.pitch), static_cast<unsigned char>(n.velocity)}});
      ev.push_back({n.tick + n.length, 2, {0x80, static_cast<unsigned char>(n.pitch), 0x40}});
    }
    std::stable_sort(ev.begin(), ev.end(),
                     [](const Ev& a, const Ev& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });
    std::string body;
    std::int32_t at = 0;
    for (const Ev& e : ev) {
      std::uint32_t d = static_cast<std::uint32_t>(e.tick - at);
      at = e.tick;
      char b[5];
      int k = 0;
      b[k++] = static_cast<char>(d & 0x7F);
      while ((d >>= 7) != 0) b[k++] = static_cast<char>(0x80 | (d & 0x7F));
      while (k > 0) body += b[--k];
      body.append(e.bytes.begin(), e.bytes.end());
    }
    body += std::string("\x00\xFF\x2F\x00", 4);
    std::string file("MThd\0\0\0\x06\0\0\0\x01\0\xC0", 14);
    file += "MTrk";
    for (int k = 3; k >= 0; --k) file += static_cast<char>((body.size() >> (8 * k)) & 0xFF);
    file += body;
    std::ofstream(path, std::ios::binary) << file;
    return path;
  }

  // Seconds from the first tick to `tick` at the song's tempo (the engine
  // keeps the tempo's exact time).
  double seconds_at(std::int32_t tick) const { return tick * (quarter_us / 192.0) / 1e6; }
  std::int32_t last_tick() const {
    std::int32_t last = 0;
    for (const Note& n : notes) last = std::max(last, n.tick + n.length);
    return last;
  }
};

// ---- running qvx

struct QvxResult {
  int status = -1;
  std::string err;
};

std::string shell_quote(const std::string& s) { return "'" + s + "'"; }

// Runs qvx with the arguments (stdout to /dev/null) and keeps stderr.
QvxResult qvx(const std::vector<std::string>& args, const std::string& env = "") {
  std::string cmd = env + " " + std::string(QVX_BINARY);
  for (const std::string& a : args) cmd += " " + shell_quote(a);
  cmd += " 2>&1 >/dev/null";
  QvxResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) r.err += buf;
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A folder of this process's own, made new and removed at its exit: one
// named by the process id alone may be one an earlier run left behind with
// its files, once process ids come round again.
std::string temp_dir() {
  static const struct Dir {
    std::string path;
    Dir() {
      std::string d = ::testing::TempDir() + "qvx-render-XXXXXX";
      path = mkdtemp(d.data()) != nullptr ? d + "/" : ::testing::TempDir();
    }
    ~Dir() {
      if (path != ::testing::TempDir()) std::filesystem::remove_all(path);
    }
  } dir;
  return dir.path;
}

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- reading and measuring the WAV

struct Wav {
  int rate = 0;
  int format = 0;
  std::vector<float> left;  // the louder of both channels per frame
  double seconds() const { return static_cast<double>(left.size()) / rate; }

  // The first frame at or after `from` whose level passes `threshold`; -1 for none.
  long onset(long from, float threshold) const {
    for (long i = std::max(0L, from); i < static_cast<long>(left.size()); ++i)
      if (left[static_cast<std::size_t>(i)] > threshold) return i;
    return -1;
  }
  double rms(double from_s, double to_s) const {
    const auto a = static_cast<std::size_t>(from_s * rate), b = static_cast<std::size_t>(to_s * rate);
    double sum = 0;
    for (std::size_t i = a; i < b && i < left.size(); ++i) sum += left[i] * left[i];
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, b - a)));
  }
  // One past the last frame whose level passes `threshold`.
  long last_above(float threshold) const {
    for (long i = static_cast<long>(left.size()) - 1; i >= 0; --i)
      if (left[static_cast<std::size_t>(i)] > threshold) return i + 1;
    return 0;
  }
};

Wav read_wav(const std::string& path) {
  Wav w;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return w;
  w.rate = info.samplerate;
  w.format = info.format;
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  w.left.resize(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < w.left.size(); ++i)
    w.left[i] = std::max(std::fabs(frames[2 * i]), std::fabs(frames[2 * i + 1]));
  return w;
}

// A bar of piano chords and single notes at 120 BPM, about 3.3 s.
Song piano_song() {
  Song s;
  for (int k = 0; k < 8; ++k) s.notes.push_back({192 + k * 192, 150, 60 + (k * 5) % 12, 100});
  s.notes.push_back({192 * 9, 384, 48, 110});
  s.notes.push_back({192 * 9, 384, 55, 110});
  s.notes.push_back({192 * 9, 384, 64, 110});
  return s;
}

TEST(Render, the_same_song_gives_the_same_bytes_lasting_the_song_and_its_fade) {
  const Song song = piano_song();
  const std::string mid = song.write(temp_dir() + "piano.mid");
  const std::string a = temp_dir() + "piano-a.wav", b = temp_dir() + "piano-b.wav";
  const QvxResult ra = qvx({"render", mid, a});
  ASSERT_EQ(ra.status, 0) << ra.err;
  const QvxResult rb = qvx({"render", mid, b});
  ASSERT_EQ(rb.status, 0) << rb.err;
  const Bytes bytes_a = read_bytes(a);
  EXPECT_EQ(bytes_a, read_bytes(b)) << "the render is deterministic";

  const Wav w = read_wav(a);
  ASSERT_EQ(w.rate, 44100);
  EXPECT_EQ(w.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // Every note sounds: each beat with a note is well above the noise floor.
  for (const Note& n : song.notes) {
    const double at = song.seconds_at(n.tick);
    EXPECT_GT(w.rms(at + 0.01, at + 0.2), 0.01) << "note at tick " << n.tick;
  }
  EXPECT_LT(w.rms(0, song.seconds_at(192) - 0.005), 1e-4) << "silence before the first note";
  // The file ends once the sound has faded: the last audible frame lies
  // after the last note's end, and the file stops within 50 ms of it.
  const double song_end = song.seconds_at(song.last_tick());
  const double faded = static_cast<double>(w.last_above(1e-4f)) / w.rate;
  EXPECT_GT(faded, song_end);
  EXPECT_LT(faded - song_end, 5.0) << "a piano chord fades within seconds";
  EXPECT_NEAR(w.seconds(), faded, 0.05);
  EXPECT_LT(w.rms(w.seconds() - 0.01, w.seconds()), 1e-4) << "silent at the end";
  EXPECT_EQ(files_in(temp_dir()).size(), 3u) << "no temporary file is left";
}

TEST(Render, notes_start_on_the_synth_block_nearest_their_ideal_sample) {
  // At 120 BPM a tick lasts 2.604 ms, off the engine's 2 ms steps; at 44.1
  // kHz the ticks fall at every phase of the synth's 64-frame blocks. Short
  // woodblock notes, far apart.
  Song song;
  song.program = 115;
  for (int k = 0; k < 24; ++k) song.notes.push_back({100 + k * 150 + (k * 7) % 11, 20, 76, 120});
  const std::string mid = song.write(temp_dir() + "onsets.mid");
  const std::string wav = temp_dir() + "onsets.wav";
  const QvxResult r = qvx({"render", mid, wav});
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav w = read_wav(wav);
  ASSERT_EQ(w.rate, 44100);
  const long block = static_cast<long>(qvx::platform::kSynthBlock);

  std::vector<long> from_block, from_ideal;
  for (const Note& n : song.notes) {
    const long ideal = std::lround(song.seconds_at(n.tick) * w.rate);
    const long nearest = (ideal + block / 2) / block * block;
    const long onset = w.onset(ideal - 2 * block, 0.01f);
    ASSERT_GE(onset, 0) << "note at tick " << n.tick;
    from_block.push_back(onset - nearest);
    from_ideal.push_back(onset - ideal);
  }
  // FluidSynth starts voices on its block grid only: every note lies the
  // same distance (the woodblock's attack) after the boundary nearest its
  // ideal sample, so within half a block of that sample.
  const long attack = from_block[0];
  for (std::size_t i = 0; i < from_block.size(); ++i) {
    EXPECT_EQ(from_block[i], attack) << "note " << i;
    EXPECT_LE(std::labs(from_ideal[i] - attack), block / 2) << "note " << i << ": within half a block of its ideal sample";
  }
  EXPECT_LT(attack, 200) << "the woodblock's own attack, in frames";
  long farthest = 0;
  for (long d : from_ideal) farthest = std::max(farthest, std::labs(d - attack));
  std::cout << "onsets: " << attack << " frames (the attack) after the block boundary nearest the ideal sample; "
            << "less the attack, at most " << farthest << " frames from the ideal sample\n";
}

TEST(Render, one_changed_note_changes_the_sound_from_its_block_on) {
  Song a = piano_song();
  Song b = piano_song();
  b.notes[4].pitch += 1;
  const std::string wa = temp_dir() + "a48.wav", wb = temp_dir() + "b48.wav";
  ASSERT_EQ(qvx({"render", a.write(temp_dir() + "a.mid"), wa, "--rate", "48000", "--bits", "24"}).status, 0);
  ASSERT_EQ(qvx({"render", b.write(temp_dir() + "b.mid"), wb, "--rate", "48000", "--bits", "24"}).status, 0);
  const Wav x = read_wav(wa), y = read_wav(wb);
  ASSERT_EQ(x.rate, 48000);
  EXPECT_EQ(x.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  ASSERT_FALSE(x.left.empty());
  std::size_t first_difference = 0;
  while (first_difference < std::min(x.left.size(), y.left.size()) &&
         x.left[first_difference] == y.left[first_difference])
    ++first_difference;
  const double changed_at = a.seconds_at(a.notes[4].tick);
  EXPECT_NEAR(static_cast<double>(first_difference) / 48000, changed_at, 0.003)
      << "identical up to the changed note, different from it on";
}

TEST(Render, refusals_say_why_exit_1_and_leave_the_target_as_it_was) {
  const std::string dir = temp_dir() + "refusals/";
  mkdir(dir.c_str(), 0755);
  const std::string good = piano_song().write(dir + "good.mid");
  Song silent;
  silent.notes.clear();
  const std::string empty = silent.write(dir + "empty.mid");
  std::ofstream(dir + "text.sf2") << "not a SoundFont at all";
  {
    // The real SoundFont's first 64 KB: its header is right, the rest is missing.
    std::ifstream in(qvx::platform::kDefaultSoundFont, std::ios::binary);
    std::vector<char> head(65536);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(dir + "cut.sf2", std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
  }
  const std::string target = dir + "out.wav";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"render", good, target, "--soundfont", dir + "missing.sf2"}, 1, "no SoundFont at " + dir + "missing.sf2"},
      {{"render", good, target, "--soundfont", dir + "text.sf2"}, 1, "is not a SoundFont"},
      {{"render", good, target, "--soundfont", dir + "cut.sf2"}, 1, "does not load"},
      {{"render", dir + "missing.mid", target}, 1, dir + "missing.mid: Can't open the file!"},
      {{"render", empty, target}, 1, "sounds no note"},
      {{"render", good, dir + "no-such-folder/out.wav"}, 1,
       dir + "no-such-folder/out.wav: Can't create the file! (cannot create a file in its folder"},
      {{"render", good, target, "--rate", "96000"}, 1, "44100 or 48000 Hz, not 96000 Hz"},
      {{"render", good, target, "--rate", "fast"}, 2, "--rate takes"},
      {{"render", good, target, "--bits", "32"}, 2, "--bits takes"},
      {{"render", good}, 2, "render takes"},
  };
  for (const Case& c : cases) {
    std::ofstream(target) << "the previous take";
    const QvxResult r = qvx(c.args);
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << what << "\n" << r.err;
    if (!c.says.empty()) {
      EXPECT_EQ(r.err.rfind("qvx: ", 0), 0u) << what << "\n" << r.err;
    }
    const Bytes kept = read_bytes(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the previous take") << what;
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"cut.sf2", "empty.mid", "good.mid", "out.wav", "text.sf2"}))
        << what << ": nothing else is left behind";
  }
}

// A song of two patterns of woodblock notes: pattern 0 one on every beat of
// two bars, pattern 1 one on the second eighth. Row 0 plays pattern 0 for
// two bars, row 1 pattern 1 for a bar, row 2 stops. At 120 BPM a beat lasts
// 0.5 s.
TEST(Render, song_mode_plays_the_rows_and_from_starts_later_by_the_skipped_time) {
  const std::string dir = temp_dir() + "song/";
  mkdir(dir.c_str(), 0755);
  const std::string file = dir + "rows.sng";
  {
    qvx::test::TestSong song;
    for (int pattern = 0; pattern < 2; ++pattern) {
      std::vector<qvx::Event> slots = {qvx::test::slot(0xC0, 115, 0, qvx::kSongStart)};
      for (int k = 0; k < (pattern == 0 ? 8 : 1); ++k) {
        const auto t = static_cast<std::uint32_t>(qvx::kSongStart + (pattern == 0 ? k * 192 : 96));
        const auto pitch = static_cast<std::uint8_t>(pattern == 0 ? 76 : 70);
        slots.push_back(qvx::test::note_on(t, pitch, 120));
        slots.push_back(qvx::test::note_off(t + 24, pitch));
      }
      song.fill_track(pattern, 0, slots);
    }
    qvx::ArrangementRow* rows = song.state().arrangement.load();
    rows[0].pattern = 0;
    rows[0].end = qvx::kSongStart + 2 * 768;
    rows[1].pattern = 1;
    rows[1].end = qvx::kSongStart + 3 * 768;
    rows[2].stop = 1;
    ASSERT_TRUE(qvx::save_song(song.state(), qvx::SongSettings{}, file).ok());
  }
  struct Case {
    std::vector<std::string> options;
    double last_note_s;  // the last note, from the file's start
    int later_than;      // the case this one starts 2 s (bar 2) later than; -1 for none
  };
  const Case cases[] = {
      {{}, 3.5, -1},         // pattern 0 alone: its eighth beat
      {{"--song"}, 4.25, -1},  // row 1's note, an eighth into its bar
      {{"--from", "2:1"}, 1.5, 0},
      {{"--song", "--from", "2:1"}, 2.25, 1},
  };
  std::vector<double> seconds;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", file, dir + "out.wav"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string what;
    for (const std::string& o : c.options) what += o + " ";
    const QvxResult r = qvx(args);
    ASSERT_EQ(r.status, 0) << what << r.err;
    const Wav w = read_wav(dir + "out.wav");
    ASSERT_EQ(w.rate, 44100) << what;
    seconds.push_back(w.seconds());
    // Onsets within 10 ms of their place: the file's first frame and the
    // last note; after it no other note starts.
    const auto frame = [&](double at_s) { return std::lround(at_s * w.rate); };
    const long ten_ms = frame(0.01);
    const long first = w.onset(0, 0.01f);
    EXPECT_GE(first, 0) << what << ": the file starts on a note";
    EXPECT_LE(first, ten_ms) << what << ": the file starts on a note";
    const long last = w.onset(frame(c.last_note_s - 0.1), 0.01f);
    EXPECT_LE(std::labs(last - frame(c.last_note_s)), ten_ms) << what << ": the last note, at " << last;
    EXPECT_EQ(w.onset(frame(c.last_note_s + 0.25), 0.01f), -1) << what << ": nothing after the last note";
    EXPECT_LT(w.seconds(), c.last_note_s + 3.0) << what << ": ends once the woodblock faded";
    // The same last note and fade: shorter by the skipped time.
    if (c.later_than >= 0) {
      EXPECT_NEAR(seconds[static_cast<std::size_t>(c.later_than)] - w.seconds(), 2.0, 0.05) << what;
    }
  }
}

// A one-bar loop never ends by itself: refused without --seconds, rendered
// for that long and faded with it.
TEST(Render, a_track_that_loops_forever_renders_for_the_seconds_given) {
  const std::string dir = temp_dir() + "loop/";
  mkdir(dir.c_str(), 0755);
  const std::string file = dir + "loop.sng";
  {
    qvx::test::TestSong song;
    song.fill_track(0, 0, {qvx::test::note_on(qvx::kSongStart, 60, 100), qvx::test::note_off(qvx::kSongStart + 96, 60)});
    song.track(0, 0).loop_end = qvx::kSongStart + 768 - 1;  // one bar of 4/4, 2 s at 120 BPM
    ASSERT_TRUE(qvx::save_song(song.state(), qvx::SongSettings{}, file).ok());
  }
  const std::string out = dir + "loop.wav";
  const QvxResult refused = qvx({"render", file, out});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("loops without end; give --seconds"), std::string::npos) << refused.err;
  EXPECT_EQ(qvx({"render", file, out, "--seconds", "0"}).status, 2);

  const QvxResult r = qvx({"render", file, out, "--seconds", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav w = read_wav(out);
  // The loop's note sounds at 0, 2 and 4 s.
  for (double at : {0.0, 2.0, 4.0}) EXPECT_GT(w.rms(at + 0.01, at + 0.2), 0.01) << "the loop at " << at << " s";
  EXPECT_GT(w.seconds(), 5.0);
  EXPECT_LT(w.seconds(), 5.0 + 5.0) << "released at 5 s and faded";
  EXPECT_LT(w.rms(w.seconds() - 0.01, w.seconds()), 1e-4) << "silent at the end";
}

TEST(Render, a_stopped_render_removes_its_partial_file_and_keeps_the_target) {
  // Ten minutes of eighth notes: long enough to be stopped on the way.
  Song long_song;
  for (int k = 0; k < 2400; ++k) long_song.notes.push_back({k * 96, 80, 50 + k % 24, 90});
  const std::string dir = temp_dir() + "stopped/";
  mkdir(dir.c_str(), 0755);
  const std::string mid = long_song.write(dir + "long.mid");
  const std::string target = dir + "out.wav";
  std::ofstream(target) << "the previous take";
  const std::string err = dir + "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen(err.c_str(), "w", stderr);
    execl(QVX_BINARY, QVX_BINARY, "render", mid.c_str(), target.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once the partial file grows, the render is under way.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool growing = false;
  while (!growing && std::chrono::steady_clock::now() < until) {
    for (const std::string& n : files_in(dir)) {
      struct stat st {};
      if (n.rfind(".out.wav.", 0) == 0 && stat((dir + n).c_str(), &st) == 0 && st.st_size > 100000) growing = true;
    }
    if (!growing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(growing);
  kill(pid, SIGINT);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1);
  const Bytes said = read_bytes(err);
  EXPECT_NE(std::string(said.begin(), said.end()).find(target + ": the render was stopped; the file was not written"),
            std::string::npos);
  const Bytes kept = read_bytes(target);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the previous take");
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"long.mid", "out.wav", "stderr.txt"}));
}

TEST(Render, the_progress_shows_on_a_terminal_and_nothing_on_a_pipe) {
  const std::string mid = piano_song().write(temp_dir() + "progress.mid");
  const std::string wav = temp_dir() + "progress.wav";
  // script(1) gives qvx a terminal and copies what it shows.
  const std::string command =
      "script -qec " + shell_quote(std::string(QVX_BINARY) + " render " + mid + " " + wav) + " /dev/null";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string shown;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) shown += buf;
  ASSERT_EQ(pclose(p), 0) << shown;
  EXPECT_NE(shown.find("\r[#"), std::string::npos) << shown;
  EXPECT_NE(shown.find("100%"), std::string::npos) << shown;

  std::string on_pipe;
  FILE* q = popen((std::string(QVX_BINARY) + " render " + mid + " " + wav + " 2>&1").c_str(), "r");
  ASSERT_NE(q, nullptr);
  while (std::fgets(buf, sizeof buf, q) != nullptr) on_pipe += buf;
  ASSERT_EQ(pclose(q), 0);
  EXPECT_EQ(on_pipe, "");
}

}  // namespace

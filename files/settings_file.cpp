/*
 * Moves settings between three forms: the record in memory, its little-endian bytes on disk and
 * the engine's fields. Reading goes from read_settings_file to decode_settings, which pulls fields
 * through a Cursor, corrects them in sanitize and only then replaces the caller's record. Writing
 * collects the same fields in the same order through Out, so both sides have to change together.
 * Values with no slot in the record live as named extension entries. The engine is filled before
 * it starts and read back later, device names separately from the rest.
 */
#include "files/settings_file.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/sync_source.h"
#include "files/file_buffer.h"
#include "platform/synth_midi.h"

namespace qvx {

namespace {

// Hands out the file's bytes in order; every read past the end fails and
// leaves the cursor at the end.
class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool bytes(void* out, std::size_t n) {
    // at_ never passes size_, so this subtraction cannot wrap, whereas at_ + n could for a huge n.
    if (size_ - at_ < n) {
      at_ = size_;
      return false;
    }
    std::memcpy(out, data_ + at_, n);
    at_ += n;
    return true;
  }
  bool u8(std::uint8_t& v) { return bytes(&v, 1); }
  bool i8(std::int8_t& v) { return bytes(&v, 1); }
  bool i16(std::int16_t& v) {
    std::uint8_t b[2];
    if (!bytes(b, 2)) return false;
    // Low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1, the stored form of a zoom
    // step not chosen yet.
    v = static_cast<std::int16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool skip(std::size_t n) {
    if (size_ - at_ < n) {
      at_ = size_;
      return false;
    }
    at_ += n;
    return true;
  }
  // A zero-terminated string of at most `limit` characters.
  bool string(std::string& out, std::size_t limit) {
    const void* zero = std::memchr(data_ + at_, 0, size_ - at_);
    if (zero == nullptr) {
      at_ = size_;
      return false;
    }
    const std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - (data_ + at_));
    // A string that is too long leaves the cursor at its start, so the damage message names where
    // it begins.
    if (n > limit) return false;
    out.assign(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n + 1;
    return true;
  }
  std::size_t at() const { return at_; }
  std::size_t left() const { return size_ - at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Collects the file's bytes as the counterpart of Cursor. A string must hold no zero byte, as the
// reader ends it at the first one.
class Out {
 public:
  void u8(std::uint8_t v) { b_.push_back(v); }
  void i16(std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    b_.push_back(static_cast<std::uint8_t>(u & 0xFF));
    b_.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  void u32(std::uint32_t v) {
    // Lowest byte first: 300 is 0x12C and goes out as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void bytes(const std::uint8_t* p, std::size_t n) { b_.insert(b_.end(), p, p + n); }
  void string(const std::string& s) {
    b_.insert(b_.end(), s.begin(), s.end());
    b_.push_back(0);
  }
  void zeros(std::size_t n) { b_.insert(b_.end(), n, 0); }
  std::vector<std::uint8_t>& data() { return b_; }

 private:
  std::vector<std::uint8_t> b_;
};

// Accepts 1 to 63 characters from 0x21 to 0x7E, so a space is refused. The empty key must stay
// invalid because it ends the extension area. Bytes from 0x80 up fail whether char is signed
// (negative, first test) or unsigned (second test).
bool key_is_valid(std::string_view key) {
  if (key.empty() || key.size() > kSettingsMaxExtensionKey) return false;
  for (char c : key)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

std::uint8_t flag(std::uint8_t v) { return v != 0 ? 1 : 0; }

// Values a damaged or foreign file may carry, brought back to what the
// program can use; a valid file passes unchanged.
void sanitize(Settings& st) {
  const Settings d;
  for (auto& c : st.out_device_choice)
    if (c < 0) c = 0;
  if (st.in_device_choice < 0) st.in_device_choice = 0;
  // Out of range means the default, not the nearest limit: 60 becomes 10, not 50.
  if (st.segments_requested < 1 || st.segments_requested > 50) st.segments_requested = d.segments_requested;
  for (auto& port : st.channel_selected)
    for (auto& c : port) c = c != 0 ? 1 : 0;
  if (st.timer_interval < 1 || st.timer_interval > 20) st.timer_interval = d.timer_interval;
  // Zero stands for the screen's size, so a negative size turns into that; window_x and window_y
  // stay as read.
  if (st.window_width < 0) st.window_width = 0;
  if (st.window_height < 0) st.window_height = 0;
  // Any non-zero byte becomes 1. volume_controller is stored next to some of these but is a
  // number, so it has its own range check.
  for (std::uint8_t* f : {&st.simple_bar_display, &st.click_always, &st.click_on, &st.clock_out_on,
                          &st.actual_position, &st.two_bar_count_in, &st.chase_events, &st.reset_on_stop,
                          &st.show_real_time_clock, &st.allow_double_clicks, &st.remember_file_paths})
    *f = flag(*f);
  if (st.volume_controller > 127) st.volume_controller = d.volume_controller;
  if (st.zoom_step < -1 || st.zoom_step > 7) st.zoom_step = d.zoom_step;
  for (auto& p : st.clock_out_port) p = flag(p);
  if (st.spp_offset < 1) st.spp_offset = 1;
}

// The offset is where the cursor stopped. After a read past the end that is the file's length: a
// file cut to 40 bytes reports byte 40.
SettingsReadResult damaged(const char* what, std::size_t at) {
  return {SettingsRead::damaged, std::string(what) + " at byte " + std::to_string(at)};
}

// The extension area after the closing signature: magic, then entries of a
// key, a zero byte, a 32-bit value length and the value, ended by an empty
// key. False when anything of it is malformed.
bool decode_extensions(Cursor& in, std::vector<SettingsExtension>& out) {
  std::uint8_t magic[4];
  if (!in.bytes(magic, 4) || std::memcmp(magic, kSettingsExtensionMagic, 4) != 0) return false;
  for (;;) {
    SettingsExtension e;
    if (!in.string(e.key, kSettingsMaxExtensionKey)) return false;
    // The empty key has to be the last thing in the file; bytes after it make the whole area
    // malformed.
    if (e.key.empty()) return in.left() == 0;
    if (!key_is_valid(e.key)) return false;
    std::uint8_t len[4];
    if (!in.bytes(len, 4)) return false;
    const std::uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<std::uint32_t>(len[3]) << 24);
    // Checked before the resize, so a damaged length cannot ask for a huge buffer.
    if (n > kSettingsMaxExtensionValue || n > in.left()) return false;
    e.value.resize(n);
    if (!in.bytes(e.value.data(), n)) return false;
    out.push_back(std::move(e));
  }
}

}  // namespace

// Fills a local record and assigns `out` only at the end, so an early return leaves the caller's
// values alone. Fewer than four bytes count as not_settings, not as damaged.
SettingsReadResult decode_settings(const std::uint8_t* data, std::size_t size, Settings& out) {
  Cursor in(data, size);
  std::uint8_t sig[4];
  if (!in.bytes(sig, 4) || std::memcmp(sig, kSettingsSignature, 4) != 0) return {SettingsRead::not_settings, {}};

  Settings st;
  // Once ok is false, && skips the remaining reads, so one test covers the block.
  bool ok = true;
  for (auto& c : st.out_device_choice) ok = ok && in.i16(c);
  ok = ok && in.i16(st.in_device_choice) && in.i16(st.segments_requested);
  for (auto& port : st.channel_selected)
    for (auto& c : port) ok = ok && in.i16(c);
  ok = ok && in.i16(st.timer_interval) && in.skip(2);
  ok = ok && in.i16(st.window_x) && in.i16(st.window_y) && in.i16(st.window_width) && in.i16(st.window_height);
  ok = ok && in.u8(st.simple_bar_display) && in.u8(st.click_always) && in.u8(st.click_on) &&
       in.u8(st.clock_out_on) && in.u8(st.actual_position) && in.u8(st.two_bar_count_in) &&
       in.u8(st.chase_events) && in.u8(st.reset_on_stop) && in.u8(st.volume_controller);
  if (!ok) return damaged("ends inside the fixed fields", in.at());
  // The first path starts at byte 165: 4 for the signature, 12 for devices and segments, 128 for 4
  // x 16 channel words, 4 for the timer and its gap, 8 for the window and 9 single bytes. Later
  // offsets depend on string lengths.
  for (auto& path : st.recent_files)
    if (!in.string(path, kSettingsMaxString)) return damaged("a recent-file path is unterminated or too long", in.at());
  ok = in.i16(st.zoom_step) && in.u8(st.show_real_time_clock) && in.u8(st.allow_double_clicks) &&
       in.u8(st.remember_file_paths);
  for (auto& p : st.clock_out_port) ok = ok && in.u8(p);
  ok = ok && in.i8(st.clock_out_shift) && in.i16(st.spp_offset) && in.skip(kSettingsReservedBytes);
  if (!ok) return damaged("ends inside the preferences", in.at());
  for (auto& dir : st.directories)
    if (!in.string(dir, kSettingsMaxString)) return damaged("a directory is unterminated or too long", in.at());
  // The closing signature is written but, as always, not checked.
  if (!in.skip(4)) return damaged("ends before the closing signature", in.at());

  SettingsReadResult result{SettingsRead::ok, {}};
  if (in.left() > 0) {
    const std::size_t at = in.at();
    std::vector<SettingsExtension> ext;
    // A bad extension area costs only its entries: the partly filled `ext` is dropped and the
    // record read before it still counts.
    if (decode_extensions(in, ext)) {
      st.extensions = std::move(ext);
    } else {
      result = {SettingsRead::extension_dropped, "the extension area from byte " + std::to_string(at) + " is malformed"};
    }
  }
  sanitize(st);
  out = std::move(st);
  return result;
}

// A failed read reports missing, like a failed open. An empty file skips the read and comes out of
// decode_settings as not_settings.
SettingsReadResult read_settings_file(const std::string& path, Settings& out) {
  FileReader in;
  if (!in.open(path)) return {SettingsRead::missing, {}};
  if (in.size() > kSettingsMaxFileBytes) return {SettingsRead::damaged, "larger than any settings file"};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.size()));
  if (!bytes.empty() && !in.read(bytes.data(), bytes.size())) return {SettingsRead::missing, {}};
  return decode_settings(bytes.data(), bytes.size(), out);
}

// Must match decode_settings field by field, gaps included, or everything after the difference
// shifts. With empty strings and no extensions the result is 381 bytes: 165 before the first path,
// 8 path terminators, 12 preference bytes, 188 reserved, 4 directory terminators and the 4-byte
// closing signature.
std::vector<std::uint8_t> encode_settings(const Settings& st) {
  Out o;
  o.bytes(kSettingsSignature, 4);
  for (auto c : st.out_device_choice) o.i16(c);
  o.i16(st.in_device_choice);
  o.i16(st.segments_requested);
  for (const auto& port : st.channel_selected)
    for (auto c : port) o.i16(c);
  o.i16(st.timer_interval);
  o.zeros(2);
  o.i16(st.window_x);
  o.i16(st.window_y);
  o.i16(st.window_width);
  o.i16(st.window_height);
  for (std::uint8_t v : {st.simple_bar_display, st.click_always, st.click_on, st.clock_out_on, st.actual_position,
                         st.two_bar_count_in, st.chase_events, st.reset_on_stop, st.volume_controller})
    o.u8(v);
  for (const auto& path : st.recent_files) o.string(path);
  o.i16(st.zoom_step);
  o.u8(st.show_real_time_clock);
  o.u8(st.allow_double_clicks);
  o.u8(st.remember_file_paths);
  for (auto p : st.clock_out_port) o.u8(p);
  o.u8(static_cast<std::uint8_t>(st.clock_out_shift));
  o.i16(st.spp_offset);
  o.zeros(kSettingsReservedBytes);
  for (const auto& dir : st.directories) o.string(dir);
  o.bytes(kSettingsSignature, 4);
  if (!st.extensions.empty()) {
    o.bytes(kSettingsExtensionMagic, 4);
    // An entry "midi.in" with a 3-byte value takes 15 bytes: 7 key, 1 zero, 4 length, 3 value.
    for (const SettingsExtension& e : st.extensions) {
      o.string(e.key);
      o.u32(static_cast<std::uint32_t>(e.value.size()));
      o.bytes(reinterpret_cast<const std::uint8_t*>(e.value.data()), e.value.size());
    }
    // The empty key that ends the list; without it decode_extensions rejects the area.
    o.u8(0);
  }
  return std::move(o.data());
}

SettingsWriteResult write_settings_file(const std::string& path, const Settings& settings) {
  SettingsWriteResult r;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // The error code overload reports a filesystem failure through ec instead of throwing.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  // The shared safe writer: a temporary file beside it, synced, renamed over it.
  FileWriter out;
  const std::vector<std::uint8_t> bytes = encode_settings(settings);
  if (out.create(path)) out.write(bytes.data(), bytes.size());
  r.ok = out.commit();
  if (!r.ok) r.error = "Can't write the settings file " + path + ": " + out.failure().reason();
  return r;
}

// QUORVEL_SETTINGS is the whole file path, not a folder. An XDG_CONFIG_HOME that is not absolute
// is passed over for HOME, where /h gives /h/.config/quorvel/QUORVELX.SET. With neither usable the
// path is relative to the current directory.
std::string default_settings_path() {
  if (const char* p = std::getenv("QUORVEL_SETTINGS"); p != nullptr && *p != '\0') return p;
  std::string path;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') {
    path.append(x);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    path.append(home).append("/.config");
  } else {
    path.append(".");
  }
  return path.append("/quorvel/QUORVELX.SET");
}

std::string settings_folder(const std::string& settings_path) {
  const std::filesystem::path p(settings_path);
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// The first match wins. Null means no entry, which differs from an entry with an empty value. The
// pointer may go stale once the extensions list changes.
const std::string* settings_extension(const Settings& settings, std::string_view key) noexcept {
  for (const SettingsExtension& e : settings.extensions)
    if (e.key == key) return &e.value;
  return nullptr;
}

bool set_settings_extension(Settings& settings, std::string_view key, std::string value) {
  if (!key_is_valid(key) || value.size() > kSettingsMaxExtensionValue) return false;
  auto& ext = settings.extensions;
  bool placed = false;
  for (auto it = ext.begin(); it != ext.end();) {
    if (it->key != key) {
      ++it;
    } else if (!placed) {
      // The value is moved at most once: later duplicates are erased, and the push_back below runs
      // only when no entry took it.
      it->value = std::move(value);
      placed = true;
      ++it;
    } else {
      it = ext.erase(it);
    }
  }
  if (!placed) ext.push_back({std::string(key), std::move(value)});
  return true;
}

namespace {

// The extension entries of the devices each port and the input are bound
// to, and of the output latency.
constexpr const char* kOutDeviceKeys[kPorts] = {"midi.out.A", "midi.out.B", "midi.out.C", "midi.out.D"};
constexpr const char* kInDeviceKey = "midi.in";
constexpr const char* kLatencyKey = "midi.latency_us";
constexpr std::uint32_t kMaxLatencyUs = 1'000'000;

// Copies a whole name or leaves `to` as it was: a missing entry, one that does not fit with its
// terminator, or one holding a zero byte is ignored, not cut short. An empty value does clear the
// name.
void copy_name(char (&to)[kDeviceNameBytes], const std::string* from) noexcept {
  if (from == nullptr || from->size() >= kDeviceNameBytes || from->find('\0') != std::string::npos) return;
  std::memcpy(to, from->data(), from->size());
  to[from->size()] = '\0';
}

void keep_name(Settings& st, const char* key, const char* name) {
  // A device that did not open at this start keeps its name for the next.
  if (name[0] != '\0') (void)set_settings_extension(st, key, name);
}

}  // namespace

void apply_settings_to_engine(const Settings& st, EngineState& s) noexcept {
  for (int p = 0; p < kPorts; ++p) copy_name(s.out_device_name[p], settings_extension(st, kOutDeviceKeys[p]));
  copy_name(s.in_device_name, settings_extension(st, kInDeviceKey));
  if (const std::string* latency = settings_extension(st, kLatencyKey)) {
    std::uint32_t us = 0;
    const char* end = latency->data() + latency->size();
    const auto r = std::from_chars(latency->data(), end, us);
    // The whole value must be a number up to the limit: 2500 is taken, while 2500us stops at the u
    // and is refused, as is 1000001. A refused value leaves the engine's latency alone.
    if (r.ec == std::errc{} && r.ptr == end && us <= kMaxLatencyUs) s.output_latency_us = us;
  }
  for (int p = 0; p < kPorts; ++p) {
    s.out_device_choice[p] = st.out_device_choice[static_cast<std::size_t>(p)];
    s.clock_out_port[p] = st.clock_out_port[static_cast<std::size_t>(p)];
  }
  // Port A without a device plays on the built-in synth, unless the MIDI
  // setup chose it without one.
  const std::string* port_a = settings_extension(st, kOutDeviceKeys[0]);
  // An entry that exists but is empty records a choice of no device; a missing entry records no
  // choice, so the synth steps in.
  const bool chosen_none = port_a != nullptr && port_a->empty() && s.out_device_choice[0] <= 0;
  if (s.out_device_choice[0] <= 0 && !chosen_none)
    s.out_device_choice[0] = static_cast<std::int16_t>(platform::kSynthDevice + 1);
  // The library reads the SoundFont's name when it starts.
  const std::string* soundfont = settings_extension(st, kSettingsSoundFontKey);
  // Points into the entry's own string, so changing or adding entries before the engine has read
  // it can leave the pointer dangling.
  s.soundfont = soundfont != nullptr && !soundfont->empty() ? soundfont->c_str() : nullptr;
  s.in_device_choice = st.in_device_choice;
  if (const std::string* sync = settings_extension(st, kSettingsSyncSourceKey))
    if (const std::optional<SyncSource> source = parse_sync_source(*sync)) set_sync_source(s, *source);
  s.pool.segments_requested = st.segments_requested;
  s.timer_interval = static_cast<std::uint16_t>(st.timer_interval);
  s.click_always = st.click_always;
  s.click_on = st.click_on;
  s.clock_out_on = st.clock_out_on;
  // take_settings_from_engine reads the volume controller back from this same slot.
  s.mixer_cc_numbers[5] = st.volume_controller;
}

const char* settings_out_device_key(int port) noexcept {
  return port >= 0 && port < kPorts ? kOutDeviceKeys[port] : "";
}

void take_device_names_from_engine(const EngineState& s, Settings& st) {
  for (int p = 0; p < kPorts; ++p) keep_name(st, kOutDeviceKeys[p], s.out_device_name[p]);
  keep_name(st, kInDeviceKey, s.in_device_name);
}

// Overwrites only what the engine holds; window, paths and the other preferences in `st` stay as
// they are.
void take_settings_from_engine(const EngineState& s, Settings& st) {
  if (s.output_latency_us != 0)
    (void)set_settings_extension(st, kLatencyKey, std::to_string(s.output_latency_us.load()));
  // Device choices stay as the settings hold them: the engine clears the
  // choice of a device that did not open at this start, and an interface
  // that was unplugged today should open again tomorrow.
  for (int p = 0; p < kPorts; ++p) st.clock_out_port[static_cast<std::size_t>(p)] = s.clock_out_port[p];
  st.segments_requested = s.pool.segments_requested;
  st.timer_interval = static_cast<std::int16_t>(s.timer_interval.load());
  st.click_always = s.click_always;
  st.click_on = s.click_on;
  st.clock_out_on = s.clock_out_on;
  st.volume_controller = s.mixer_cc_numbers[5];
  // Internal is the default: written only over another choice stored before.
  const SyncSource sync = sync_source(s);
  // A stored "jack-lead" is thus replaced when the user returns to internal, while settings that
  // never named a source gain no entry.
  if (sync != SyncSource::internal || settings_extension(st, kSettingsSyncSourceKey) != nullptr)
    (void)set_settings_extension(st, kSettingsSyncSourceKey, std::string(sync_source_key(sync)));
}

}  // namespace qvx

/*
 * Plays a MIDI system in memory: messages sent to an output go into a preallocated log that sent()
 * reads back, and input is handed in through the inject calls. An opened output takes a port slot;
 * each send looks the slot up by handle and appends to the log. For input the caller opens, queues
 * buffers and starts, after which the inject calls run the callback on their own thread.
 */
#include "platform/virtual_midi.h"

#include <algorithm>
#include <cstring>

namespace qvx::platform {

// Both stores get their full size here, so that record() need not allocate on the timer thread.
VirtualMidi::VirtualMidi(TimerService& clock, std::size_t max_messages, std::size_t max_long_bytes)
    : clock_(clock), records_(max_messages), long_bytes_(max_long_bytes) {}

void VirtualMidi::add_output(const std::string& name) { outputs_.emplace_back(name); }
void VirtualMidi::add_input(const std::string& name) { inputs_.push_back(name); }

// Only marks the entry: open ports hold indexes into outputs_, which erasing would shift. Their
// handles fail in port() until restore_output() brings the name back.
void VirtualMidi::remove_output(const std::string& name) {
  for (Output& o : outputs_)
    if (o.name == name) o.present = false;
}

// Counts for later opens only; ports already open keep sending.
void VirtualMidi::set_output_refuses(const std::string& name, bool refuses) {
  for (Output& o : outputs_)
    if (o.name == name) o.refuses = refuses;
}

void VirtualMidi::restore_output(const std::string& name) {
  for (Output& o : outputs_)
    if (o.name == name) o.present = true;
}

std::vector<DeviceInfo> VirtualMidi::output_devices() {
  std::vector<DeviceInfo> v;
  for (const Output& o : outputs_)
    if (o.present) v.push_back({o.name});
  return v;
}

std::vector<DeviceInfo> VirtualMidi::input_devices() {
  std::vector<DeviceInfo> v;
  for (const std::string& n : inputs_) v.push_back({n});
  return v;
}

int VirtualMidi::open_output(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) {
  handle = 0;
  // Device numbers count the devices that are present, as the list shows them.
  int index = -1;
  // With A, B, C and B removed, device 1 skips B and gives index 2, C's place. The port keeps this
  // index, so later removals don't redirect it.
  for (int i = 0, seen = 0; i < static_cast<int>(outputs_.size()); ++i) {
    if (!outputs_[static_cast<std::size_t>(i)].present) continue;
    if (seen++ == device) index = i;
  }
  if (index < 0) return 2;
  if (outputs_[static_cast<std::size_t>(index)].refuses) return 4;
  for (int h = 0; h < kMaxPorts; ++h) {
    if (ports_[h].device.load() < 0) {
      ports_[h].callback = callback;
      ports_[h].user = user;
      // Stored last: the release pairs with the acquire in port(), so a sender that sees the
      // device also sees its callback and user word.
      ports_[h].device.store(index, std::memory_order_release);
      handle = static_cast<std::uint16_t>(h + 1);
      return 0;
    }
  }
  return 4;
}

void VirtualMidi::close_output(std::uint16_t handle) {
  if (handle >= 1 && handle <= kMaxPorts) ports_[handle - 1].device.store(-1, std::memory_order_release);
}

int VirtualMidi::open_outputs() const noexcept {
  return static_cast<int>(std::count_if(std::begin(ports_), std::end(ports_), [](const OpenPort& p) { return p.device >= 0; }));
}

const VirtualMidi::OpenPort* VirtualMidi::port(std::uint16_t handle) const noexcept {
  if (handle < 1 || handle > kMaxPorts) return nullptr;
  const OpenPort& p = ports_[handle - 1];
  const int device = p.device.load(std::memory_order_acquire);
  if (device < 0 || !outputs_[static_cast<std::size_t>(device)].present) return nullptr;
  return &p;
}

void VirtualMidi::record(int device, const std::uint8_t* bytes, std::uint32_t length, bool is_long,
                         DueTime due) noexcept {
  const std::size_t n = record_count_.load(std::memory_order_relaxed);
  if (n >= records_.size()) return;
  Record& r = records_[n];
  r.time_ms = clock_.time_get_time();
  r.due_us = due;
  r.device = device;
  r.length = length;
  r.offset = 0;
  r.is_long = is_long;
  if (is_long) {
    // Returning before the count moves leaves this half-filled record unseen, and the next message
    // reuses its slot. With 8 of 10 bytes used, 3 more are dropped but 2 still fit.
    if (long_used_ + length > long_bytes_.size()) return;
    r.offset = static_cast<std::uint32_t>(long_used_);
    std::memcpy(long_bytes_.data() + long_used_, bytes, length);
    long_used_ += length;
  } else {
    std::memcpy(r.bytes, bytes, std::min<std::uint32_t>(length, 3));
  }
  // Publishes the record: sent() reads only below this count, so everything else must be written
  // first.
  record_count_.store(n + 1, std::memory_order_release);
}

// Timer thread: no allocation, no locks.
int VirtualMidi::short_out_at(std::uint16_t handle, std::uint32_t message, DueTime due) noexcept {
  const OpenPort* p = port(handle);
  if (p == nullptr) return 5;
  const std::uint8_t b[3] = {static_cast<std::uint8_t>(message), static_cast<std::uint8_t>(message >> 8),
                             static_cast<std::uint8_t>(message >> 16)};
  const std::uint8_t status = b[0];
  std::uint32_t length = 3;
  // The mask takes 0xC0 to 0xDF together, the channel messages with one data byte. Message 0x05C1
  // is logged as C1 05; 0xF2 matches neither test and keeps 3.
  if ((status & 0xE0) == 0xC0 || status == 0xF1 || status == 0xF3) length = 2;
  else if (status >= 0xF4) length = 1;
  record(p->device, b, length, false, due);
  return 0;
}

// Timer thread: no allocation, no locks. Completes at once.
int VirtualMidi::long_out_at(std::uint16_t handle, MidiHeader* header, DueTime due) noexcept {
  const OpenPort* p = port(handle);
  if (p == nullptr) return 5;
  record(p->device, header->data, header->buffer_length, true, due);
  // Runs before this call returns, and even when the log was full, so the sender gets its header
  // back either way.
  if (p->callback != nullptr)
    p->callback(handle, kMomDone, p->user, reinterpret_cast<std::uintptr_t>(header), 0);
  return 0;
}

std::vector<SentMessage> VirtualMidi::sent() const {
  const std::size_t n = record_count_.load(std::memory_order_acquire);
  std::vector<SentMessage> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Record& r = records_[i];
    SentMessage m{r.time_ms, r.due_us, r.device, {}};
    if (r.is_long)
      m.bytes.assign(long_bytes_.begin() + r.offset, long_bytes_.begin() + r.offset + r.length);
    else
      m.bytes.assign(r.bytes, r.bytes + r.length);
    out.push_back(std::move(m));
  }
  return out;
}

void VirtualMidi::clear_sent() noexcept {
  record_count_.store(0, std::memory_order_release);
  long_used_ = 0;
}

int VirtualMidi::open_input(int device, MidiCallback callback, std::uintptr_t user, std::uint16_t& handle) {
  handle = 0;
  if (device < 0 || device >= static_cast<int>(inputs_.size()) || input_open_) return 2;
  input_open_ = true;
  input_device_ = device;
  input_callback_ = callback;
  input_user_ = user;
  handle = kInputHandle;
  return 0;
}

int VirtualMidi::add_buffer(std::uint16_t handle, MidiHeader* header) {
  if (handle != kInputHandle || !input_open_) return 5;
  // Keeps the pointer only: header and data must outlive their stay in the queue.
  buffers_.push_back(header);
  return 0;
}

int VirtualMidi::start_input(std::uint16_t handle) {
  if (handle != kInputHandle || !input_open_) return 5;
  input_started_ = true;
  return 0;
}

int VirtualMidi::stop_input(std::uint16_t handle) {
  if (handle != kInputHandle) return 5;
  // Queued buffers stay for the next start; reset_input() hands them back.
  input_started_ = false;
  return 0;
}

int VirtualMidi::reset_input(std::uint16_t handle) {
  if (handle != kInputHandle) return 5;
  input_started_ = false;
  std::vector<MidiHeader*> held;
  // Emptied before the callbacks run, so one that calls add_buffer() fills a fresh list, not the
  // one being walked.
  held.swap(buffers_);
  for (MidiHeader* h : held) {
    h->bytes_recorded = 0;
    if (input_callback_ != nullptr)
      input_callback_(kInputHandle, kMimLongData, input_user_, reinterpret_cast<std::uintptr_t>(h),
                      clock_.time_get_time_us());
  }
  return 0;
}

void VirtualMidi::close_input(std::uint16_t handle) {
  if (handle != kInputHandle) return;
  input_open_ = false;
  input_started_ = false;
  input_callback_ = nullptr;
  // Forgets queued buffers without a callback; to get them back, call reset_input() first.
  buffers_.clear();
}

void VirtualMidi::inject_short(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  inject_short_at(clock_.time_get_time_us(), status, data1, data2);
}

void VirtualMidi::inject_short_at(std::uint64_t time_us, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  if (!input_started_ || input_callback_ == nullptr) return;
  // Status in the low byte: 0x90, 0x3C, 0x64 become 0x643C90.
  const std::uint32_t msg = status | (static_cast<std::uint32_t>(data1) << 8) | (static_cast<std::uint32_t>(data2) << 16);
  input_callback_(kInputHandle, kMimData, input_user_, msg, time_us);
}

void VirtualMidi::inject_long(const std::vector<std::uint8_t>& bytes) {
  if (!input_started_ || input_callback_ == nullptr) return;
  std::size_t at = 0;
  // Ten bytes over buffers of 4 arrive as 4, 4 and 2; with only two buffers the last 2 are lost.
  while (at < bytes.size() && !buffers_.empty()) {
    MidiHeader* h = buffers_.front();
    // Taken out before the callback, which may queue the same header again for the next piece. If
    // it closes the input instead, the emptied queue ends the loop.
    buffers_.erase(buffers_.begin());
    const std::size_t take = std::min<std::size_t>(h->buffer_length, bytes.size() - at);
    std::memcpy(h->data, bytes.data() + at, take);
    h->bytes_recorded = static_cast<std::uint32_t>(take);
    at += take;
    input_callback_(kInputHandle, kMimLongData, input_user_, reinterpret_cast<std::uintptr_t>(h), clock_.time_get_time_us());
  }
}

}  // namespace qvx::platform

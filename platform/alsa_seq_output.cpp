/*
 * Sends MIDI messages through the ALSA sequencer, with one source port for each open slot,
 * subscribed to its destination. A message is encoded as a sequencer event, then either sent
 * direct or scheduled on a queue shared by the slots. Due times are microseconds of the monotonic
 * clock; subtracting the clock reading at which the queue stood at zero turns them into queue
 * time. Opening a slot publishes its port through an atomic pointer that send and poll load. The
 * watch step follows devices that vanish and return, and leaves note releases to the timer thread
 * by raising a flag.
 */
#include "platform/alsa_seq_output.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qvx::platform {
namespace {

// Monotonic, so setting the system's wall clock does not move events already timed against it.
std::int64_t system_us() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The sequencer of the system, behind the seam.
class AlsaSeqDriver final : public SeqDriver {
 public:
  static std::unique_ptr<AlsaSeqDriver> open(const std::string& client_name) {
    snd_seq_t* seq = nullptr;
    // In nonblocking mode a full kernel pool makes a drain return an error instead of putting the
    // timer thread to sleep.
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) return nullptr;
    snd_seq_set_client_name(seq, client_name.c_str());
    // Room in the kernel for a few seconds of dense music and long messages.
    snd_seq_set_client_pool_output(seq, 2000);
    snd_seq_set_output_buffer_size(seq, 1 << 16);
    const int queue = snd_seq_alloc_named_queue(seq, client_name.c_str());
    if (queue < 0) {
      // No driver object owns the handle yet, so it has to be closed by hand here.
      snd_seq_close(seq);
      return nullptr;
    }
    use_high_resolution_timer(seq, queue);
    snd_seq_start_queue(seq, queue, nullptr);
    // Starting a queue only puts an event in the output buffer; the drain delivers it and sets the
    // queue running.
    snd_seq_drain_output(seq);
    return std::unique_ptr<AlsaSeqDriver>(new AlsaSeqDriver(seq, queue));
  }
  ~AlsaSeqDriver() override {
    snd_seq_stop_queue(seq_, queue_, nullptr);
    // The stop request is buffered too, so it is drained while the queue still exists.
    snd_seq_drain_output(seq_);
    snd_seq_free_queue(seq_, queue_);
    snd_seq_close(seq_);
  }

  int create_port(int slot) override {
    const std::string name = "out " + std::to_string(slot + 1);
    // The port is a source of events: the read capabilities let destinations subscribe to it.
    return snd_seq_create_simple_port(seq_, name.c_str(), SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  }
  void delete_port(int port) override { snd_seq_delete_simple_port(seq_, port); }
  int connect(int port, int client, int dest_port) override {
    const int rc = snd_seq_connect_to(seq_, port, client, dest_port);
    return rc == -EBUSY ? 0 : rc;  // already subscribed
  }
  std::vector<PortInfo> ports(bool input) override {
    std::vector<PortInfo> out;
    snd_seq_client_info_t* cinfo = nullptr;
    snd_seq_port_info_t* pinfo = nullptr;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    // Directions are seen from the other client: a port this program takes input from must be
    // readable, and one it sends to must be writable. Both the access and the subscription bit are
    // required.
    const unsigned need = input ? (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ)
                                : (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    const int self = snd_seq_client_id(seq_);
    // The query returns the next client above the given number, so -1 makes it start with client
    // 0. The port query below is restarted in the same way for each client.
    snd_seq_client_info_set_client(cinfo, -1);
    while (snd_seq_query_next_client(seq_, cinfo) >= 0) {
      const int c = snd_seq_client_info_get_client(cinfo);
      if (c == self) continue;
      snd_seq_port_info_set_client(pinfo, c);
      snd_seq_port_info_set_port(pinfo, -1);
      while (snd_seq_query_next_port(seq_, pinfo) >= 0) {
        const unsigned type = snd_seq_port_info_get_type(pinfo);
        if ((type & (SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_APPLICATION)) == 0)
          continue;
        if ((snd_seq_port_info_get_capability(pinfo) & need) != need) continue;
        const int p = snd_seq_port_info_get_port(pinfo);
        out.push_back({c, p, seq_port_name(snd_seq_client_info_get_name(cinfo), snd_seq_port_info_get_name(pinfo), c, p)});
      }
    }
    return out;
  }
  std::int64_t measure_queue_zero_us() override {
    snd_seq_queue_status_t* status = nullptr;
    snd_seq_queue_status_alloca(&status);
    // The queue is read between two clock readings and taken to match their midpoint. With
    // readings 5000000 and 5000040 and a queue time of 1000000, zero lies at 4000020. If the
    // status cannot be read, the previous value stands.
    const std::int64_t before = system_us();
    if (snd_seq_get_queue_status(seq_, queue_, status) < 0) return zero_us_;
    const std::int64_t after = system_us();
    const snd_seq_real_time_t* t = snd_seq_queue_status_get_real_time(status);
    const std::int64_t queue_us = static_cast<std::int64_t>(t->tv_sec) * 1000000 + t->tv_nsec / 1000;
    zero_us_ = (before + after) / 2 - queue_us;
    return zero_us_;
  }

  int queue() const noexcept override { return queue_; }
  int output(snd_seq_event_t& ev) noexcept override { return snd_seq_event_output_buffer(seq_, &ev); }
  int drain() noexcept override { return snd_seq_drain_output(seq_); }

 private:
  // The queue was started just before this, so the present time serves as its zero until the first
  // measurement succeeds.
  AlsaSeqDriver(snd_seq_t* seq, int queue) : seq_(seq), queue_(queue) { zero_us_ = system_us(); }

  // The queue's default timer may tick with the kernel's jiffies; the
  // high-resolution timer, where the system has it, places events to the
  // microsecond.
  static void use_high_resolution_timer(snd_seq_t* seq, int queue) {
    snd_seq_queue_timer_t* timer = nullptr;
    snd_seq_queue_timer_alloca(&timer);
    // Failure here is not an error for the caller: the queue simply keeps its default timer.
    if (snd_seq_get_queue_timer(seq, queue, timer) < 0) return;
    snd_timer_id_t* id = nullptr;
    snd_timer_id_alloca(&id);
    snd_timer_id_set_class(id, SND_TIMER_CLASS_GLOBAL);
    snd_timer_id_set_sclass(id, SND_TIMER_SCLASS_NONE);
    snd_timer_id_set_card(id, -1);
    snd_timer_id_set_device(id, SND_TIMER_GLOBAL_HRTIMER);
    snd_timer_id_set_subdevice(id, 0);
    snd_seq_queue_timer_set_id(timer, id);
    snd_seq_queue_timer_set_resolution(timer, 1000000 / 1000);  // 1 ms ticks; real time is kept to the ns
    (void)snd_seq_set_queue_timer(seq, queue, timer);
  }

  snd_seq_t* seq_;
  int queue_;
  std::int64_t zero_us_ = 0;
};

}  // namespace

// ---- encoding

bool encode_seq_event(const std::uint8_t* bytes, std::uint32_t length, snd_seq_event_t& ev) noexcept {
  if (length == 0) return false;
  const std::uint8_t status = bytes[0];
  // A first byte below 0x80 is taken as a further piece of a long message and travels as sysex as
  // well. The event points at the caller's bytes instead of copying them, so they must stay valid
  // until the event has been output.
  if (status == 0xF0 || status < 0x80) {
    snd_seq_ev_set_sysex(&ev, length, const_cast<std::uint8_t*>(bytes));
    return true;
  }
  const auto channel = static_cast<unsigned char>(status & 0x0F);
  // Each case checks the length before it reads data bytes, so a message cut short is refused.
  // Bytes beyond those a message needs are ignored.
  auto need = [&](std::uint32_t n) { return length >= n; };
  switch (status & 0xF0) {
    case 0x80:
      if (!need(3)) return false;
      snd_seq_ev_set_noteoff(&ev, channel, bytes[1], bytes[2]);
      return true;
    case 0x90:
      if (!need(3)) return false;
      snd_seq_ev_set_noteon(&ev, channel, bytes[1], bytes[2]);
      return true;
    case 0xA0:
      if (!need(3)) return false;
      snd_seq_ev_set_keypress(&ev, channel, bytes[1], bytes[2]);
      return true;
    case 0xB0:
      if (!need(3)) return false;
      snd_seq_ev_set_controller(&ev, channel, bytes[1], bytes[2]);
      return true;
    case 0xC0:
      if (!need(2)) return false;
      snd_seq_ev_set_pgmchange(&ev, channel, bytes[1]);
      return true;
    case 0xD0:
      if (!need(2)) return false;
      snd_seq_ev_set_chanpress(&ev, channel, bytes[1]);
      return true;
    case 0xE0:
      if (!need(3)) return false;
      // Joins two 7-bit halves, low one first, and moves the centre to zero: bytes 0x00 0x40 make
      // 8192, hence 0. The range is -8192 to 8191.
      snd_seq_ev_set_pitchbend(&ev, channel, ((bytes[2] & 0x7F) << 7 | (bytes[1] & 0x7F)) - 8192);
      return true;
    // Status bytes from 0xF1 up carry no channel; the whole byte selects the message in the second
    // switch.
    default:
      break;
  }
  auto plain = [&](snd_seq_event_type_t type) {
    ev.type = type;
    snd_seq_ev_set_fixed(&ev);
    return true;
  };
  switch (status) {
    case 0xF1:
      if (!need(2)) return false;
      ev.data.control.value = bytes[1];
      return plain(SND_SEQ_EVENT_QFRAME);
    case 0xF2:
      if (!need(3)) return false;
      // The low seven bits come first: bytes 0x10 0x02 give 2 x 128 + 16 = 272.
      ev.data.control.value = (bytes[2] & 0x7F) << 7 | (bytes[1] & 0x7F);
      return plain(SND_SEQ_EVENT_SONGPOS);
    case 0xF3:
      if (!need(2)) return false;
      ev.data.control.value = bytes[1];
      return plain(SND_SEQ_EVENT_SONGSEL);
    case 0xF6: return plain(SND_SEQ_EVENT_TUNE_REQUEST);
    case 0xF8: return plain(SND_SEQ_EVENT_CLOCK);
    case 0xFA: return plain(SND_SEQ_EVENT_START);
    case 0xFB: return plain(SND_SEQ_EVENT_CONTINUE);
    case 0xFC: return plain(SND_SEQ_EVENT_STOP);
    case 0xFE: return plain(SND_SEQ_EVENT_SENSING);
    case 0xFF: return plain(SND_SEQ_EVENT_RESET);
    // Undefined status bytes end here, and so does 0xF7 at the start of a message.
    default: return false;
  }
}

// With zero at 5000000, a delivery at 7250300 becomes 2 s and 250300000 ns. A time before the
// queue's zero becomes 0, since the unsigned fields cannot hold a negative one.
snd_seq_real_time_t queue_time(std::uint64_t delivery_us, std::int64_t queue_zero_us) noexcept {
  std::int64_t us = static_cast<std::int64_t>(delivery_us) - queue_zero_us;
  if (us < 0) us = 0;
  snd_seq_real_time_t t{};
  t.tv_sec = static_cast<unsigned int>(us / 1000000);
  t.tv_nsec = static_cast<unsigned int>((us % 1000000) * 1000);
  return t;
}

// The client and port numbers at the end tell apart devices whose names are equal.
std::string seq_port_name(const std::string& client, const std::string& port, int c, int p) {
  return client + ":" + port + " " + std::to_string(c) + ":" + std::to_string(p);
}

// ---- the output

std::unique_ptr<AlsaSeqOutput> AlsaSeqOutput::open_system(const std::string& client_name) {
  auto driver = AlsaSeqDriver::open(client_name);
  if (driver == nullptr) return nullptr;
  return std::make_unique<AlsaSeqOutput>(std::move(driver));
}

AlsaSeqOutput::AlsaSeqOutput(std::unique_ptr<SeqDriver> driver) : driver_(std::move(driver)) {
  // Measured at once, so that send can convert times before the first call of watch.
  queue_zero_us_.store(driver_->measure_queue_zero_us());
}

AlsaSeqOutput::~AlsaSeqOutput() {
  // The body runs before the members are destroyed, so the driver is still there to delete the
  // ports.
  for (int slot = 0; slot < kMaxOutputs; ++slot) close(slot);
}

int AlsaSeqOutput::open(int slot, const std::string& device) {
  if (slot < 0 || slot >= kMaxOutputs || owned_[slot] != nullptr) return kMidiErrAllocated;
  const std::vector<SeqDriver::PortInfo> listed = driver_->ports(false);
  // An exact name wins over a looser match, which matters when several listed ports would pass
  // same_device.
  auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& p) { return p.name == device; });
  if (it == listed.end())
    it = std::find_if(listed.begin(), listed.end(),
                      [&](const auto& p) { return same_device(p.name, device); });
  if (it == listed.end()) return kMidiErrBadDevice;
  auto p = std::make_unique<Port>();
  p->port = driver_->create_port(slot);
  if (p->port < 0) return kMidiErrBadDevice;
  if (driver_->connect(p->port, it->client, it->port) != 0) {
    // Without this a failed subscription would leave an unused port visible to other clients.
    driver_->delete_port(p->port);
    return kMidiErrBadDevice;
  }
  p->dest_client = it->client;
  p->dest_port = it->port;
  p->device = it->name;
  // The release store comes after the fields are filled in, so a thread that loads the pointer
  // with acquire sees a complete port. Ownership stays in owned_; moving the unique_ptr does not
  // change the address.
  ports_[slot].store(p.get(), std::memory_order_release);
  owned_[slot] = std::move(p);
  return 0;
}

void AlsaSeqOutput::close(int slot) {
  if (slot < 0 || slot >= kMaxOutputs || owned_[slot] == nullptr) return;
  // From here on, a send or poll that loads the pointer finds null and returns early.
  ports_[slot].store(nullptr, std::memory_order_release);
  // Events still on the queue go out before the port that sends them goes
  // (bounded: a delivery time is at most the latency ahead).
  const auto last = static_cast<std::int64_t>(owned_[slot]->last_time);
  // Drains until the buffer is empty or 2 ms have passed since the last delivery time, in at most
  // 1000 rounds with a sleep of 1 ms each.
  for (int i = 0; i < 1000 && system_us() < last + 2000 && driver_->drain() != 0; ++i) usleep(1000);
  while (system_us() < last + 2000 && last - system_us() < 1000000) usleep(1000);
  driver_->delete_port(owned_[slot]->port);
  owned_[slot].reset();
}

// Timer thread: no allocation, no locks, no blocking.
int AlsaSeqOutput::out(Port& p, snd_seq_event_t& ev) noexcept {
  snd_seq_ev_set_source(&ev, static_cast<unsigned char>(p.port));
  // Addressed to the port's subscribers and not to a fixed client, so sending stays the same when
  // watch connects the port to new numbers.
  snd_seq_ev_set_subs(&ev);
  if (driver_->output(ev) < 0) {
    // The buffer is full because the kernel took nothing for a while: give
    // it one more chance, then drop rather than wait.
    (void)driver_->drain();
    if (driver_->output(ev) < 0) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return kMidiErrNotReady;
    }
  }
  (void)driver_->drain();
  return 0;
}

// Timer thread: no allocation, no locks, no blocking.
void AlsaSeqOutput::release_notes(Port& p) noexcept {
  p.notes.release_all([&](const std::uint8_t* off) noexcept {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    (void)encode_seq_event(off, 3, ev);
    // Sent direct, so releases neither wait on the queue nor move last_time.
    snd_seq_ev_set_direct(&ev);
    (void)out(p, ev);
  });
}

// Timer thread: no allocation, no locks, no blocking.
int AlsaSeqOutput::send(int slot, const std::uint8_t* bytes, std::uint32_t length, DueTime due) noexcept {
  Port* p = slot >= 0 && slot < kMaxOutputs ? ports_[slot].load(std::memory_order_acquire) : nullptr;
  if (p == nullptr) return kMidiErrInvalHandle;
  if (length == 0 || length > kLongOutCapacity) return kMidiErrBadMessage;
  // While the device is away, messages are counted as dropped and never reach the queue or the
  // note record.
  if (!p->present.load(std::memory_order_relaxed)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return kMidiErrNotReady;
  }
  // The exchange clears the flag as it reads it, so one reconnection causes one release. It runs
  // before the new message goes out, so that a note started by this message is not cut off.
  if (p->release_due.exchange(false, std::memory_order_acq_rel)) release_notes(*p);
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  if (!encode_seq_event(bytes, length, ev)) return kMidiErrBadMessage;
  // The sequencer's input gives no stamp to place thru by: it goes at once.
  if (due == kSendNow || by_arrival(due)) {
    snd_seq_ev_set_direct(&ev);
  } else {
    // A time no earlier than the port's last keeps the order on the queue,
    // which sorts by time (and keeps the order of equal times).
    const std::uint64_t t = due == kSendInOrder ? p->last_time : std::max<std::uint64_t>(due, p->last_time);
    // If the last time was 5000000, an event due at 4999000 is moved to 5000000, and kSendInOrder
    // takes that time as well. The stored value also tells close how long to wait.
    p->last_time = t;
    snd_seq_real_time_t rt = queue_time(t, queue_zero_us_.load(std::memory_order_relaxed));
    snd_seq_ev_schedule_real(&ev, driver_->queue(), 0, &rt);
  }
  const int rc = out(*p, ev);
  // Only messages that were accepted are recorded, so a dropped one leaves no trace in the notes
  // to be released.
  if (rc == 0) p->notes.note(bytes, length);
  return rc;
}

// Timer thread: no allocation, no locks, no blocking.
bool AlsaSeqOutput::poll(int slot) noexcept {
  Port* p = slot >= 0 && slot < kMaxOutputs ? ports_[slot].load(std::memory_order_acquire) : nullptr;
  if (p == nullptr) return false;
  const bool present = p->present.load(std::memory_order_relaxed);
  p->notes.settle(present);
  // Lets a returned device have its notes released even if no further message is sent to it.
  if (present && p->release_due.exchange(false, std::memory_order_acq_rel)) release_notes(*p);
  (void)driver_->drain();
  return p->present.load(std::memory_order_relaxed);
}

void AlsaSeqOutput::watch() {
  // Measured again on each call, so that drift between the queue's timer and the monotonic clock
  // does not build up.
  queue_zero_us_.store(driver_->measure_queue_zero_us(), std::memory_order_relaxed);
  const std::vector<SeqDriver::PortInfo> listed = driver_->ports(false);
  // Walks owned_ without a lock, while open and close change it, so the three must not run at the
  // same time.
  for (auto& owned : owned_) {
    if (owned == nullptr) continue;
    Port& p = *owned;
    const bool there = std::any_of(listed.begin(), listed.end(), [&](const auto& l) {
      // Numbers alone are not enough: ALSA can give a freed client number to another device, so
      // the name has to match too.
      return l.client == p.dest_client && l.port == p.dest_port && same_device(l.name, p.device);
    });
    if (there) {
      p.present.store(true);
      continue;
    }
    // Cleared before the search, so send drops messages until a new subscription is in place.
    p.present.store(false);
    // A device of that name again, perhaps under other numbers.
    for (const auto& l : listed) {
      if (!same_device(l.name, p.device)) continue;
      if (driver_->connect(p.port, l.client, l.port) != 0) continue;
      p.dest_client = l.client;
      p.dest_port = l.port;
      // Only raises the flag: the note record is used by send and poll, and the release is left to
      // them.
      p.release_due.store(true, std::memory_order_release);
      p.present.store(true);
      break;
    }
  }
}

bool AlsaSeqOutput::device_listed(const std::string& name, bool input) {
  // Asks the sequencer afresh on each call, so the answer reflects the ports present now.
  const std::vector<SeqDriver::PortInfo> listed = driver_->ports(input);
  return std::any_of(listed.begin(), listed.end(),
                     [&](const auto& l) { return same_device(l.name, name); });
}

}  // namespace qvx::platform

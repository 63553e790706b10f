// The timer thread's cost of handing one MIDI message to JACK: through the
// service's lock-free ring (our own client, placed at its frame later) and,
// in the same run, through RtMidi's JACK output as the engine sent before
// (its own ring, emptied at the start of each cycle). Needs a JACK server:
// run through scripts/jack-dummy. Each iteration times a burst of messages
// and then lets a few cycles drain both rings, untimed.

#include <benchmark/benchmark.h>
#include <jack/jack.h>

#include <RtMidi.h>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/rtmidi_midi.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBurst = 200;

// A MIDI input port of the bench's own for both outputs to feed.
struct Sink {
  jack_client_t* client = nullptr;
  std::string port;
  Sink() {
    jack_status_t status{};
    client = jack_client_open("qvx-bench-sink", JackNoStartServer, &status);
    if (client == nullptr) return;
    jack_port_t* p = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    port = jack_port_name(p);
    jack_activate(client);
  }
  ~Sink() {
    if (client != nullptr) jack_client_close(client);
  }
};

void drain() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

void BM_send_through_the_ring(benchmark::State& state) {
  Sink sink;
  if (sink.client == nullptr) return state.SkipWithError("no JACK server (run through scripts/jack-dummy)");
  qvx::platform::RtMidiService svc(qvx::platform::MidiApi::jack);
  const auto devices = svc.output_devices();
  int index = -1;
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (devices[i].name == sink.port) index = static_cast<int>(i);
  std::uint16_t handle = 0;
  if (index < 0 || svc.open_output(index, nullptr, 0, handle) != 0) return state.SkipWithError("cannot open the sink");
  std::uint64_t due = svc.clock()->now_us();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBurst; ++i) benchmark::DoNotOptimize(svc.short_out_at(handle, 0x403C90, due += 100));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    drain();
    due = svc.clock()->now_us();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  state.counters["dropped"] = static_cast<double>(svc.dropped_messages());
  svc.close_output(handle);
}

void BM_send_directly_through_rtmidi(benchmark::State& state) {
  Sink sink;
  if (sink.client == nullptr) return state.SkipWithError("no JACK server (run through scripts/jack-dummy)");
  RtMidiOut out(RtMidi::UNIX_JACK, "qvx-bench-rtmidi");
  int index = -1;
  for (unsigned i = 0; i < out.getPortCount(); ++i)
    if (out.getPortName(i) == sink.port) index = static_cast<int>(i);
  if (index < 0) return state.SkipWithError("cannot find the sink");
  out.openPort(static_cast<unsigned>(index));
  const unsigned char msg[3] = {0x90, 0x3C, 0x40};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBurst; ++i) out.sendMessage(msg, 3);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    drain();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  out.closePort();
}

BENCHMARK(BM_send_through_the_ring)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_send_directly_through_rtmidi)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

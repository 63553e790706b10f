#pragma once
// Where the synth's sound goes: JACK when a server runs (its two ports
// joined to the system's playback ports when there are such; a watch
// thread of its own opens the client again on a server that stops and
// starts again), otherwise an
// ALSA PCM device: "default", which also reaches PipeWire and PulseAudio
// through their ALSA plugins, or the one QUORVEL_AUDIO_DEVICE names.
//
// The device calls the render function from its own real-time thread with
// each block's place on the engine's clock (see FrameClock), so that due
// times turn into frames.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/midi_service.h"
#include "platform/synth.h"

namespace qvx::platform {

// Audio thread: fills `frames` frames of both channels.
using AudioRender = void (*)(void* user, float* left, float* right, std::uint32_t frames,
                             const FrameClock& clock) noexcept;
// The device's own thread, while `render` does not run: the device is back
// after it was lost and rendering resumes next.
using AudioReturn = void (*)(void* user) noexcept;

class AudioOut {
 public:
  virtual ~AudioOut() = default;
  // The rate the device runs at; the synth must be made for it.
  virtual std::uint32_t sample_rate() const noexcept = 0;
  // Program thread. Starts calling `render`; false with `error` set when
  // the device refuses to start.
  [[nodiscard]] virtual bool start(AudioRender render, void* user, std::string& error) = 0;
  // Program thread. Returns when `render` runs no more and will not run
  // again; bounded even when the device went away.
  virtual void stop() noexcept = 0;
  // Program thread, before start: what to call when the device comes back
  // after it was lost (with start's `user`). Only JACK comes back: a new
  // server at the synth's rate takes the synth's client again; while one
  // runs at another rate the device stays lost.
  virtual void on_return(AudioReturn) noexcept {}
  // Any thread: the device went away (the JACK server stopped, the ALSA
  // device failed); the render function is no longer called.
  virtual bool lost() const noexcept = 0;
  // "JACK" or "ALSA device NAME", for messages.
  virtual std::string name() const = 0;
};

// Program thread. The device described above, ready to start; `preferred_rate`
// is asked of ALSA (JACK runs at its server's rate). Nullptr with the reason
// when none opens, or when the JACK server runs at a rate the synth does not
// play. `clock` is the engine's clock, which the blocks are placed on (it
// must outlive the device).
[[nodiscard]] std::unique_ptr<AudioOut> open_audio_out(ClockSource& clock, std::uint32_t preferred_rate,
                                                       std::string& error);

// Program thread. Empty when open_audio_out would find a device now at a
// rate the synth plays; otherwise why not. Opens and closes the device to
// find out.
[[nodiscard]] std::string audio_out_problem();

}  // namespace qvx::platform

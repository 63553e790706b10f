#pragma once
// Engine start and stop: the start values, every table and buffer the
// callbacks touch, the event pool, the device lists, the ports and the
// input, and the periodic timer. Program thread.

#include <cstdint>

#include "engine/engine.h"

namespace qvx {

// INIT_FUNC_IN_DLL's result numbers.
inline constexpr std::uint16_t kInitOk = 0;
inline constexpr std::uint16_t kInitNoTrackTable = 1;
inline constexpr std::uint16_t kInitNoPool = 2;
inline constexpr std::uint16_t kInitNoOutputTable = 4;
inline constexpr std::uint16_t kInitNoInputTable = 6;
inline constexpr std::uint16_t kInitNoTimerCaps = 7;
inline constexpr std::uint16_t kInitNoTimer = 8;
inline constexpr std::uint16_t kDefaultTimerInterval = 6;

// Starts the engine over e.midi and e.timer. Allocations after a failure are
// still attempted where the start order says so; engine_cleanup frees only
// what exists, also after a failed start.
[[nodiscard]] std::uint16_t engine_init(Engine& e);
void engine_cleanup(Engine& e) noexcept;

// The device id behind a choice number (0 = "No device"); -1 for none.
int device_for_choice(int choice) noexcept;

// Program thread, the engine started: binds ports and the input to the
// devices named (DeviceBinder::bind_by_name, which the program reaches
// through EngineState::device_binder). Each is opened as the start opens
// it; the choices and capability tables then number the lists as they are.
DeviceBinding bind_devices_by_name(Engine& e, const WantedDevices& wanted);
// Program thread, the engine started: every port and the input to the
// device named, "" or null for none (DeviceBinder::set_devices).
DeviceBinding set_devices_chosen(Engine& e, const WantedDevices& chosen);

// Engine callbacks handed to the platform; `user` is the Engine*.
// Timer thread: no locks, no allocation, no logging.
void TIMEFUNC(std::uint16_t id, std::uint32_t message, std::uintptr_t user, std::uintptr_t, std::uintptr_t) noexcept;
// MIDI input thread: no locks, no allocation, no logging.
void MIDIINFUNC(std::uint16_t handle, std::uint32_t message, std::uintptr_t user, std::uintptr_t param1,
                std::uintptr_t param2) noexcept;
// MIDI output thread (or the sender's): sets `long_out_done` when a long message went out.
void MIDIOUTFUNC(std::uint16_t handle, std::uint32_t message, std::uintptr_t user, std::uintptr_t param1,
                 std::uintptr_t param2) noexcept;

}  // namespace qvx

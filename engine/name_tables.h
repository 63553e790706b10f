#pragma once
// The controller and system-exclusive manufacturer names the event list and
// the mixer show.

namespace qvx {

// Names for -5..127 (-5 "Velocity" ... -1 "PitchWh", then controllers);
// nullptr for a number without a name.
const char* controller_name(int number) noexcept;
// Names by the first byte after F0; nullptr without a name.
const char* manufacturer_name(int id) noexcept;

}  // namespace qvx

#pragma once
// The song as stable text, for scripts and tests (`qvx dump`).
//
// Layout, one item a line, fields as name=value:
//   qvx-dump 1
//   song tempo=120.00 tempo_track=on|off signature_track=on|off current_pattern=P left_locator=T right_locator=T
//   tempo_track blocks=N                  then its events
//   signature_fixed blocks=N              then its events
//   signature_track blocks=N              then its events
//   row R pattern=P end=T transpose=N stop=0|1 muted=XXXXXXXX pickup=N name="..."
//   pattern P name="..."
//     track P.T name="..." channel=1-16|none port=A-D mute= quantize= transpose= velocity= compress= delay=
//               loop=none|T has_data=0|1 blocks=N events=N
//       TICKS BAR:BEAT:TICK KIND BYTES...
// Patterns, tracks and rows are numbered from 1 as shown to the user;
// every pattern is listed, a track when it holds data or differs from a new
// song's track. Event lines: raw ticks, the position under the signature in
// force (ticks 0-based within the beat), then one of
//   note_off|note_on|poly_pressure|control|program|channel_pressure|pitch_bend SS DD [DD] [attr=N:B:B]
//   sysex F0 .. F7     text "..."     lyric "..."     tempo 120.00     signature 4/4
//   slot XX XX XX XX XX XX   (anything else)
// with hex bytes in lower case and text escaped as \" \\ \xNN.

#include <string>

#include "engine/engine_state.h"

namespace qvx {

std::string dump_song(EngineState& s);

}  // namespace qvx

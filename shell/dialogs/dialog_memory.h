#pragma once
// What the track function dialogs remember from one opening to the next,
// for the program run. Sources and destinations are not kept: they start
// at the current pattern and track at every opening.

#include <cstdint>

#include "processing/event_filter.h"
#include "processing/pattern_edits.h"
#include "processing/track_copy.h"
#include "processing/track_edits.h"

namespace qvx::shell {

struct DialogMemory {
  int speed_thousandths = 1000;  // User Defined Speed: 1.000
  CopyMode copy_mode = CopyMode::whole;
  std::int32_t segment_target = 6144;
  int segment_copies = 1;
  bool segment_replace = true;
  FilterCondition condition;  // Delete, Keep and Transform share it
  TransformResult result;
  bool filter_part = false;   // the part mode: only between the processing locators
  ModifyArgs modify;
  std::int32_t push_amount = 192;  // ticks
  bool push_earlier = false;
  bool push_part = false;
  MirrorArgs mirror;
  NoteLengthArgs note_length;
  MeasuresArgs measures;
};

}  // namespace qvx::shell

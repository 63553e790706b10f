// qvx process IN OUT [--pattern P] [--track T|--all] OPERATION [OPTIONS]:
// reads IN, runs one track function on a track (or every track of a pattern
// that holds data) and writes OUT, each by its extension. The functions'
// questions are answered Yes: the command line is the confirmation, and OUT
// is a file of its own. A refusal prints the function's message, exit 1.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/song_io.h"
#include "processing/change_speed.h"
#include "processing/event_filter.h"
#include "processing/freeze.h"
#include "processing/pattern_edits.h"
#include "processing/quantize.h"
#include "processing/segment_copy.h"
#include "processing/track_copy.h"
#include "processing/track_edits.h"

namespace qvx::cli {

namespace {

// Parses the whole string as a decimal number or gives nothing. An overflowing number comes back
// from strtol as LONG_MAX or LONG_MIN, so the comparison with lo and hi turns it away as long as
// the bounds lie inside those limits.
std::optional<long> number(const std::string& s, long lo, long hi) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // The empty string needs its own test: strtol leaves end on the terminating zero and returns 0,
  // which would otherwise pass as a good 0. Trailing text such as "12x" fails because end stops at
  // the x.
  if (s.empty() || end == nullptr || *end != '\0' || v < lo || v > hi) return std::nullopt;
  return v;
}

// "LO-HI" or "N" within lo..hi.
bool range_arg(const std::string& s, long lo, long hi, int& low, int& high) {
  // The search starts at the second character so that a leading minus is read as a sign and not as
  // the separator. "2-5" splits into 2 and 5.
  const auto dash = s.find('-', 1);
  const auto a = number(s.substr(0, dash), lo, hi);
  // A single number serves as both ends, so "3" gives low 3 and high 3.
  const auto b = dash == std::string::npos ? a : number(s.substr(dash + 1), lo, hi);
  // low and high are written only after every check has passed; a refused argument leaves them as
  // they were.
  if (!a || !b || *a > *b) return false;
  low = static_cast<int>(*a);
  high = static_cast<int>(*b);
  return true;
}

// "P.T" (1-based) or, when `pattern_only`, "P".
bool place_arg(const std::string& s, bool pattern_only, TrackRef& r) {
  const auto dot = s.find('.');
  // The dot decides the form: a text with a dot fails when only a pattern is wanted, and one
  // without fails when a track is needed too. A caller can therefore try both forms, and at most
  // one of them matches.
  if (pattern_only != (dot == std::string::npos)) return false;
  const auto p = number(s.substr(0, dot), 1, kChoosablePatterns);
  if (!p) return false;
  // Stored zero-based, so "3.2" becomes pattern 2, track 1. The pattern is already set when the
  // track turns out to be bad, so r must not be used after a false return.
  r.pattern = static_cast<int>(*p) - 1;
  if (pattern_only) return true;
  const auto t = number(s.substr(dot + 1), 1, kTracks);
  if (!t) return false;
  r.track = static_cast<int>(*t) - 1;
  return true;
}

// The position in this table is the kind number itself: 0 is all, 1 chan, 2 note-off, up to 8 for
// pitch, 9 text and 10 sysex. The range checks for --to-kind and transform rely on this order. A
// kFilterKinds above the number of names would leave null entries that the comparison in kind_arg
// can't take.
const char* const kKindNames[kFilterKinds] = {"all",     "chan",    "note-off", "note", "p-press", "control",
                                              "program", "c-press", "pitch",    "text", "sysex"};

std::optional<int> kind_arg(const std::string& s) {
  for (int k = 0; k < kFilterKinds; ++k)
    if (s == kKindNames[k]) return k;
  return std::nullopt;
}

// "+N", "-N" or "%N" with N 0-999.
bool op_arg(const std::string& s, char& op, int& amount) {
  // The size test comes first, so s[0] is looked at only when a digit can follow it. "%50" gives
  // op '%' and amount 50; on failure neither output is touched.
  if (s.size() < 2 || (s[0] != '+' && s[0] != '-' && s[0] != '%')) return false;
  const auto n = number(s.substr(1), 0, 999);
  if (!n) return false;
  op = s[0];
  amount = static_cast<int>(*n);
  return true;
}

// Everything the command line says, filled by parse and then only read. The actions made by
// plan_action keep a reference to it, so it has to outlive them.
struct Plan {
  std::string in, out, operation;
  std::vector<std::string> operands;
  // Pattern and track are zero-based here, while the options count from 1.
  int pattern = 0;
  int track = 0;
  bool all = false;
  PartRange part;
  bool use_part = false;
  // quantize
  std::optional<QuantizeMethod> method;
  // Left unset when the option is absent, which lets run_process fall back to the values stored in
  // the song. Swing is held in steps of 10 percent, so 30 percent is 3.
  std::optional<int> strength, swing;
  // event filter
  FilterCondition condition;
  // Tells a missing --kind from an explicit "--kind all": transform replaces the first with notes
  // but refuses the second.
  bool kind_given = false;
  TransformResult result;
  // copies
  std::optional<TrackRef> to;
  // In ticks. With bar 1 at 3072 and 768 ticks to a 4/4 bar, this is the start of bar 5, which is
  // also where the default part range ends.
  std::int32_t target = 6144;
  int copies = 1;
  bool replace = true;
  CopyMode copy_mode = CopyMode::whole;
  // Whether the user named the pattern, as opposed to getting the default; the check for losses
  // before saving takes this into account.
  bool pattern_chosen = false;
  bool allow_partial = false;
  // the note and pattern functions
  std::optional<int> around;
  // Kept as text because its meaning depends on the operation, which may come later on the command
  // line: push reads a tick count, remix a word. plan_action checks it.
  std::optional<std::string> by;
  std::optional<long> at_bar;
  int count = 1;
  int length_modes = 0;  // how many of --set, --percent, --min, --max were given
  NoteLengthArgs length;
  // Shared by note-length and modify, so parse can't tell which is meant; each operation applies
  // its own limits in plan_action.
  std::optional<long> percent, to_percent;
  ModifyArgs modify;
  // Counts the options that choose what modify changes. They all write the same field, so without
  // the count the last one would silently win.
  int modify_targets = 0;
};

// Walks the arguments once and returns 0 or the exit status of the first error. Options and plain
// words may be mixed; the plain words fill input, output, operation and then operands in that
// order. Checks that depend on the operation are left to plan_action, since its name may not have
// been seen yet.
int parse(const Args& args, Plan& p) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Owns the text that v points to, so it must live as long as v is used, which is one pass of
    // the loop.
    std::optional<std::string> held;
    const std::string* v = nullptr;
    // The option's value, or nullptr when it has none (then `bad` says so).
    auto value = [&](std::size_t& at) -> const std::string* {
      // The loop's own index is handed over by reference, so that the loop can go on behind a
      // value that was used.
      held = option_value(args, at);
      return held ? &*held : nullptr;
    };
    // Picks the message by v: still null means the option had no value, otherwise the value was
    // there but wrong. This is why each branch assigns v inside its condition before calling this.
    auto bad = [&](const char* what) { return v == nullptr ? missing_value(a, what) : usage_error(a + " takes " + what); };
    if (a == "--pattern") {
      const auto n = (v = value(i)) ? number(*v, 1, kChoosablePatterns) : std::nullopt;
      if (!n) return bad("1 to 17");
      p.pattern = static_cast<int>(*n) - 1;
      p.pattern_chosen = true;
    } else if (a == "--track") {
      const auto n = (v = value(i)) ? number(*v, 1, kTracks) : std::nullopt;
      if (!n) return bad("1 to 24");
      p.track = static_cast<int>(*n) - 1;
    } else if (a == "--all") {
      p.all = true;
    } else if (a == "--left" || a == "--right") {
      const auto n = (v = value(i)) ? number(*v, 0, kEndOfTimeline) : std::nullopt;
      if (!n) return bad("a position in ticks, 0 to 1044480");
      (a == "--left" ? p.part.left : p.part.right) = static_cast<std::int32_t>(*n);
    } else if (a == "--part") {
      // Only this flag limits an operation to the part; --left and --right just set the range and
      // don't switch it on.
      p.use_part = true;
    } else if (a == "--tight" || a == "--smart") {
      p.method = a == "--tight" ? QuantizeMethod::tight : QuantizeMethod::smart;
    } else if (a == "--strength") {
      const auto n = (v = value(i)) ? number(*v, kMinStrength, kMaxStrength) : std::nullopt;
      if (!n) return bad("0 to 100 (percent)");
      p.strength = static_cast<int>(*n);
    } else if (a == "--swing") {
      const auto n = (v = value(i)) ? number(*v, kMinSwing * 10, kMaxSwing * 10) : std::nullopt;
      // Whole steps only: 25 is refused because 25 % 10 is 5, while -30 passes and is stored as
      // -3.
      if (!n || *n % 10 != 0) return bad("-90 to 100 percent in steps of 10");
      p.swing = static_cast<int>(*n / 10);
    } else if (a == "--kind") {
      const auto k = (v = value(i)) ? kind_arg(*v) : std::nullopt;
      if (!k) return bad("all, chan, note-off, note, p-press, control, program, c-press, pitch, text or sysex");
      p.condition.kind = *k;
      p.kind_given = true;
    } else if (a == "--channels") {
      int lo = 0, hi = 0;
      if (!(v = value(i)) || !range_arg(*v, 1, 16, lo, hi)) return bad("N or LO-HI within 1-16");
      // Channels are zero-based in the condition, so "2-5" is stored as 1 and 4.
      p.condition.channel_low = lo - 1;
      p.condition.channel_high = hi - 1;
    } else if (a == "--data1" || a == "--data2") {
      int lo = 0, hi = 0;
      if (!(v = value(i)) || !range_arg(*v, 0, 127, lo, hi)) return bad("N or LO-HI within 0-127");
      (a == "--data1" ? p.condition.data1_low : p.condition.data2_low) = lo;
      (a == "--data1" ? p.condition.data1_high : p.condition.data2_high) = hi;
    } else if (a == "--shorter" || a == "--longer") {
      const auto n = (v = value(i)) ? number(*v, 0, kEndOfTimeline) : std::nullopt;
      if (!n) return bad("a length in ticks");
      // --shorter and --longer share one mode and one length, so the last one given counts.
      p.condition.length_mode = a == "--shorter" ? LengthMode::shorter : LengthMode::longer;
      p.condition.length = static_cast<std::int32_t>(*n);
    } else if (a == "--to-kind") {
      const auto k = (v = value(i)) ? kind_arg(*v) : std::nullopt;
      if (v && *v == "keep") {
        // "keep" is not in the kind table, so it is tested before the failed lookup is reported.
        // In the result, kind 1 means that the event keeps its kind.
        p.result.kind = 1;
      } else if (!k || *k < 2 || *k > 8) {
        // Only 2 to 8, note-off to pitch, can be a result; all, chan, text and sysex are real kind
        // names but are refused here. A missing value also ends up here, since k is then empty.
        return bad("keep, note-off, note, p-press, control, program, c-press or pitch");
      } else {
        p.result.kind = *k;
      }
    } else if (a == "--to-channel") {
      const auto n = (v = value(i)) ? number(*v, 1, 16) : std::nullopt;
      if (!n) return bad("1 to 16");
      p.result.channel = static_cast<int>(*n) - 1;
    } else if (a == "--to-data1" || a == "--to-data2") {
      // Each data byte may be taken from the other one, so the word accepted is "data2" for
      // --to-data1 and "data1" for --to-data2.
      const char* other = a == "--to-data1" ? "data2" : "data1";
      int& field = a == "--to-data1" ? p.result.data1 : p.result.data2;
      if (!(v = value(i))) return bad("0 to 127 or the other data byte");
      const auto n = number(*v, 0, 127);
      // -2 marks "copy the other data byte". It can't clash with a typed value, because number
      // accepts 0 to 127 only.
      if (*v == other) field = -2;
      else if (n) field = static_cast<int>(*n);
      else return bad(a == "--to-data1" ? "0 to 127 or data2" : "0 to 127 or data1");
    } else if (a == "--data1-op" || a == "--data2-op") {
      const bool one = a == "--data1-op";
      if (!(v = value(i)) || !op_arg(*v, one ? p.result.data1_op : p.result.data2_op,
                                     one ? p.result.data1_amount : p.result.data2_amount))
        return bad("+N, -N or %N with N 0-999");
    } else if (a == "--to") {
      TrackRef r{0, 0};
      if (!(v = value(i)) || !(place_arg(*v, false, r) || place_arg(*v, true, r)))
        return bad("PATTERN.TRACK or PATTERN (1-based, patterns 1 to 17)");
      // Track -1 stands for a whole pattern. The pattern-only form leaves the track at its initial
      // 0, which would look like track 1, so it is replaced here: "3" gives pattern 2, track -1.
      r.track = v->find('.') == std::string::npos ? -1 : r.track;
      p.to = r;
    } else if (a == "--target") {
      const auto n = (v = value(i)) ? number(*v, 0, kEndOfTimeline) : std::nullopt;
      if (!n) return bad("a position in ticks");
      p.target = static_cast<std::int32_t>(*n);
    } else if (a == "--copies") {
      const auto n = (v = value(i)) ? number(*v, 1, kMaxSegmentCopies) : std::nullopt;
      if (!n) return bad("1 to 99");
      p.copies = static_cast<int>(*n);
    } else if (a == "--mix") {
      p.replace = false;
    } else if (a == "--extract") {
      p.copy_mode = CopyMode::extract;
    } else if (a == "--around") {
      const auto n = (v = value(i)) ? number(*v, 0, 127) : std::nullopt;
      if (!n) return bad("a note number 0 to 127");
      p.around = static_cast<int>(*n);
    } else if (a == "--by") {
      if (!(v = value(i))) return bad("channel or note (remix), or ticks (push)");
      p.by = *v;
    } else if (a == "--at") {
      const auto n = (v = value(i)) ? number(*v, 1, kEndOfTimeline / 48) : std::nullopt;
      if (!n) return bad("a bar number from 1");
      p.at_bar = *n;
    } else if (a == "--count") {
      const auto n = (v = value(i)) ? number(*v, 1, kMaxMeasures) : std::nullopt;
      if (!n) return bad("1 to 999 bars");
      p.count = static_cast<int>(*n);
    } else if (a == "--set" || a == "--min" || a == "--max") {
      const auto n = (v = value(i)) ? number(*v, 1, kEndOfTimeline) : std::nullopt;
      if (!n) return bad("a length in ticks, 1 to 1044480");
      p.length.mode = a == "--set" ? LengthChange::set : a == "--min" ? LengthChange::at_least : LengthChange::at_most;
      p.length.value = static_cast<std::int32_t>(*n);
      // The mode set above is overwritten by a second such option; the count lets note-length
      // refuse the combination.
      ++p.length_modes;
    } else if (a == "--percent" || a == "--to-percent") {
      // Only the widest limit is applied here. valid_note_length and valid_modify narrow it once
      // the operation is known.
      const auto n = (v = value(i)) ? number(*v, 0, kMaxLengthPercent) : std::nullopt;
      if (!n) return bad("a percentage");
      (a == "--percent" ? p.percent : p.to_percent) = *n;
    } else if (a == "--offset") {
      const auto n = (v = value(i)) ? number(*v, -127, 127) : std::nullopt;
      if (!n) return bad("-127 to 127");
      p.modify.offset = static_cast<int>(*n);
    } else if (a == "--controller") {
      const auto n = (v = value(i)) ? number(*v, 0, 127) : std::nullopt;
      if (!n) return bad("a controller number 0 to 127");
      p.modify.target = ModifyTarget::controller;
      p.modify.controller = static_cast<int>(*n);
      ++p.modify_targets;
    } else if (a == "--velocity" || a == "--c-press" || a == "--p-press") {
      p.modify.target = a == "--velocity"  ? ModifyTarget::velocity
                        : a == "--c-press" ? ModifyTarget::channel_pressure
                                           : ModifyTarget::poly_pressure;
      ++p.modify_targets;
    } else if (a == "--allow-partial") {
      p.allow_partial = true;
    } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      // A dash followed by a digit doesn't count as an option, so "-5" goes on as a plain word and
      // is judged as an operand. A lone "-" is a plain word too.
      return usage_error("unknown option '" + a + "'");
    } else if (p.in.empty()) {
      p.in = a;
    } else if (p.out.empty()) {
      p.out = a;
    } else if (p.operation.empty()) {
      p.operation = a;
    } else {
      p.operands.push_back(a);
    }
  }
  if (p.in.empty() || p.out.empty() || p.operation.empty())
    return usage_error("process needs an input file, an output file and an operation");
  if (file_kind_of(p.in) == FileKind::unknown || file_kind_of(p.out) == FileKind::unknown)
    return usage_error("process works on .mid .kar .rmi .sng .pat .trk .syx files");
  return 0;
}

// The operation for one track.
using TrackOperation = std::function<ProcResult(ProcessContext&, int pattern, int track)>;

// Turns the result of a track function into an exit status and prints its message. A warning is
// printed whatever the status and doesn't change it, so a function that is done with a warning
// still gives 0.
int report(const Plan& p, const ProcResult& r) {
  if (r.warning != nullptr) print_problem(p.in, r.warning->text);
  switch (r.status) {
    case ProcResult::Status::done: return 0;
    // Nothing is printed for a cancelled operation; only the status shows it.
    case ProcResult::Status::cancelled: return 1;
    case ProcResult::Status::invalid: return usage_error("the operation's values are out of range");
    case ProcResult::Status::refused:
    // Both statuses must come with a message, as it is used without a null check.
    case ProcResult::Status::failed: print_problem(p.in, r.message->text); return 1;
  }
  return 1;
}

// Runs the operation on the chosen track, or with --all on every track of
// the pattern that holds data (every track for the quantize value).
int on_tracks(ProcessContext& c, const Plan& p, const TrackOperation& op, bool empty_tracks_too = false) {
  // A single track is passed on even when it is empty; what happens then is up to the operation.
  if (!p.all) return report(p, op(c, p.pattern, p.track));
  bool any = false;
  for (int t = 0; t < kTracks; ++t) {
    if (!empty_tracks_too && track_of(c.s, p.pattern, t).has_data == 0) continue;
    any = true;
    // The first track that fails ends the run. Earlier tracks are already changed, but only in
    // memory: run_process returns on this status before it saves.
    if (const int rc = report(p, op(c, p.pattern, t)); rc != 0) return rc;
  }
  // Reached with any still false only when every track was skipped as empty. That is reported as
  // an error, so that a run that did nothing doesn't look like a success.
  if (!any) {
    print_problem(p.in, msg::kNoDataInPattern.text);
    return 1;
  }
  return 0;
}

// NO is stored as 0. The range check only bounds the number; is_quantize_value then picks the
// values that exist within it.
std::optional<int> quantize_arg(const std::string& s) {
  if (s == "NO" || s == "no") return 0;
  const auto n = number(s, 0, 48);
  if (n && is_quantize_value(static_cast<int>(*n))) return static_cast<int>(*n);
  return std::nullopt;
}

std::optional<double> speed_arg(const std::string& s) {
  if (s == "half") return kHalfSpeed;
  if (s == "double") return kDoubleSpeed;
  // The limits are kept in thousandths and divided by 10 to give percent. The result is a factor:
  // 150 becomes 1.5.
  const auto n = number(s, kMinSpeedThousandths / 10, kMaxSpeedThousandths / 10);
  if (n) return static_cast<double>(*n) / 100.0;
  return std::nullopt;
}

// What the command runs once the file is read; checked, with every usage
// error, before anything starts.
using Action = std::function<int(ProcessContext&)>;

// Checks what the chosen operation needs and stores a callable in action; nothing is run. On a
// usage error action is left as it was. The lambdas hold p by reference but copy the local values
// made here, because those are gone by the time the action runs.
int plan_action(const Plan& p, Action& action) {
  const std::string& op = p.operation;
  // For operations that work track by track: on_tracks calls f for the chosen track, or for one
  // track after another with --all.
  auto each = [&](TrackOperation f, bool empty_tracks_too = false) {
    action = [&p, f, empty_tracks_too](ProcessContext& c) { return on_tracks(c, p, f, empty_tracks_too); };
    return 0;
  };
  // For operations that handle their whole range in one call; --all has no effect on these unless
  // the operation looks at it itself.
  auto once = [&](std::function<ProcResult(ProcessContext&)> f) {
    action = [&p, f](ProcessContext& c) { return report(p, f(c)); };
    return 0;
  };
  const bool one_operand = p.operands.size() == 1;
  if (op == "quantize") {
    const auto q = one_operand ? quantize_arg(p.operands[0]) : std::nullopt;
    if (!q) return usage_error("quantize takes NO, 48, 32, 24, 16, 12, 8, 6 or 4");
    // The final true includes empty tracks with --all: the quantize value is a setting of the
    // track and can be set before there are any events.
    return each([q = *q](ProcessContext& c, int pt, int t) { return set_track_quantize(c, pt, t, q); }, true);
  }
  if (op == "speed") {
    const auto x = one_operand ? speed_arg(p.operands[0]) : std::nullopt;
    if (!x) return usage_error("speed takes half, double or a percentage 20-400");
    return each([x = *x](ProcessContext& c, int pt, int t) { return change_speed_command(c, pt, t, x); });
  }
  // quantize and speed have returned by now, and no operation below reads an operand, so one check
  // covers them all.
  if (!p.operands.empty()) return usage_error(op + " takes no value '" + p.operands[0] + "'");
  if (op == "freeze-quantize") return each(freeze_track_quantize);
  if (op == "freeze-params") return each(freeze_track_settings);
  if (op == "check") return each([](ProcessContext& c, int pt, int t) { return run_track_check(c, pt, t, true); });
  if (op == "delete-events" || op == "keep-events") {
    const FilterOperation f = op == "delete-events" ? FilterOperation::delete_events : FilterOperation::keep_events;
    return each([&p, f](ProcessContext& c, int pt, int t) { return filter_events(c, pt, t, f, p.condition, p.use_part); });
  }
  if (op == "transform") {
    // A copy, because the plan is read-only and the default kind of transform differs from that of
    // the other filter operations.
    FilterCondition cond = p.condition;
    if (!p.kind_given) cond.kind = kKindNote;
    // Refuses all (0), text (9) and sysex (10), which leaves the kinds from chan to pitch.
    if (cond.kind < 1 || cond.kind > 8) return usage_error("transform works on --kind chan to pitch");
    return each([&p, cond](ProcessContext& c, int pt, int t) {
      return transform_events(c, pt, t, cond, p.result, p.use_part);
    });
  }
  if (op == "copy-track" || op == "copy-segment") {
    if (!p.to) return usage_error(op + " needs --to PATTERN.TRACK (or --to PATTERN with --all)");
    if (op == "copy-segment" && p.all) {
      if (p.to->track >= 0) return usage_error("copy-segment --all takes --to PATTERN");
      // The whole pattern goes through a single call instead of one per track, so the copy is made
      // with one target position and one mode for all of its tracks.
      return once([&p](ProcessContext& c) {
        return copy_pattern_segment(c, p.pattern, p.to->pattern, p.target, p.copies, p.replace);
      });
    }
    // What is left must be one track to one track; track -1 from a pattern-only --to must not
    // reach the calls below, which take it as a track.
    if (p.all || p.to->track < 0) return usage_error(op + " takes one track and --to PATTERN.TRACK");
    const TrackRef from{p.pattern, p.track};
    if (op == "copy-segment")
      return once([&p, from](ProcessContext& c) {
        return copy_track_segment(c, from, *p.to, p.target, p.copies, p.replace);
      });
    // --extract wins when --part is given as well; without either the whole track is copied.
    const CopyMode mode = p.copy_mode != CopyMode::whole ? p.copy_mode : p.use_part ? CopyMode::part : CopyMode::whole;
    return once([&p, from, mode](ProcessContext& c) { return copy_track(c, from, *p.to, mode); });
  }
  if (op == "mirror") {
    if (!p.around) return usage_error("mirror needs --around NOTE (0-127)");
    const MirrorArgs m{*p.around, p.use_part};
    return each([m](ProcessContext& c, int pt, int t) { return mirror_pitches(c, pt, t, m); });
  }
  if (op == "reverse") {
    const ReverseArgs r{p.use_part};
    return each([r](ProcessContext& c, int pt, int t) { return reverse_pitches(c, pt, t, r); });
  }
  if (op == "check-overlap") return each(check_note_overlap);
  if (op == "note-length") {
    NoteLengthArgs n = p.length;
    int modes = p.length_modes;
    // --percent is counted here and not in parse, because modify uses the same option. "--set 96
    // --percent 50" makes 1 + 1 = 2 modes and is refused, and so is giving none.
    if (p.percent) {
      n.mode = LengthChange::percent;
      n.value = static_cast<std::int32_t>(*p.percent);
      ++modes;
    }
    n.part = p.use_part;
    if (modes != 1 || !valid_note_length(n))
      return usage_error("note-length takes one of --set TICKS, --percent 1-1000, --min TICKS, --max TICKS");
    return each([n](ProcessContext& c, int pt, int t) { return change_note_length(c, pt, t, n); });
  }
  if (op == "push") {
    // Negative ticks are valid here, so the limits are symmetric. A word such as "channel", meant
    // for remix, fails as a number and gets the usage error.
    const auto n = p.by ? number(*p.by, -kMaxPush, kMaxPush) : std::nullopt;
    if (!n) return usage_error("push needs --by TICKS (negative: earlier)");
    const PushArgs a{static_cast<std::int32_t>(*n), p.use_part};
    return each([a](ProcessContext& c, int pt, int t) { return push_track(c, pt, t, a); });
  }
  if (op == "modify") {
    ModifyArgs m = p.modify;
    // No target at all is allowed and leaves the default of ModifyArgs; two or more are refused,
    // since only the last would have been kept.
    if (p.modify_targets > 1) return usage_error("modify takes one of --velocity, --controller N, --c-press, --p-press");
    m.percent = static_cast<int>(p.percent.value_or(100));
    // Without --to-percent the end equals the start, so "--percent 50" scales by 50 throughout.
    // "--to-percent 0" alone ramps from 100 down to 0, a fade out.
    m.percent_end = static_cast<int>(p.to_percent.value_or(m.percent));
    m.channel_low = p.condition.channel_low;
    m.channel_high = p.condition.channel_high;
    m.part = p.use_part;
    if (!valid_modify(m)) return usage_error("modify takes --percent and --to-percent 0-400");
    return each([m](ProcessContext& c, int pt, int t) { return modify_track(c, pt, t, m); });
  }
  if (op == "insert-measures" || op == "delete-measures") {
    if (!p.at_bar) return usage_error(op + " needs --at BAR");
    // The bar number stays 1-based, unlike pattern and track.
    const MeasuresArgs m{static_cast<int>(*p.at_bar), p.count};
    const bool insert = op == "insert-measures";
    return once([&p, m, insert](ProcessContext& c) {
      return insert ? insert_measures(c, p.pattern, m) : delete_measures(c, p.pattern, m);
    });
  }
  if (op == "mixdown") {
    if (p.all) return usage_error("mixdown merges into one track: --track T, not --all");
    return once([&p](ProcessContext& c) { return mixdown(c, p.pattern, p.track); });
  }
  if (op == "remix") {
    if (!p.by || (*p.by != "channel" && *p.by != "note")) return usage_error("remix needs --by channel or --by note");
    if (p.all) return usage_error("remix splits one track: --track T, not --all");
    // The check above leaves only the two words, so anything but "note" is "channel" here.
    const RemixArgs r{*p.by == "note" ? RemixBy::note : RemixBy::channel};
    return once([&p, r](ProcessContext& c) { return remix_track(c, p.pattern, p.track, r); });
  }
  if (op == "copy-pattern") {
    if (!p.to || p.to->track >= 0) return usage_error("copy-pattern needs --to PATTERN");
    return once([&p](ProcessContext& c) { return copy_pattern(c, p.pattern, p.to->pattern); });
  }
  return usage_error("unknown operation '" + op + "'");
}

}  // namespace

// The limits and defaults are written out as text, as they are in the messages of parse and
// plan_action. A changed constant or a new operation has to be entered here by hand.
constexpr const char* kProcessHelp =
    "usage: qvx process IN OUT [--pattern P] [--track T|--all] OPERATION [OPTIONS]\n"
    "Runs one track function on track T (1-24, default 1) of pattern P (1-17, 17 the parallel\n"
    "pattern; default 1), or with --all on every track of the pattern that holds data, and writes\n"
    "OUT. Positions and lengths are ticks (192 a quarter note, bar 1 at 3072). The functions'\n"
    "questions are answered Yes.\n"
    "\n"
    "Operations:\n"
    "  quantize NO|48|32|24|16|12|8|6|4 [--tight|--smart] [--strength 0-100] [--swing -90..100]\n"
    "                     set the track's quantize value (NO restores the played timing);\n"
    "                     strength and swing (percent) default to the song's, and are saved with it\n"
    "  freeze-quantize    make the quantized timing the recorded one\n"
    "  freeze-params      write channel, compress, velocity, transpose and delay into the events\n"
    "  speed half|double|PERCENT   play the track at that speed (PERCENT 20-400)\n"
    "  delete-events | keep-events | transform   events by a condition:\n"
    "      --kind all|chan|note-off|note|p-press|control|program|c-press|pitch|text|sysex\n"
    "      --channels N|LO-HI (1-16)  --data1 N|LO-HI  --data2 N|LO-HI (0-127)\n"
    "      --shorter TICKS | --longer TICKS   (notes, by length)\n"
    "      --part [--left POS] [--right POS]   only the part range (default 3072-6144)\n"
    "    transform's result: --to-kind keep|note-off|note|...|pitch  --to-channel 1-16\n"
    "      --to-data1 N|data2  --to-data2 N|data1  --data1-op +N|-N|%N  --data2-op +N|-N|%N\n"
    "  check              close open notes, drop lone stops and duplicates\n"
    "  copy-track --to P.T [--part|--extract] [--left POS] [--right POS]   copy, or merge into data\n"
    "  copy-pattern --to P                  copy every track into an empty pattern\n"
    "  copy-segment --to P.T|--all --to P --target POS [--copies N] [--mix] [--left POS] [--right POS]\n"
    "                     paste the part range N times from POS, replacing what is there unless --mix\n"
    "  mirror --around NOTE [--part]   note numbers mirrored around NOTE (0-127; octaves fold back in)\n"
    "  reverse [--part]   the note numbers in reverse order, per channel, the times kept\n"
    "  note-length --set TICKS|--percent P|--min TICKS|--max TICKS [--part]\n"
    "                     set, scale (1-1000 %) or limit note lengths; a note never runs into\n"
    "                     the next one of its pitch\n"
    "  check-overlap      a note that runs into the next one of its pitch and channel ends there\n"
    "  push --by TICKS [--part]   move the events later (negative: earlier)\n"
    "  modify [--velocity|--controller N|--c-press|--p-press] [--percent P] [--to-percent P]\n"
    "         [--offset N] [--channels N|LO-HI] [--part]\n"
    "                     value x P % + N (0-400 %, -127..127); --to-percent ramps the scale to P\n"
    "                     at the end of the range (a crescendo or a fade); default velocities\n"
    "  insert-measures --at BAR [--count N]   open N empty bars at BAR in every track of the\n"
    "                     pattern and (not in song mode) in the tempo and signature tracks\n"
    "  delete-measures --at BAR [--count N]   remove bars BAR .. BAR+N-1 the same way\n"
    "  mixdown            merge every unmuted track of the pattern into track T\n"
    "  remix --by channel|note   split track T into a track per channel or note number\n"
    "\n"
    "--allow-partial writes OUT also when it holds less than the song (as qvx convert).\n";

// Goes from arguments to plan, action, reading, running and saving, and returns at the first step
// that fails. OUT is written only near the end, so an earlier error leaves it untouched.
int run_process(const GlobalOptions& global, const Args& args) {
  // Searched before parsing, so that help appears even when the other arguments are incomplete or
  // wrong.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      std::fputs(kProcessHelp, stdout);
      return 0;
    }
  // Declared before action and alive until the end of the function, because action refers to it.
  Plan plan;
  if (const int rc = parse(args, plan); rc != 0) return rc;
  Action action;
  if (const int rc = plan_action(plan, action); rc != 0) return rc;
  if (const int rc = check_readable(plan.in); rc != 0) return rc;
  auto doc = new_song_document(global.memory_units);
  if (!doc) return 1;
  const ReadReport read = read_song_file(doc->state(), doc->settings(), plan.in);
  if (read.status != 0) return read.status;

  // The quantize settings travel with the song; the method starts as Tight.
  SongSettings& song = doc->settings();
  ProcessingState state;
  // The process ends after this one operation, so there is nothing an undo copy could serve.
  state.keep_undo = false;
  state.part = plan.part;
  // An option on the command line goes before the song's own value; the method has no stored value
  // to fall back on.
  state.quantize = quantize_settings_from_song(plan.method.value_or(QuantizeMethod::tight),
                                               plan.strength.value_or(song.quantize_strength),
                                               plan.swing.value_or(song.quantize_swing));
  EngineState& s = doc->state();
  s.current_pattern = static_cast<std::int16_t>(plan.pattern);
  s.current_track = static_cast<std::int16_t>(plan.track);
  ProcessContext c{s, state, [](const Message&) { return true; }};
  // Must come before the save: after a refusal or failure the song in memory may be partly
  // changed, and returning here keeps that out of OUT.
  if (const int rc = action(c); rc != 0) return rc;

  // Written back before saving, so that --strength and --swing become part of the song.
  song.quantize_strength = static_cast<std::uint16_t>(state.quantize.strength);
  song.quantize_swing = static_cast<std::int16_t>(state.quantize.swing);
  // As qvx convert: an output that would hold less than the song is written
  // only with --allow-partial, and the status is 1 either way.
  const bool copied = plan.to && plan.operation.rfind("copy", 0) == 0;
  // A file type that holds one pattern must get the one that was changed. For the copy operations
  // that is the destination: "copy-track --to 3.2" saves pattern index 2, not the source.
  const int out_pattern = copied ? plan.to->pattern : plan.pattern;
  // Starts with what reading could not take over and adds what the output type can't hold, so both
  // kinds of loss lead to the same decision below.
  std::vector<std::string> lost = read.lost;
  for (std::string& l : save_losses(*doc, file_kind_of(plan.out), out_pattern, plan.pattern_chosen || copied))
    lost.push_back(std::move(l));
  if (!lost.empty() && !plan.allow_partial) {
    print_problem(plan.in, joined(lost) + "; " + plan.out + " not written, --allow-partial writes what was read");
    return 1;
  }
  // A failed save returns its own status, and the message that OUT holds what was read is then not
  // printed.
  if (const int rc = save_song_file(*doc, plan.out, out_pattern); rc != 0) return rc;
  if (!lost.empty()) {
    print_problem(plan.in, joined(lost) + "; " + plan.out + " holds what was read");
    return 1;
  }
  return 0;
}

}  // namespace qvx::cli

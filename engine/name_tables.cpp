/*
 * Answers name lookups from two tables built at compile time. The controller table is shifted so
 * that five negative numbers, for values that are not controllers, share it with controllers 0 to
 * 127; the manufacturer table is indexed by the id itself. Slots that no builder line fills stay
 * null, and the lookups return that null as "no name".
 */
#include "engine/name_tables.h"

#include <array>

namespace qvx {

namespace {

constexpr int kFirstController = -5;

constexpr std::array<const char*, 133> make_controller_names() {
  std::array<const char*, 133> n{};
  // The shift puts -5 in slot 0, 0 in slot 5 and 127 in slot 132. A number outside the table stops
  // the build, as the function runs in a constant expression.
  auto at = [&n](int number, const char* name) { n[static_cast<std::size_t>(number - kFirstController)] = name; };
  at(-5, "Velocity");
  at(-4, "P-Press");
  at(-3, "Program");
  at(-2, "C-Press");
  at(-1, "PitchWh");
  // From here on the names are padded with blanks to 12 characters, and the blanks are part of the
  // text a caller gets.
  at(0, "Bank Sel MSB");
  at(1, " Modulation ");
  at(2, " Breath Ctrl");
  at(4, " Foot Ctrl  ");
  at(5, " Porta. Time");
  at(6, "Data Ent MSB");
  at(7, "  Volume    ");
  at(8, "  Balance   ");
  at(10, "   Panning  ");
  at(11, " Expression ");
  at(16, " Gen.Purp.1 ");
  at(17, " Gen.Purp.2 ");
  at(18, " Gen.Purp.3 ");
  at(19, " Gen.Purp.4 ");
  // Controllers 32 to 63 carry the low 7 bits of the controller 32 below: 33 goes with 1, 43 with
  // 11.
  at(32, "Bank Sel LSB");
  at(33, " Modul. LSB ");
  at(34, " Breath LSB ");
  at(36, " FootCt LSB ");
  at(37, " Port T LSB ");
  at(38, "Data Ent LSB");
  at(39, "Main Vol LSB");
  at(40, " Balance LSB");
  at(42, "   Pan LSB  ");
  at(43, " Expres. LSB");
  at(48, " Gen.P.1 LSB");
  at(49, " Gen.P.2 LSB");
  at(50, " Gen.P.3 LSB");
  at(51, " Gen.P.4 LSB");
  at(64, " Sustain Ped");
  at(65, " Porta Ped  ");
  at(66, " Sostenuto  ");
  at(67, " Soft Pedal ");
  at(68, " Legato Foot");
  at(69, "    Hold 2  ");
  at(70, "Sound Ctlr 1");
  at(71, "Sound Ctlr 2");
  at(72, "Sound Ctlr 3");
  at(73, "Sound Ctlr 4");
  at(74, "Sound Ctlr 5");
  at(75, "Sound Ctlr 6");
  at(76, "Sound Ctlr 7");
  at(77, "Sound Ctlr 8");
  at(78, "Sound Ctlr 9");
  at(79, "Sound Ctlr10");
  at(80, " Gen.Purp.5 ");
  at(81, " Gen.Purp.6 ");
  at(82, " Gen.Purp.7 ");
  at(83, " Gen.Purp.8 ");
  at(84, " Portam Ctlr");
  at(91, "  Effect 1  ");
  at(92, "  Effect 2  ");
  at(93, "  Effect 3  ");
  at(94, "  Effect 4  ");
  at(95, "  Effect 5  ");
  at(96, " Data Incr  ");
  at(97, " Data Decr  ");
  at(98, " Non-Reg LSB");
  at(99, " Non-Reg MSB");
  at(100, "   Reg LSB  ");
  at(101, "   Reg MSB  ");
  at(121, " Reset Ctrl ");
  at(122, " Local Ctrl ");
  at(123, " AllNotesOff");
  at(124, " OmniModeOff");
  at(125, " OmniModeOn ");
  at(126, " MonoModeOn ");
  at(127, " PolyModeOn ");
  return n;
}

constexpr std::array<const char*, 128> make_manufacturer_names() {
  std::array<const char*, 128> n{};
  n[0] = "   Unknown  ";
  n[1] = " Sequential ";
  n[6] = "  Lexicon   ";
  n[7] = "  Kurzweil  ";
  n[15] = "   Ensoniq  ";
  n[16] = "  Oberheim  ";
  n[24] = " Emu Systems";
  n[47] = "  Elka/GEM  ";
  n[64] = "   Kawai    ";
  n[65] = "   Roland   ";
  n[66] = "    Korg    ";
  n[67] = "   Yamaha   ";
  n[68] = "   Casio    ";
  n[71] = "    Akai    ";
  // In MIDI 126 and 127 are the universal system-exclusive ids, not makers.
  n[126] = " NonRealTime";
  n[127] = "  RealTime  ";
  return n;
}

constexpr auto kControllerNames = make_controller_names();
constexpr auto kManufacturerNames = make_manufacturer_names();
static_assert(kControllerNames.size() == 127 - kFirstController + 1);

}  // namespace

const char* controller_name(int number) noexcept {
  // The check comes before the cast, which would turn a number below -5 into a huge index.
  if (number < kFirstController || number > 127) return nullptr;
  return kControllerNames[static_cast<std::size_t>(number - kFirstController)];
}

const char* manufacturer_name(int id) noexcept {
  if (id < 0 || id > 127) return nullptr;
  return kManufacturerNames[static_cast<std::size_t>(id)];
}

}  // namespace qvx

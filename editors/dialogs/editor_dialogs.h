#pragma once
// The boxes the event list opens: the text and lyric box, the
// system-exclusive box and the tempo track processing dialog. The window
// uses the real dialogs; tests put scripted answers in their place.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editors/eventlist/tempo_process.h"

class QWidget;

namespace qvx::editors {

class EditorDialogs {
 public:
  virtual ~EditorDialogs() = default;
  // The edited text of a text or lyric event; nothing on Cancel.
  virtual std::optional<std::string> edit_text(QWidget* owner, bool lyric, const std::string& text) = 0;
  // A checked dump (F0 ... F7); nothing on Cancel. The box refuses a
  // malformed dump itself and stays open.
  virtual std::optional<std::vector<std::uint8_t>> edit_sysex(QWidget* owner, const std::vector<std::uint8_t>& bytes) = 0;
  // The process chosen, starting from `p` (its range shown in bars of
  // `signature`); false on Cancel.
  virtual bool process_tempo(QWidget* owner, const MetaChain& signature, TempoProcess& p) = 0;
};

// The real dialogs (editors/dialogs/*_dialog.cpp).
class QtEditorDialogs : public EditorDialogs {
 public:
  std::optional<std::string> edit_text(QWidget* owner, bool lyric, const std::string& text) override;
  std::optional<std::vector<std::uint8_t>> edit_sysex(QWidget* owner, const std::vector<std::uint8_t>& bytes) override;
  bool process_tempo(QWidget* owner, const MetaChain& signature, TempoProcess& p) override;
};

}  // namespace qvx::editors

#pragma once
// MIDI Setup: the input and ports A-D on their devices, the ports that send
// the MIDI clock, the sync-out delay, the song position pointer offset and
// the channels whose programs show as patch names, and the built-in synth's
// SoundFont. It only collects the values; the window applies them
// (shell/midi_setup.h apply_setup).

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "shell/midi_setup.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace qvx::shell {

class MidiSetupDialog : public QDialog {
 public:
  // `choose_soundfont`: asks for a SoundFont and says whether it was taken
  // (the window checks the file and tells why it refuses one); empty: no
  // SoundFont row. `help`: opens the dialog's help page.
  MidiSetupDialog(QWidget* parent, const SetupLists& lists, const MidiSetupValues& values,
                  std::string soundfont = {}, std::function<std::optional<std::string>()> choose_soundfont = {},
                  std::function<void()> help = {});

  // The values as the controls hold them now.
  MidiSetupValues values() const;
  // A SoundFont chosen and checked while the dialog was open (nothing: none).
  const std::optional<std::string>& chosen_soundfont() const { return soundfont_chosen_; }

  QComboBox* input_list() const { return input_; }
  QComboBox* port_list(int port) const { return ports_[port]; }
  QListWidget* sync_ports() const { return sync_ports_; }
  QComboBox* delay_list() const { return delay_; }
  QComboBox* offset_list() const { return offset_; }
  QComboBox* sync_source_list() const { return sync_source_; }
  QListWidget* patch_names(int port) const { return patch_[port]; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* help_button() const { return help_button_; }
  QPushButton* soundfont_button() const { return soundfont_button_; }
  QLabel* soundfont_label() const { return soundfont_label_; }

 private:
  QComboBox* device_list(const std::vector<SetupDevice>& devices, const std::string& chosen);
  std::string chosen_name(const QComboBox* list, const std::vector<SetupDevice>& devices,
                          const std::string& initial) const;

  SetupLists lists_;
  MidiSetupValues initial_;
  QComboBox* input_ = nullptr;
  QComboBox* ports_[kPorts] = {};
  QListWidget* sync_ports_ = nullptr;
  QComboBox* delay_ = nullptr;
  QComboBox* offset_ = nullptr;
  QComboBox* sync_source_ = nullptr;
  QListWidget* patch_[kPorts] = {};
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* help_button_ = nullptr;
  QPushButton* soundfont_button_ = nullptr;
  QLabel* soundfont_label_ = nullptr;
  std::optional<std::string> soundfont_chosen_;
};

}  // namespace qvx::shell

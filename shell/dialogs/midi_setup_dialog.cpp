/*
 * Shows the MIDI devices, synchronisation settings and patch name channels in lists, and turns the
 * selected rows back into a MidiSetupValues. The constructor fills the lists from its own copies
 * of the device lists and the initial values; values() later resolves rows against those same
 * copies, so the row order must stay as it was filled. The initial values also stand in for a
 * device list that has no selection. A chosen SoundFont travels apart from values(), through
 * chosen_soundfont().
 */
#include "shell/dialogs/midi_setup_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace qvx::shell {

namespace {

// Ports count from 0 here, so 0 gives "Port A" and 3 gives "Port D".
QString port_text(int port) { return QStringLiteral("Port %1").arg(QChar('A' + port)); }

// Builds a list in which a click toggles a row without clearing the others. It is sized from its
// contents, so the items must be added before it is measured, and row 0 must exist.
QListWidget* multi_list(const QStringList& items, int rows_shown) {
  auto* list = new QListWidget;
  list->setSelectionMode(QAbstractItemView::MultiSelection);
  list->addItems(items);
  // As many rows as asked, whatever the font: the height follows the text.
  const int row = list->sizeHintForRow(0);
  // The frame counts twice, top and bottom: 8 rows of 17 pixels in a 1 pixel frame make 138.
  list->setFixedHeight(row * rows_shown + 2 * list->frameWidth());
  // Room for the scroll bar is included even if all rows fit, so that the bar does not cover the
  // widest text.
  list->setMinimumWidth(list->sizeHintForColumn(0) + list->verticalScrollBar()->sizeHint().width() +
                        2 * list->frameWidth() + 4);
  return list;
}

// The list must hold at least n rows, since item() returns null past the end.
void select_rows(QListWidget* list, const bool* on, int n) {
  for (int i = 0; i < n; ++i) list->item(i)->setSelected(on[i]);
}

}  // namespace

MidiSetupDialog::MidiSetupDialog(QWidget* parent, const SetupLists& lists, const MidiSetupValues& v,
                                 std::string soundfont, std::function<std::optional<std::string>()> choose_soundfont,
                                 std::function<void()> help)
    : QDialog(parent), lists_(lists), initial_(v) {
  setWindowTitle(QStringLiteral("MIDI Setup"));
  setModal(true);

  auto* devices = new QGroupBox(QStringLiteral("Devices"));
  auto* form = new QFormLayout(devices);
  // Filled from the copy lists_, which values() indexes again later; the caller's lists need not
  // outlive the constructor.
  input_ = device_list(lists_.inputs, v.in);
  form->addRow(QStringLiteral("Input from:"), input_);
  for (int p = 0; p < kPorts; ++p) {
    ports_[p] = device_list(lists_.outputs, v.out[static_cast<std::size_t>(p)]);
    form->addRow(QStringLiteral("Port %1 to:").arg(QChar('A' + p)), ports_[p]);
  }
  // Without a chooser the row is left out, and soundfont_label() and soundfont_button() return
  // null.
  if (choose_soundfont) {
    auto* row = new QHBoxLayout;
    soundfont_label_ = new QLabel(soundfont.empty() ? QStringLiteral("(the system's General MIDI SoundFont)")
                                                    : QString::fromStdString(soundfont));
    soundfont_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    soundfont_label_->setWordWrap(true);
    soundfont_button_ = new QPushButton(QStringLiteral("Choose..."));
    row->addWidget(soundfont_label_, 1);
    row->addWidget(soundfont_button_);
    form->addRow(QStringLiteral("Synth SoundFont:"), row);
    // An empty result leaves the label and any earlier choice as they were. A file is only
    // remembered and shown; it stays in soundfont_chosen_ however the dialog closes, so the caller
    // has to check for OK before using it.
    connect(soundfont_button_, &QPushButton::clicked, this, [this, choose = std::move(choose_soundfont)] {
      std::optional<std::string> file = choose();
      if (!file) return;
      soundfont_chosen_ = *file;
      soundfont_label_->setText(QString::fromStdString(*file));
    });
  }

  auto* sync = new QGroupBox(QStringLiteral("Synchronisation"));
  auto* sync_layout = new QVBoxLayout(sync);
  sync_layout->addWidget(new QLabel(QStringLiteral("Sync Out Port")));
  sync_ports_ = multi_list({port_text(0), port_text(1), port_text(2), port_text(3)}, kPorts);
  select_rows(sync_ports_, v.clock_out.data(), kPorts);
  sync_layout->addWidget(sync_ports_);
  auto* sync_form = new QFormLayout;
  // The sync source, in the order of SyncSource.
  sync_source_ = new QComboBox;
  // The length is passed along with the pointer, so the caption needs no terminating null.
  for (const SyncSourceName& n : kSyncSourceNames) sync_source_->addItem(QString::fromUtf8(n.caption.data(), static_cast<int>(n.caption.size())));
  sync_source_->setCurrentIndex(static_cast<int>(v.sync_source));
  sync_form->addRow(QStringLiteral("Sync Source"), sync_source_);
  delay_ = new QComboBox;
  // Row 0 stands for kSyncOutDelayMin, so a row is the delay minus that minimum; values() adds it
  // back.
  for (int d = kSyncOutDelayMin; d <= kSyncOutDelayMax; ++d) delay_->addItem(QString::fromStdString(sync_delay_text(d)));
  delay_->setCurrentIndex(v.sync_out_delay - kSyncOutDelayMin);
  offset_ = new QComboBox;
  // Offsets start at 1: offset 3 is row 2, and values() adds the 1 again.
  for (int o = 1; o <= kSppOffsetMax; ++o) offset_->addItem(QString::fromStdString(spp_offset_text(o)));
  offset_->setCurrentIndex(v.spp_offset - 1);
  sync_form->addRow(QStringLiteral("Sync Out Delay"), delay_);
  sync_form->addRow(QStringLiteral("SPP Offset"), offset_);
  sync_layout->addLayout(sync_form);
  sync_layout->addStretch(1);

  auto* patches = new QGroupBox(QStringLiteral("Show Patch Names"));
  auto* grid = new QGridLayout(patches);
  QStringList channels;
  for (int c = 1; c <= kChannels; ++c) channels << QString::fromStdString(midi_channel_text(c));
  for (int p = 0; p < kPorts; ++p) {
    grid->addWidget(new QLabel(port_text(p)), 0, p);
    // Eight rows show at once; the remaining channels are reached by scrolling.
    patch_[p] = multi_list(channels, 8);
    select_rows(patch_[p], v.show_patch_names[static_cast<std::size_t>(p)].data(), kChannels);
    grid->addWidget(patch_[p], 1, p);
  }

  auto* buttons = new QDialogButtonBox;
  ok_ = buttons->addButton(QDialogButtonBox::Ok);
  cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
  help_button_ = buttons->addButton(QDialogButtonBox::Help);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The Help button neither accepts nor rejects, so the dialog stays open, and an empty callback
  // makes the click do nothing.
  connect(help_button_, &QPushButton::clicked, this, [h = std::move(help)] {
    if (h) h();
  });

  auto* lower = new QHBoxLayout;
  lower->addWidget(sync);
  lower->addWidget(patches, 1);
  auto* top = new QVBoxLayout(this);
  top->addWidget(devices);
  top->addLayout(lower);
  top->addWidget(buttons);
  ok_->setDefault(true);
}

// Builds a combo box with one row per device, in the order of the vector, and selects the row of
// the chosen one. The rows show labels, while chosen_name() returns the device's name for the same
// row.
QComboBox* MidiSetupDialog::device_list(const std::vector<SetupDevice>& devices, const std::string& chosen) {
  auto* list = new QComboBox;
  // The width follows a fixed number of characters instead of the longest label, so a long device
  // name cannot stretch the dialog; the tooltip gives the full label.
  list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  list->setMinimumContentsLength(36);
  for (const SetupDevice& d : devices) list->addItem(QString::fromStdString(d.label));
  // A QComboBox uses a QStandardItemModel unless given another model, so the cast succeeds here.
  // The items are needed because the combo box itself has no call to disable a row.
  auto* model = qobject_cast<QStandardItemModel*>(list->model());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    QStandardItem* item = model->item(static_cast<int>(i));
    item->setToolTip(QString::fromStdString(devices[i].label));
    // Shown with its reason, but it cannot be chosen.
    if (!devices[i].choosable) item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
  }
  // A choice the list does not hold leaves it without a selection.
  list->setCurrentIndex(entry_of(devices, chosen));
  return list;
}

// Maps the current row to the device's name. The vector must be the one the list was filled from,
// or the row would point at another device.
std::string MidiSetupDialog::chosen_name(const QComboBox* list, const std::vector<SetupDevice>& devices,
                                         const std::string& initial) const {
  const int i = list->currentIndex();
  // Without a selection the port stays where it is.
  if (i < 0 || i >= static_cast<int>(devices.size())) return initial;
  return devices[static_cast<std::size_t>(i)].name;
}

// Reads the controls afresh on each call and changes nothing, so it can be called while the dialog
// is open or after it has closed.
MidiSetupValues MidiSetupDialog::values() const {
  MidiSetupValues v;
  v.in = chosen_name(input_, lists_.inputs, initial_.in);
  for (int p = 0; p < kPorts; ++p) {
    const auto i = static_cast<std::size_t>(p);
    v.out[i] = chosen_name(ports_[p], lists_.outputs, initial_.out[i]);
    v.clock_out[i] = sync_ports_->item(p)->isSelected();
    for (int c = 0; c < kChannels; ++c) v.show_patch_names[i][static_cast<std::size_t>(c)] = patch_[p]->item(c)->isSelected();
  }
  v.sync_out_delay = delay_->currentIndex() + kSyncOutDelayMin;
  // A list without a selection stores the first entry's value.
  v.spp_offset = std::max(0, offset_->currentIndex()) + 1;
  // The rows follow the order of SyncSource, so the row number is the enum value. The clamp turns
  // a missing selection (-1) into the first source.
  v.sync_source = static_cast<SyncSource>(std::clamp(sync_source_->currentIndex(), 0, kSyncSources - 1));
  return v;
}

}  // namespace qvx::shell

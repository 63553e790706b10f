// The rtmidi backend grows RtMidi's ALSA output buffers when a port opens by
// sending undefined real-time bytes, relying on ALSA's MIDI encoder making no
// event of them and keeping its state. This pins that behaviour of the
// installed ALSA library (no sequencer needed).

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(AlsaCoder, undefined_real_time_bytes_encode_nothing_and_keep_state) {
  snd_midi_event_t* coder = nullptr;
  ASSERT_EQ(snd_midi_event_new(1024, &coder), 0);
  snd_midi_event_init(coder);

  snd_seq_event_t ev;
  const unsigned char half_note_on[] = {0x90, 60};
  snd_seq_ev_clear(&ev);
  EXPECT_EQ(snd_midi_event_encode(coder, half_note_on, 2, &ev), 2);
  EXPECT_EQ(ev.type, SND_SEQ_EVENT_NONE);

  std::vector<unsigned char> filler(1024, 0xFD);
  snd_seq_ev_clear(&ev);
  EXPECT_EQ(snd_midi_event_encode(coder, filler.data(), static_cast<long>(filler.size()), &ev), 1024);
  EXPECT_EQ(ev.type, SND_SEQ_EVENT_NONE) << "no event may come of the filler";

  const unsigned char rest[] = {100};
  snd_seq_ev_clear(&ev);
  EXPECT_EQ(snd_midi_event_encode(coder, rest, 1, &ev), 1);
  EXPECT_EQ(ev.type, SND_SEQ_EVENT_NOTEON) << "the message around the filler is still whole";
  EXPECT_EQ(ev.data.note.note, 60);
  EXPECT_EQ(ev.data.note.velocity, 100);
  snd_midi_event_free(coder);
}

}  // namespace

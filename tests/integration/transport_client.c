/*
 * Records what a JACK server does, cycle by cycle, for a test thread to read while the server
 * runs. The process callback is the sole writer: it fills the next free slot of a preallocated
 * array, then raises that array's counter. Readers load the counter and copy the slots below it,
 * so neither side takes a lock. Slots are never reused, so a client's records run from its opening
 * on.
 */
#include "transport_client.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

/* Fixed capacities, so the callback never allocates. At 256 frames a cycle and 48 kHz, 262144
   cycles last about 23 minutes; later ones are dropped. */
enum { kMaxCycles = 1 << 18, kMaxEvents = 1 << 14 };

struct tc_client {
  jack_client_t* client;
  jack_port_t* in;
  tc_cycle* cycles;
  tc_event* events;
  atomic_size_t n_cycles;
  atomic_size_t n_events;
};

static int process(jack_nframes_t frames, void* arg) {
  tc_client* c = arg;
  jack_position_t pos;
  const jack_transport_state_t state = jack_transport_query(c->client, &pos);
  const uint32_t start = jack_last_frame_time(c->client);
  /* Relaxed is enough here, as this thread alone changes the counter. */
  size_t n = atomic_load_explicit(&c->n_cycles, memory_order_relaxed);
  if (n < kMaxCycles) {
    tc_cycle* r = &c->cycles[n];
    memset(r, 0, sizeof *r);
    r->cycle_start = start;
    r->frames = frames;
    r->frame = pos.frame;
    r->rolling = state == JackTransportRolling;
    r->bbt = (pos.valid & JackPositionBBT) != 0;
    if (r->bbt) {
      r->bar = pos.bar;
      r->beat = pos.beat;
      r->tick = pos.tick;
      /* Without a fractional tick from the master, the whole tick stands in, so readers can use
         tick_double whenever bbt is set. */
      r->tick_double = (pos.valid & JackTickDouble) != 0 ? pos.tick_double : pos.tick;
      r->bar_start_tick = pos.bar_start_tick;
      r->ticks_per_beat = pos.ticks_per_beat;
      r->beats_per_minute = pos.beats_per_minute;
      r->beats_per_bar = pos.beats_per_bar;
      r->beat_type = pos.beat_type;
    }
    /* Release pairs with the acquire in tc_cycles: a reader that sees n + 1 also sees the filled
       record. */
    atomic_store_explicit(&c->n_cycles, n + 1, memory_order_release);
  }
  void* buf = jack_port_get_buffer(c->in, frames);
  const uint32_t count = jack_midi_get_event_count(buf);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, buf, i) != 0) continue;
    size_t m = atomic_load_explicit(&c->n_events, memory_order_relaxed);
    if (m >= kMaxEvents) break;
    tc_event* e = &c->events[m];
    memset(e, 0, sizeof *e);
    /* ev.time is an offset into the cycle: start 48000 and offset 17 give 48017, on the same clock
       as cycle_start. */
    e->time = start + ev.time;
    /* Longer messages keep their first three bytes; shorter ones end in zeros. */
    for (size_t k = 0; k < ev.size && k < 3; ++k) e->bytes[k] = ev.buffer[k];
    atomic_store_explicit(&c->n_events, m + 1, memory_order_release);
  }
  return 0;
}

static void own_timebase(jack_transport_state_t state, jack_nframes_t frames, jack_position_t* pos, int new_pos,
                         void* arg) {
  (void)state, (void)frames, (void)new_pos, (void)arg;
  pos->valid = (jack_position_bits_t)(pos->valid | JackPositionBBT);
  pos->bar = 999;
  pos->beat = 1;
  pos->tick = 0;
  pos->beats_per_bar = 4;
  pos->beat_type = 4;
  pos->ticks_per_beat = 1920;
  pos->beats_per_minute = 100;
}

tc_client* tc_open(const char* name) {
  jack_status_t status;
  jack_client_t* j = jack_client_open(name, JackNoStartServer | JackUseExactName, &status);
  if (j == NULL) return NULL;
  tc_client* c = calloc(1, sizeof *c);
  c->client = j;
  c->cycles = calloc(kMaxCycles, sizeof(tc_cycle));
  c->events = calloc(kMaxEvents, sizeof(tc_event));
  c->in = jack_port_register(j, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(j, process, c);
  /* Activation comes last because process may run at once and needs the arrays and the port. */
  if (c->in == NULL || jack_activate(j) != 0) {
    tc_close(c);
    return NULL;
  }
  return c;
}

void tc_close(tc_client* c) {
  if (c == NULL) return;
  /* Ends the callbacks before the arrays they write to are freed. */
  jack_deactivate(c->client);
  jack_client_close(c->client);
  free(c->cycles);
  free(c->events);
  free(c);
}

const char* tc_port_name(tc_client* c) { return jack_port_name(c->in); }
uint32_t tc_rate(tc_client* c) { return jack_get_sample_rate(c->client); }

/* Returns the number recorded, not copied: with 10 records and max 4, it copies the oldest 4 and
   returns 10. A NULL out just asks for the count. */
size_t tc_cycles(tc_client* c, tc_cycle* out, size_t max) {
  const size_t n = atomic_load_explicit(&c->n_cycles, memory_order_acquire);
  if (out != NULL) memcpy(out, c->cycles, (n < max ? n : max) * sizeof *out);
  return n;
}

size_t tc_events(tc_client* c, tc_event* out, size_t max) {
  const size_t n = atomic_load_explicit(&c->n_events, memory_order_acquire);
  if (out != NULL) memcpy(out, c->events, (n < max ? n : max) * sizeof *out);
  return n;
}

void tc_locate(tc_client* c, uint32_t frame) { jack_transport_locate(c->client, frame); }
void tc_stop(tc_client* c) { jack_transport_stop(c->client); }
/* The 0 makes the request unconditional, so it displaces a current master. */
int tc_take_timebase(tc_client* c) { return jack_set_timebase_callback(c->client, 0, own_timebase, NULL); }

/* A small JACK client of the tests that follows the transport: for every
 * cycle it keeps the transport's state and position with the BBT fields a
 * timebase master published, and for every MIDI message on its input port
 * the server frame it came at. It can also start, stop and locate the
 * transport and take the timebase itself (publishing bar 999). */
#ifndef QVX_TESTS_TRANSPORT_CLIENT_H
#define QVX_TESTS_TRANSPORT_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tc_cycle {
  uint32_t cycle_start; /* the server's frame time of the cycle's first frame */
  uint32_t frames;
  uint32_t frame; /* the transport's frame */
  int rolling;
  int bbt; /* whether the BBT fields are valid */
  int32_t bar, beat, tick;
  double tick_double, bar_start_tick, ticks_per_beat, beats_per_minute;
  float beats_per_bar, beat_type;
} tc_cycle;

typedef struct tc_event {
  uint32_t time; /* server frame */
  unsigned char bytes[3];
} tc_event;

typedef struct tc_client tc_client;

/* NULL when no server answers. */
tc_client* tc_open(const char* name);
void tc_close(tc_client* c);
const char* tc_port_name(tc_client* c);
uint32_t tc_rate(tc_client* c);
/* Copies up to max records out; returns how many there are. */
size_t tc_cycles(tc_client* c, tc_cycle* out, size_t max);
size_t tc_events(tc_client* c, tc_event* out, size_t max);
void tc_locate(tc_client* c, uint32_t frame);
void tc_stop(tc_client* c);
/* 0 when the client became the timebase master. */
int tc_take_timebase(tc_client* c);

#ifdef __cplusplus
}
#endif

#endif

#pragma once
// Song files the qvx tests play or record along with, written with the
// program's own song writer into the test's temp folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/song_document.h"
#include "files/song_file.h"
#include "model/chain_edit.h"

namespace qvx::test {

inline std::string temp_path(const std::string& name) { return ::testing::TempDir() + name + std::to_string(getpid()); }

// A song file whose track 1.1 holds `slots`, with what `setup(state,
// settings)` changes before it is saved.
template <class Setup>
std::string write_song(const std::string& name, const std::vector<Event>& slots, Setup setup) {
  auto doc = SongDocument::create(2);
  EngineState& s = doc->state();
  TrackParams& t = s.track_params.load()[0].tracks[0];
  std::uint16_t blocks = 0;
  Event* first = write_new_chain(s.pool, slots.data(), slots.size(), blocks);
  EXPECT_NE(first, nullptr);
  t.first_event = first;
  t.current_event = first;
  t.block_count = blocks;
  t.has_data = 1;
  setup(s, doc->settings());
  const std::string path = temp_path(name) + ".sng";
  EXPECT_TRUE(save_song(s, doc->settings(), path).ok());
  return path;
}

}  // namespace qvx::test

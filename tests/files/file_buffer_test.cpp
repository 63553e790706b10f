/*
 * Writes a temporary file with FileWriter, reads it back with FileReader, and checks that both
 * report paths they can't open.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "files/file_buffer.h"

namespace qvx {
namespace {

TEST(FileBuffer, writes_and_reads_across_transfer_boundaries_and_refuses_short_reads) {
  // Named by the process: another build's suite may run this test at once.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("qvx_file_buffer_test_" + std::to_string(getpid()) + ".bin")).string();
  FileWriter w;
  ASSERT_TRUE(w.create(path));
  w.zeros(8190);
  // Fills bytes 8190 to 8193, two on each side of the boundary.
  w.u32le(0x11223344);  // straddles the first 8192-byte transfer
  w.u32be(0);
  w.u16be(0xABCD);
  // Overwrites the zero written at 8190 + 4 = 8194; the size stays 8200.
  w.patch_u32be(8194, 0xCAFEBABE);
  ASSERT_TRUE(w.commit());

  FileReader r;
  ASSERT_TRUE(r.open(path));
  EXPECT_EQ(r.size(), 8200u);
  ASSERT_TRUE(r.skip(8190));
  std::uint32_t v = 0;
  ASSERT_TRUE(r.u32le(v));
  EXPECT_EQ(v, 0x11223344u);
  ASSERT_TRUE(r.u32be(v));
  EXPECT_EQ(v, 0xCAFEBABEu);
  std::uint16_t h = 0;
  // The failed read still uses up the last two bytes, so the reader is at its end and the u16
  // fails too.
  EXPECT_FALSE(r.u32be(v)) << "two bytes left";
  EXPECT_TRUE(r.at_end());
  EXPECT_FALSE(r.u16be(h));
  std::filesystem::remove(path);
}

TEST(FileBuffer, missing_file_and_unwritable_path_are_reported) {
  FileReader r;
  EXPECT_FALSE(r.open("/nonexistent/dir/x.sng"));
  FileWriter w;
  EXPECT_FALSE(w.create("/nonexistent/dir/x.sng"));
}

}  // namespace
}  // namespace qvx

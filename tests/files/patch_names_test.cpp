/*
 * Checks how patch list texts become program names and a GM flag for each port, and where the
 * files with these texts are looked for. The parser is tested first on texts in memory, then
 * load_patch_names on real files in temporary folders, with the results read back through
 * program_name and port_is_gm. A program without a name shows its number, and freeing the names
 * brings the numbers back. The last test covers the default folders, which depend on the
 * environment.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/messages.h"
#include "files/patch_names.h"
#include "song_builder.h"

namespace qvx::test {
namespace {

std::vector<char> chars(const std::string& s) { return {s.begin(), s.end()}; }

void write_text(const std::string& path, const std::string& text) {
  write_bytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(PatchNames, parsing_numbers_names_and_gm) {
  const struct {
    const char* what;
    std::string text;
    // Lists just the programs to check. Numbers in the text start at 1 and programs at 0, so "128
    // Gunshot" names program 127, while a program that gets no name reads as its own index, such
    // as "126".
    std::vector<std::pair<int, std::string>> names;  // program, name
    bool gm;
  } cases[] = {
      {"1 names program 0; 0 and 129 are ignored",
       "[Patches]\r\n1 Grand Piano\r\n0 Nothing\r\n129 Too far\r\n128 Gunshot\r\n",
       {{0, "Grand Piano"}, {127, "Gunshot"}, {1, "1"}, {126, "126"}},
       false},
      {"several spaces, and the name runs to the line end", "[Patches]\r\n5    Soft  Pad \r\n",
       {{4, "Soft  Pad "}}, false},
      {"GM on the line after [Soundset]", "[Soundset]\r\nGM\r\n[Patches]\r\n2 Bright\r\n", {{1, "Bright"}}, true},
      {"GM further than 20 characters away", "[Soundset]\r\nsomething long, GM\r\n[Patches]\r\n", {}, false},
      {"no [Patches]: no names, GM still seen", "[Soundset] GM\r\n1 Ignored\r\n", {{0, "0"}}, true},
      {"bare line feeds end names too", "[Patches]\n1 One\n2 Two", {{0, "One"}, {1, "Two"}}, false},
      {"a line without a space ends the list", "[Patches]\r\n1 One\r\n2\r\n3 Three\r\n", {{0, "One"}, {2, "2"}}, false},
      {"the list starts at the first digit", "[Patches] see below\r\n\r\n10 Ten\r\n", {{9, "Ten"}}, false},
  };
  for (const auto& c : cases) {
    PortPatchNames port;
    parse_patch_text(port, chars(c.text));
    EXPECT_EQ(port.is_gm, c.gm) << c.what;
    for (const auto& [program, name] : c.names) EXPECT_STREQ(port.names[program], name.c_str()) << c.what;
  }
}

TEST(PatchNames, files_are_found_by_upper_case_name_in_the_first_folder_that_has_one) {
  const std::string user = temp_folder("patches_user");
  const std::string beside = temp_folder("patches_beside");
  write_text(user + "/port_b.txt", "[Soundset]\r\nGM\r\n[Patches]\r\n1 User Piano\r\n");
  write_text(beside + "/PORT_B.TXT", "[Patches]\r\n1 Program Piano\r\n");
  write_text(beside + "/Port_C.Txt", "[Patches]\r\n3 Harpsichord\r\n");
  // One byte over the limit of 65,500, so the file is refused with a message and port D keeps its
  // numbers.
  write_text(beside + "/PORT_D.TXT", std::string(65501, 'x'));

  PatchNames names;
  const auto messages = load_patch_names(names, {user, beside});
  ASSERT_EQ(messages.size(), 1u) << "port D's file is too big";
  EXPECT_EQ(messages[0], kPatchFileTooBig.text);
  EXPECT_STREQ(program_name(names, 0, 0), "0");
  EXPECT_STREQ(program_name(names, 0, 127), "127");
  EXPECT_STREQ(program_name(names, 1, 0), "User Piano");
  EXPECT_TRUE(port_is_gm(names, 1));
  // The user folder has no file for port C, so the search goes on to the second folder. For port B
  // the user's file wins and the other one is not used.
  EXPECT_STREQ(program_name(names, 2, 2), "Harpsichord");
  EXPECT_FALSE(port_is_gm(names, 2));
  EXPECT_STREQ(program_name(names, 3, 0), "0");

  // 65,500 bytes is still allowed.
  write_text(beside + "/PORT_D.TXT", "[Patches]\r\n7 Clav" + std::string(65500 - 17, ' '));
  EXPECT_TRUE(load_patch_names(names, {user, beside}).empty());
  EXPECT_EQ(std::string(program_name(names, 3, 6)).substr(0, 4), "Clav");

  free_patch_names(names);
  EXPECT_STREQ(program_name(names, 1, 0), "0");
  EXPECT_FALSE(port_is_gm(names, 1));
  std::filesystem::remove_all(user);
  std::filesystem::remove_all(beside);
}

TEST(PatchNames, a_missing_folder_leaves_every_port_with_numbers) {
  PatchNames names;
  // A folder that does not exist is not an error and gives no message.
  EXPECT_TRUE(load_patch_names(names, {"/nonexistent/quorvel/patches"}).empty());
  for (int port = 0; port < kPatchPorts; ++port) {
    EXPECT_FALSE(port_is_gm(names, port));
    for (int p = 0; p < kPrograms; ++p) EXPECT_EQ(program_name(names, port, p), std::to_string(p));
  }
}

}  // namespace
}  // namespace qvx::test

namespace qvx::test {
namespace {

TEST(PatchNames, the_user_folder_comes_before_the_one_beside_the_program) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, because the text that getenv points to may change or go away once the
  // variable is set.
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_CONFIG_HOME", "/home/someone/.cfg", 1);
  const auto folders = default_patch_folders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], "/home/someone/.cfg/quorvel/patches");
  EXPECT_EQ(std::filesystem::path(folders[1]).filename(), "patches");
  // The second folder must lie beside the running program, here the test itself, whose path Linux
  // gives through /proc/self/exe.
  EXPECT_EQ(std::filesystem::path(folders[1]).parent_path(),
            std::filesystem::read_symlink("/proc/self/exe").parent_path());
  // A variable that was not set is removed again instead of being set to an empty text, so later
  // tests see the environment as it was.
  if (old != nullptr)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace qvx::test

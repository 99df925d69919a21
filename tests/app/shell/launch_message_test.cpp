/*
 * Pins down the byte format in which a second launch reaches the running instance, and the socket
 * path derived from the program's identifier. Encoding and decoding are checked separately against
 * literal bytes, then together in a round trip. The expected strings need the s suffix, since a
 * plain literal would end at its first NUL.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/launch_message.h"
#include "launcher/unix_socket.h"
#include "printers.h"

namespace zelvar {

namespace {

using namespace std::string_literals;

TEST(LaunchMessage, ChannelPathReplacesDotsAndDashesOnly) {
  struct Row {
    std::string identifier, path;
  };
  // Each character is replaced by itself, so two dots in a row give two underscores; spaces and
  // non-ASCII letters stay.
  std::vector<Row> rows = {
      {"app.zelvar.desktop", "/tmp/app_zelvar_desktop_si.sock"},
      {"a.b-c", "/tmp/a_b_c_si.sock"},
      {"A..b--C_d", "/tmp/A__b__C_d_si.sock"},
      {"é.x y", "/tmp/é_x y_si.sock"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.identifier);
    EXPECT_EQ(channel_path("/tmp", row.identifier), row.path);
  }
}

TEST(LaunchMessage, EncodesDirectorySeparatorAndJoinedArguments) {
  EXPECT_EQ(encode_launch_message("/Users/a", {"/path/to/program", "--minimized"}),
            "/Users/a\0\0/path/to/program\0--minimized"s);
  EXPECT_EQ(encode_launch_message("", {"zelvar"}), "\0\0zelvar"s);
  EXPECT_EQ(encode_launch_message("/d", {"zelvar", ""}), "/d\0\0zelvar\0"s);
  // No arguments gives the same bytes as one empty argument, so decoding this yields {""}.
  EXPECT_EQ(encode_launch_message("/d", {}), "/d\0\0"s);
  // Encoding replaces each invalid byte here with U+FFFD, whereas decoding refuses such bytes.
  EXPECT_EQ(encode_launch_message("/h\xFFme", {"z\xC3"}), "/h\uFFFDme\0\0z\uFFFD"s);
}

TEST(LaunchMessage, DecodesTheWayTheRunningInstanceSplitsIt) {
  struct Row {
    std::string bytes;
    std::optional<LaunchMessage> message;
  };
  // After the first pair, n NUL bytes give n + 1 arguments: "\0\0\0\0" leaves two, hence three
  // empty ones. "\xED\xA0\x80" encodes a surrogate, which UTF-8 forbids.
  std::vector<Row> rows = {
      {"/Users/a\0\0/path/to/program\0--minimized"s,
       LaunchMessage{"/Users/a", {"/path/to/program", "--minimized"}}},
      // No pair of NUL bytes: no directory and one empty argument.
      {"hello", LaunchMessage{"", {""}}},
      {"", LaunchMessage{"", {""}}},
      {"a\0b"s, LaunchMessage{"", {""}}},
      // Only the first pair separates; later NUL bytes split arguments, empty ones kept.
      {"/d\0\0"s, LaunchMessage{"/d", {""}}},
      {"/d\0\0\0"s, LaunchMessage{"/d", {"", ""}}},
      {"/d\0\0x\0\0y\0"s, LaunchMessage{"/d", {"x", "", "y", ""}}},
      {"\0\0\0\0"s, LaunchMessage{"", {"", "", ""}}},
      {"/d\0\0caf\xC3\xA9"s, LaunchMessage{"/d", {"caf\xC3\xA9"}}},
      // Not UTF-8: dropped whole.
      {"/d\0\0\xFF"s, std::nullopt},
      {"\xC3"s, std::nullopt},
      {"/d\0\0\xED\xA0\x80"s, std::nullopt},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.bytes));
    EXPECT_EQ(decode_launch_message(row.bytes), row.message);
  }
}

TEST(LaunchMessage, WhatALaunchSendsDecodesBackToTheSameLaunch) {
  // The empty argument must survive between its neighbours' separators.
  LaunchMessage launch{"/home/u/dir with space", {"/usr/bin/zelvar", "--minimized", "", "é"}};
  EXPECT_EQ(decode_launch_message(encode_launch_message(launch.working_directory, launch.args)),
            launch);
}

}  // namespace
}  // namespace zelvar

/*
 * Checks what plan_launch_argument decides for a launch argument: reopen the last room, open a web
 * address, refuse with a text, or ask first. An https invite is settled from its own text, while a
 * valid app link also needs the remembered room, fetched through the loader passed in. The tests
 * count loader calls to show when that room is read.
 */
#include <gtest/gtest.h>

#include "launch/invite.hpp"
#include "launch/launch_argument.hpp"

using namespace vantro;

namespace {

const std::string CODE = "abcdefghijABCDEFGHIJ0123456789-_abcdefgh";

// Stands in for the stored room and counts how often it is read. The function from loader()
// captures this, so the Rooms object must outlive it.
struct Rooms {
  std::optional<LastRoom> room;
  int loads = 0;
  std::function<std::optional<LastRoom>()> loader() {
    return [this] {
      ++loads;
      return room;
    };
  }
};

// A signed-out room has an empty origin, so no link's origin can match it.
LastRoom remembered(std::string origin, bool signed_out = false) {
  return LastRoom{signed_out ? "" : std::move(origin), "Lobby", "abc", "", signed_out};
}

}  // namespace

TEST(PlanLaunchArgument, NoArgumentOrWhiteSpaceReopensTheLastRoom) {
  Rooms rooms;
  EXPECT_TRUE(std::holds_alternative<launch_plan::LastRoomOrJoin>(plan_launch_argument(std::nullopt, rooms.loader())));
  EXPECT_TRUE(std::holds_alternative<launch_plan::LastRoomOrJoin>(plan_launch_argument(" \t\r\n", rooms.loader())));
  EXPECT_EQ(rooms.loads, 0);  // the window side loads it itself
}

TEST(PlanLaunchArgument, HttpsInviteOpensAtOnceWithoutReadingTheRoom) {
  Rooms rooms;
  auto plan = plan_launch_argument("  https://host/room?x=1#join=" + CODE + "\n", rooms.loader());
  auto* open = std::get_if<launch_plan::OpenWebApp>(&plan);
  ASSERT_TRUE(open);
  // The surrounding white space, the path and the query are gone; the origin and the fragment
  // stay.
  EXPECT_EQ(open->url.href(), "https://host/#join=" + CODE);
  EXPECT_FALSE(open->remembered_origin);
  EXPECT_EQ(rooms.loads, 0);
}

TEST(PlanLaunchArgument, RefusedLinksCarryTheirText) {
  Rooms rooms;
  struct Case {
    std::string argument;
    std::string_view text;
  } cases[] = {
      {"not a link", INVITE_PASTE_FULL_LINK},
      {"https://host/#join=short", INVITE_CODE_INCOMPLETE},
      {"vantro://join/host#setup=" + CODE, INVITE_APP_LINK_INVALID},
      {"vantro://JOIN/host#join=" + CODE, INVITE_APP_LINK_INVALID},
      {"vantro://join/host#join=short", INVITE_CODE_INCOMPLETE},
  };
  for (const auto& c : cases) {
    auto plan = plan_launch_argument(c.argument, rooms.loader());
    auto* refuse = std::get_if<launch_plan::Refuse>(&plan);
    ASSERT_TRUE(refuse) << c.argument;
    EXPECT_EQ(refuse->text, c.text) << c.argument;
  }
  EXPECT_EQ(rooms.loads, 0);
}

TEST(PlanLaunchArgument, AppLinkForTheRememberedOriginOpensAtOnce) {
  Rooms rooms{remembered("https://host:8443")};
  // %23 is an escaped '#', and it is accepted as the start of the fragment.
  auto plan = plan_launch_argument("vantro://join/host:8443%23invite=" + CODE, rooms.loader());
  auto* open = std::get_if<launch_plan::OpenWebApp>(&plan);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->url.href(), "https://host:8443/#invite=" + CODE);
  EXPECT_TRUE(open->remembered_origin);
  EXPECT_EQ(rooms.loads, 1);

  // The parser drops the default port, so the origins still match.
  Rooms plain{remembered("https://host")};
  plan = plan_launch_argument("vantro://join/host:443/#join=" + CODE, plain.loader());
  open = std::get_if<launch_plan::OpenWebApp>(&plan);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->url.href(), "https://host/#join=" + CODE);
}

TEST(PlanLaunchArgument, AppLinkForAnotherOriginAsksFirst) {
  // No room, a signed-out room, another port, another host and another scheme each lead to a
  // question.
  struct Case {
    std::optional<LastRoom> room;
    std::string link;
    std::string invite;
    std::string host;
  } cases[] = {
      {std::nullopt, "vantro://join/host#join=" + CODE, "https://host/#join=" + CODE, "host"},
      {remembered("https://host", true), "vantro://join/host#join=" + CODE, "https://host/#join=" + CODE, "host"},
      {remembered("https://host"), "vantro://join/host:8443#join=" + CODE, "https://host:8443/#join=" + CODE,
       "host:8443"},
      {remembered("https://other"), "vantro://join/host:443/#join=" + CODE, "https://host:443/#join=" + CODE,
       "host"},
      {remembered("https://host"), "vantro://join/localhost:5173#join=" + CODE,
       "http://localhost:5173/#join=" + CODE, "localhost:5173"},
  };
  for (const auto& c : cases) {
    Rooms rooms{c.room};
    auto plan = plan_launch_argument(c.link, rooms.loader());
    auto* confirm = std::get_if<launch_plan::Confirm>(&plan);
    ASSERT_TRUE(confirm) << c.link;
    // The invite is the text built from the link and keeps :443, whereas the host shown comes from
    // the parsed URL and drops it.
    EXPECT_EQ(confirm->invite, c.invite);
    EXPECT_EQ(confirm->host, c.host);
  }
}

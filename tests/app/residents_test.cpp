// The resident models' rules: the unload-all order, the status and size texts, and when the card
// and a row's unload button show.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/residents/rules.h"
#include "serve/status.h"
#include "texts/i18n.h"

namespace residents_test {

namespace {

using namespace vestral_desktop;
namespace rr = app::residents;

// The name is made different from the id, so a rule that returned names where ids are wanted would
// fail the tests.
serve::Resident res(std::string id, serve::ResidentState st, uint64_t in_flight = 0) {
  serve::Resident r;
  r.id = id;
  r.model = id + "-name";
  r.state = st;
  r.in_flight = in_flight;
  return r;
}

TEST(ResidentRules, UnloadAllSkipsUnloadingAndPutsBusyLast) {
  using S = serve::ResidentState;
  // C is already unloading and is left out. A has two requests in flight and moves to the end,
  // while B and D keep their order from the list: B, D, A.
  const std::optional<std::vector<serve::Resident>> list = std::vector{
      res("A", S::Ready, 2), res("B", S::Ready), res("C", S::Unloading), res("D", S::Loading)};
  EXPECT_EQ(rr::unload_all_targets(list), (std::vector<std::string>{"B", "D", "A"}));
  // No list, an empty list and a list with nothing left to unload all give no targets.
  EXPECT_TRUE(rr::unload_all_targets(std::nullopt).empty());
  EXPECT_TRUE(rr::unload_all_targets(std::vector<serve::Resident>{}).empty());
  EXPECT_TRUE(rr::unload_all_targets(std::vector{res("x", S::Unloading)}).empty());
}

TEST(ResidentRules, StatusAndSizeTexts) {
  i18n::EN = true;
  using S = serve::ResidentState;
  // The state is judged first, then the requests, then the idle time: a loading model with 3
  // requests and 9999 idle seconds is just "Loading". Idle times are cut, not rounded: 3599 s is
  // 59 min and 7199 s is 1 h.
  struct Case {
    S state;
    uint64_t in_flight, idle_s;
    std::string text;
  } cases[] = {{S::Loading, 3, 9999, "Loading"}, {S::Unloading, 1, 0, "Unloads after this request"},
               {S::Ready, 1, 9999, "Working"},   {S::Ready, 0, 59, "Just used"},
               {S::Ready, 0, 60, "Idle 1 min"},  {S::Ready, 0, 3599, "Idle 59 min"},
               {S::Ready, 0, 3600, "Idle 1 h"},  {S::Ready, 0, 7199, "Idle 1 h"}};
  for (const auto& c : cases) {
    auto r = res("m", c.state, c.in_flight);
    r.idle_s = c.idle_s;
    EXPECT_EQ(rr::status_text(r), c.text) << c.idle_s;
  }
  EXPECT_EQ(rr::size_text(4'260'000'000), "4.3 GB");
  EXPECT_EQ(rr::size_text(4'200'000'000), "4.2 GB");
  // Exactly half a step rounds up to 4.3. Plain printf formatting would give 4.2, since 4.25 is
  // exact in binary and ties go to the even digit.
  EXPECT_EQ(rr::size_text(4'250'000'000), "4.3 GB");
  EXPECT_EQ(rr::size_text(500'000'000), "0.5 GB");
  EXPECT_EQ(rr::size_text(0), "0.0 GB");
  auto r = res("m", S::Ready);
  EXPECT_EQ(rr::detail_text(r), "Just used") << "no size, no separator";
  r.bytes = 4'200'000'000;
  EXPECT_EQ(rr::detail_text(r), "4.2 GB · Just used");
  i18n::EN = false;
}

TEST(ResidentRules, CardShowsOnlyWhileUpWithAListAndRowsOrANote) {
  const std::vector<i18n::Message> note{i18n::Message::verbatim("line")};
  const std::vector<serve::Resident> one{res("a", serve::ResidentState::Ready)};
  EXPECT_FALSE(rr::card_shown(false, one, note));
  EXPECT_FALSE(rr::card_shown(true, std::nullopt, note));
  // An engine that is up with an empty list has nothing to show unless there is a note.
  EXPECT_FALSE(rr::card_shown(true, std::vector<serve::Resident>{}, {}));
  EXPECT_TRUE(rr::card_shown(true, std::vector<serve::Resident>{}, note));
  EXPECT_TRUE(rr::card_shown(true, one, {}));
  // Changes a copy, so the same resident without the pin can still show the enabled case below.
  auto pinned = one.front();
  pinned.pinned = true;
  EXPECT_FALSE(rr::row_unload_enabled(pinned, false));
  EXPECT_FALSE(rr::row_unload_enabled(one.front(), true));
  EXPECT_FALSE(rr::row_unload_enabled(res("l", serve::ResidentState::Loading), false));
  EXPECT_TRUE(rr::row_unload_enabled(one.front(), false));
}

}  // namespace

}  // namespace residents_test

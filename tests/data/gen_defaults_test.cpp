/*
 * Checks when a parameter box may be refilled with a value the engine has stored. dna_box_update
 * decides for a single text, and sync_dna_box finds the stored value in a parameter list, then
 * reports the new text together with the value to remember as applied. That remembered value must
 * be passed back next time, because it is how text typed by the user is told apart from text
 * filled in earlier.
 */
#include "data/gen_defaults.h"

#include <gtest/gtest.h>

namespace {

namespace gd = data::gen_defaults;
using Opt = std::optional<std::string>;

// A box is untouched while its trimmed text equals the applied value, or the default when nothing
// was applied. Only then does it follow the stored value, or return to the default if that is
// gone. A result of none means leave the box alone, also when it already shows the right text.
TEST(DnaBoxUpdate, ChangesOnlyUntouchedBoxes) {
  struct Case {
    const char* name;
    const char* current;
    Opt applied, stored, result;
  } cases[] = {
      {"default replaced by stored", "1", std::nullopt, "0.7", "0.7"},
      {"spaces around the default still untouched", "  1 ", std::nullopt, "0.7", "0.7"},
      {"already the stored value", "0.7", "0.7", "0.7", std::nullopt},
      {"user text stays", "0.9", "0.7", "0.8", std::nullopt},
      {"applied value replaced by the newer one", "0.7", "0.7", "0.8", "0.8"},
      {"stored value gone: back to default", "0.7", "0.7", std::nullopt, "1"},
      {"default with nothing stored", "1", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gd::dna_box_update(c.current, "1", c.applied, c.stored), c.result) << c.name;
}

TEST(DnaBoxSync, OnlyTemperatureStoredTouchesOnlyTheTemperatureBox) {
  // With a repeated name the first entry wins, so 0.7 is expected and not 0.1.
  const std::vector<std::pair<std::string, std::string>> params{{"temperature", "0.7"},
                                                                {"temperature", "0.1"}};
  // Must follow the order of DNA_BOXES, where temperature is at index 1. The other two boxes have
  // no stored value and show no change.
  const std::array<const char*, 3> shown{"600", "1", "0"};
  std::array<gd::DnaBoxSync, 3> got;
  for (size_t i = 0; i < 3; ++i)
    got[i] = gd::sync_dna_box(gd::DNA_BOXES[i], shown[i], std::nullopt, params);
  EXPECT_FALSE(got[0].new_text);
  EXPECT_FALSE(got[0].applied);
  EXPECT_EQ(got[1].new_text, "0.7");
  EXPECT_EQ(got[1].applied, "0.7");
  EXPECT_FALSE(got[2].new_text);

  // The user then types 0.9 and the engine stores 0.8: the box and its applied value stay.
  const std::vector<std::pair<std::string, std::string>> later{{"temperature", "0.8"}};
  const auto typed = gd::sync_dna_box(gd::DNA_BOXES[1], "0.9", Opt("0.7"), later);
  EXPECT_FALSE(typed.new_text);
  EXPECT_EQ(typed.applied, "0.7");
  // A user who typed exactly the new value adopts it as applied.
  const auto same = gd::sync_dna_box(gd::DNA_BOXES[1], " 0.8", Opt("0.5"), later);
  EXPECT_FALSE(same.new_text);
  EXPECT_EQ(same.applied, "0.8");
}

}  // namespace

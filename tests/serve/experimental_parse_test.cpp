/*
 * Checks two readers of JSON text: one gives a host description or a reason for refusing it, the
 * other a flag that takes such a host along when it can be read.
 */
#include <gtest/gtest.h>

#include "serve/experimental.h"

using namespace serve::experimental;

TEST(HostProbe, accepts_partial_and_unknown_members) {
  const auto only_chip = parse_host_view(R"({"chip": "Ryzen"})");
  ASSERT_TRUE(only_chip);
  EXPECT_EQ(*only_chip, (HostView{.chip = "Ryzen"}));

  // Blanks before the document and a line feed after it are allowed, a null member reads as
  // absent, and the unknown "extra" is skipped.
  const auto v = parse_host_view(R"(  {"read_mbps": 850, "free_bytes": null, "extra": [1]}
)");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->read_mbps, 850.0);
  EXPECT_FALSE(v->free_bytes);
}

TEST(HostProbe, wrong_types_duplicates_and_garbage_fail_with_a_reason) {
  for (const char* bad :
       {R"({"mem_bytes": "16"})", R"({"mem_bytes": -1})", R"({"chip": 5})", R"({"on_power": 1})",
        R"({"chip": "a", "chip": "b"})", "[1]", "nope", ""}) {
    const auto r = parse_host_view(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      EXPECT_FALSE(r.error().empty()) << bad;
    }
  }
}

TEST(ConfigExperimental, malformed_host_never_hides_the_flag) {
  // The text "mac" is no host object, so the host is dropped while the flag stays true.
  EXPECT_EQ(parse_config_experimental(R"({"experimental": true, "experimental_host": "mac"})"),
            (ExperimentalSetting{true, std::nullopt}));
  EXPECT_EQ(parse_config_experimental(R"({"experimental": false, "experimental_host": null})"),
            (ExperimentalSetting{false, std::nullopt}));
  const auto with_host =
      parse_config_experimental(R"({"experimental": true, "experimental_host": {"mem_bytes": 8}})");
  ASSERT_TRUE(with_host);
  EXPECT_EQ(with_host->host->mem_bytes, 8u);
  // Without a boolean flag there is no setting.
  EXPECT_FALSE(parse_config_experimental(R"({"experimental": "on"})"));
  EXPECT_FALSE(parse_config_experimental(R"({})"));
  EXPECT_FALSE(parse_config_experimental(std::nullopt));
}

// The integrations page's rules: the key mask by character count, the endpoints listed for the
// engine's components, the addresses and the key button's action.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/integrations/rules.h"

namespace integrations_test {

namespace {

using namespace vestral_desktop::app;

// Up to four characters show as four dots and eight show as eight, so nothing of a short key is
// revealed. From nine on, the first and last four stay around eight dots, whatever the length:
// "abcdefghi" hides only its "e".
TEST(IntegrationsKey, MaskByCharacterCount) {
  struct Case {
    const char* key;
    const char* shown;
  };
  // The last key is four characters but twelve bytes in UTF-8; counting bytes would take it for a
  // long key and reveal its ends.
  const std::vector<Case> cases{
      {"", "••••"},
      {"abc", "••••"},
      {"abcdefgh", "••••••••"},
      {"abcdefghi", "abcd••••••••fghi"},
      {"sk-0123456789abcdef", "sk-0••••••••cdef"},
      // Multi-byte characters count once and are never cut in half.
      {"密钥一二三四五六七八", "密钥一二••••••••五六七八"},
      {"密钥一二", "••••"},
  };
  for (const Case& c : cases) EXPECT_EQ(integrations::masked_key(c.key), c.shown) << c.key;
}

TEST(IntegrationsEndpoints, MusicAndVideoNeverImageOnlyWithSdHelper) {
  auto ids = [](const std::optional<std::vector<std::string>>& comps) {
    std::vector<std::string> out;
    for (const auto& e : integrations::listed_endpoints(comps)) out.emplace_back(e.id);
    return out;
  };
  // Order counts, as whole vectors are compared. An unknown component list gives the same nine.
  const std::vector<std::string> nine{"api-chat",     "api-translate", "api-asr",
                                      "api-tts",      "api-ocr",       "api-embed",
                                      "api-decision", "api-dna-gen",   "api-dna-score"};
  EXPECT_EQ(ids(std::nullopt), nine);
  // A component must match by its whole name: "sd-helper-x" does not bring in the image endpoint.
  EXPECT_EQ(ids(std::vector<std::string>{"whisper", "sd-helper-x"}), nine);
  auto ten = nine;
  ten.emplace_back("api-image");
  EXPECT_EQ(ids(std::vector<std::string>{"sd-helper"}), ten);
}

TEST(IntegrationsRules, AddressesAndKeyAction) {
  EXPECT_EQ(integrations::openai_base(11520), "http://localhost:11520/v1");
  EXPECT_EQ(integrations::anthropic_base(8080), "http://localhost:8080");
  // Work in progress wins over the second flag, which alone would give Restore.
  EXPECT_EQ(integrations::key_action(true, true), integrations::KeyAction::Working);
  EXPECT_EQ(integrations::key_action(false, true), integrations::KeyAction::Restore);
  EXPECT_EQ(integrations::key_action(false, false), integrations::KeyAction::Generate);
}

}  // namespace

}  // namespace integrations_test

// The settings rules as tables: the port field, the stale-read rule, the memory guard and
// residency notes, the save status and the storage tab's download-source note.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/settings/rules.h"
#include "english.h"
#include "texts/i18n.h"

namespace settings_rules_test {

namespace {

using namespace vestral_desktop::app;

// Checks the settings rules as plain functions from values to values, with no Desktop and no
// engine. Tables cover the port field and the stale-read rule, and single checks cover the notes
// and the save status. Only the download-source note depends on the interface language.
TEST(SettingsRules, PortFieldAcceptsOnlyDecimalPortsFrom1024) {
  // Outer blanks, one plus sign and leading zeros are allowed, and the range is 1024 to 65535
  // inclusive. 99999999999 does not fit in 32 bits, so it must be refused rather than wrapped into
  // range.
  const std::pair<const char*, std::optional<uint16_t>> cases[] = {
      {" 8080 ", 8080}, {"1024", 1024}, {"65535", 65535}, {"+2000", 2000},     {"01024", 1024},
      {"1023", {}},     {"65536", {}},  {"-1", {}},       {"+", {}},           {"", {}},
      {"80 80", {}},    {"abc", {}},    {"++2000", {}},   {"99999999999", {}},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(settings::parse_port(text), port) << text;
}

TEST(SettingsRules, AReadReplacesOnlyAnUnchangedDifferentValue) {
  struct Case {
    // The value on screen now, the one noted when the read began, and the one the read brought. A
    // result is given only if the first two agree and the third differs.
    std::string shown, noted, read;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"balanced", "balanced", "strict", "strict"},
      {"balanced", "balanced", "balanced", {}},
      {"off", "balanced", "strict", {}},  // the user chose while the read ran
  };
  for (const Case& c : cases) EXPECT_EQ(settings::read_replaces(c.shown, c.noted, c.read), c.out);
}

TEST(SettingsRules, GuardNotesAndSaveStatus) {
  EXPECT_TRUE(settings::guard_custom_note("custom"));
  // The comparison is case-sensitive.
  EXPECT_FALSE(settings::guard_custom_note("Custom"));
  EXPECT_TRUE(settings::residency_host_note("auto", "keep-one"));
  // Equal values give no note; it appears when the two differ.
  EXPECT_FALSE(settings::residency_host_note("keep-one", "keep-one"));
  // A running save hides the outcome of the one before, here a failure.
  EXPECT_EQ(settings::save_look(true, false), settings::SaveLook::Saving);
  EXPECT_EQ(settings::save_look(false, true), settings::SaveLook::Saved);
  EXPECT_EQ(settings::save_look(false, false), settings::SaveLook::Failed);
  EXPECT_EQ(settings::save_look(false, std::nullopt), settings::SaveLook::None);
}

TEST(SettingsRules, DownloadSourceNoteNamesTheLockedPlatformOrTheCustomValue) {
  app_test::English en;
  EXPECT_EQ(settings::download_source_note("auto"), i18n::tr("settings.dl_source.hint"));
  EXPECT_EQ(settings::download_source_note("huggingface,modelscope"),
            i18n::tr("settings.dl_source.hint"));
  const std::string hf = settings::download_source_note("huggingface");
  EXPECT_NE(hf.find("HuggingFace"), std::string::npos) << hf;
  const std::string ms = settings::download_source_note("modelscope");
  EXPECT_NE(ms.find("ModelScope"), std::string::npos) << ms;
  const std::string custom = settings::download_source_note("mirror.example");
  EXPECT_NE(custom.find("mirror.example"), std::string::npos) << custom;
  // The placeholder must be replaced by the value, not left in the text beside it.
  EXPECT_EQ(custom.find("{value}"), std::string::npos);
}

}  // namespace

}  // namespace settings_rules_test

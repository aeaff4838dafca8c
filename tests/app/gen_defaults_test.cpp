// The generation defaults on a Desktop: stored values fill only the boxes the user left alone, and
// a reload applies only while its model still runs the capability.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/catalog/ops.h"
#include "app/core/text_input.h"
#include "app/gen_defaults/ops.h"
#include "desktop_fixture.h"
#include "state_access.h"

namespace gen_defaults_test {

namespace {

using namespace vestral_desktop;
using app_test::edit;
using DesktopState = app_test::DesktopFixture;

TEST_F(DesktopState, LifeScienceDefaultsChangeOnlyUntouchedBoxes) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  auto& gen = d->get<app::GenDefaultsOps>();
  app::TextInput* bases = d->input("input-dna-bases");
  app::TextInput* temperature = d->input("input-dna-temperature");
  app::TextInput* seed = d->input("input-dna-seed");
  edit(gen).dna_pending = Params{{"temperature", "0.7"}};
  d->render();
  EXPECT_EQ(bases->text(), "600");
  EXPECT_EQ(temperature->text(), "0.7");
  EXPECT_EQ(seed->text(), "0");
  temperature->set_text("0.9");
  edit(gen).dna_pending = Params{{"temperature", "0.8"}};
  d->render();
  EXPECT_EQ(temperature->text(), "0.9") << "the user's text stays";
  temperature->set_text("0.7");
  edit(gen).dna_pending = Params{};
  d->render();
  EXPECT_EQ(temperature->text(), "1")
      << "an applied value no longer stored goes back to the default";
}

// A reload reads the user-set parameters of the models in use; what it read for a model that no
// longer runs the capability when the engine answers is dropped, and the next reload applies.
TEST_F(DesktopState, ReloadedDefaultsApplyOnlyWhileTheirModelStillRuns) {
  std::filesystem::create_directories(app_test::home() / ".orvalis");
  std::ofstream(app_test::home() / ".orvalis" / "double-model-params.json")
      << R"({"dna-a": {"temperature": "0.7"}, "dna-b": {"temperature": "0.3"}})";
  data::CatalogModel a;
  a.id = "dna-a";
  a.category = "life_science";
  data::CatalogModel b = a;
  b.id = "dna-b";
  auto& catalog = edit(d->get<app::CatalogOps>());
  catalog.models = {a};
  app::TextInput* temperature = d->input("input-dna-temperature");
  auto& gen = d->get<app::GenDefaultsOps>();
  app_test::clear_double_log();
  gen.reload();
  catalog.models = {b, a};  // another model runs life science before the engine has answered
  ASSERT_TRUE(app_test::wait_quiet());
  d->render();
  EXPECT_EQ(app_test::double_calls(), std::vector<std::string>{"config model show dna-a --json"});
  EXPECT_EQ(temperature->text(), "1") << "the parameters of a model no longer in use";
  gen.reload();
  ASSERT_TRUE(app_test::wait_quiet());
  d->render();
  EXPECT_EQ(temperature->text(), "0.3");
  std::filesystem::remove(app_test::home() / ".orvalis" / "double-model-params.json");
}

}  // namespace

}  // namespace gen_defaults_test

// The models page's dialogs with the replies engines really send: the terms notice, the storage
// self-check with its drives, the import panel, the parameters editor and the speed test, each
// opened against the engine double with every text of its reply made long (in each script), each
// figure at its ends, and each key of its reply left out in turn. Each state is looked at in both
// languages at the smallest, a large and the test's own window size; the dialog shows, and no
// busy text outlives its reply.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/bench/ops.h"
#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/import/ops.h"
#include "app/model_params/ops.h"
#include "app/models_dir/ops.h"
#include "app/notice/ops.h"
#include "app/selfcheck/ops.h"
#include "app/settings/ops.h"
#include "fit_probe.h"
#include "serve/notice.h"
#include "serve/runners.h"
#include "state_access.h"
#include "sweep.h"
#include "texts/i18n.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

// Each leaf of the replies as a path the double's rules take, with whether it holds a text or a
// number.
struct Leaves {
  std::vector<std::string> texts, numbers, all;
};

void collect(const nlohmann::json& node, const std::string& at, std::set<std::string>& seen,
             Leaves& out) {
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      const std::string here = at + "/" + it.key();
      if (seen.insert(here).second) {
        out.all.push_back(here);
        if (it.value().is_string()) out.texts.push_back(here);
        if (it.value().is_number()) out.numbers.push_back(here);
      }
      collect(it.value(), here, seen, out);
    }
  } else if (node.is_array()) {
    for (const auto& child : node) {
      const std::string here = at + "/*";
      if (child.is_string() && seen.insert(here).second) out.texts.push_back(here);
      collect(child, here, seen, out);
    }
  }
}

struct DialogsSweep : views_test::WindowTest {
  std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                  ("models-dialogs-sweep-" + std::to_string(::getpid()));

  DialogsSweep() : WindowTest({}, 3000, 3000) {}
  void SetUp() override {
    std::filesystem::create_directories(scratch);
    notice::reset_for_tests();
    d.get<app::BenchOps>().set_poll_interval_ms(30);
    show_window(1280, 800);
    d.navigate(nav::Page::Models);
    flush();
  }
  void TearDown() override {
    d.get<app::SettingsOps>().set_language("zh");
    for (const char* name : {"ORVALIS_DOUBLE_FIXTURES", "ORVALIS_DOUBLE_CHECK_NOTICE",
                             "ORVALIS_DOUBLE_JOB_PACE_MS", "ORVALIS_DOUBLE_IMPORT_FAIL"})
      serve::engine::set_env_var(name, std::nullopt);
    notice::reset_for_tests();
    flush();
    std::filesystem::remove_all(scratch);
  }
  bool wait(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms) {
      flush();
      if (!done()) QTest::qWait(10);
    }
    flush();
    return done();
  }
  void fits(const std::string& where) {
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      flush();
      fit_probe::check_sizes(&w, where + (en ? " en" : " zh"));
    }
  }
  void expect_not_busy(const std::string& where, const std::vector<const char*>& keys) {
    const auto texts = sweep::shown_texts(&w);
    for (const char* key : keys) {
      const i18n::Pair e = i18n::entry(key);
      for (const auto& [id, text] : texts)
        EXPECT_TRUE(text != e.zh && text != e.en) << where << ": " << id << " still says " << text;
    }
  }

  struct Dialog {
    const char* name;
    std::vector<std::string> reads;  // the commands (by their words) whose replies it shows
    const char* modal;               // the dialog, shown once its replies came
    std::function<void()> open;
    std::function<bool()> ready;  // its replies came (the dialog may have closed on them)
    std::function<void()> close;
    std::vector<const char*> busy;  // texts that say it waits
  };

  // One state: the dialog opened under `rules`, looked at, and closed.
  void visit(const Dialog& dialog, const std::string& rules, const std::string& where,
             bool must_show) {
    SCOPED_TRACE(where);
    sweep::Edit edit(rules);
    dialog.open();
    ASSERT_TRUE(wait(dialog.ready)) << where << ": the replies never came";
    if (must_show) {
      EXPECT_TRUE(shown(QString::fromLatin1(dialog.modal))) << where;
    }
    expect_not_busy(where, dialog.busy);
    fits(where);
    dialog.close();
    flush();
  }

  void sweep_dialog(const Dialog& dialog) {
    SCOPED_TRACE(dialog.name);
    Leaves leaves;
    {
      sweep::ReplyLog log(scratch / "replies.jsonl");
      dialog.open();
      ASSERT_TRUE(wait(dialog.ready));
      ASSERT_TRUE(shown(QString::fromLatin1(dialog.modal)));
      dialog.close();
      flush();
      std::set<std::string> seen;
      for (const std::string& match : dialog.reads)
        for (const auto& reply : log.replies(match)) collect(reply, "", seen, leaves);
    }
    ASSERT_FALSE(leaves.all.empty()) << dialog.name << " read no reply";
    const auto rules_for = [&](const std::vector<std::string>& paths, const std::string& action) {
      std::string rules;
      for (const std::string& match : dialog.reads)
        for (const std::string& p : paths) rules += match + "|" + p + "|" + action + "\n";
      return rules;
    };
    for (const char* script : {"zh", "en", "mixed"})
      visit(dialog, rules_for(leaves.texts, std::string("long:") + script),
            std::string(dialog.name) + " long " + script, false);
    for (const char* value : {"0", "-1", "1e21", "\"many\""})
      visit(dialog, rules_for(leaves.numbers, std::string("=") + value),
            std::string(dialog.name) + " figures " + value, false);
    for (const std::string& path : leaves.all)
      visit(dialog, rules_for({path}, "drop"), std::string(dialog.name) + " drop " + path, false);
  }
};

TEST_F(DialogsSweep, ParametersEditor) {
  auto& params = d.get<app::ModelParamsOps>();
  for (const auto& [model, name, category] : {std::tuple{"chatter-3b", "Chatter 3B", "chat"},
                                              std::tuple{"whisk-small", "Whisk small", "asr"}}) {
    sweep_dialog({
        .name = model,
        .reads = {"config model show", "backends list"},
        .modal = "modal-params",
        .open = [&] { params.open(model, name, category); },
        .ready = [&] { return params.state().panel && !params.state().panel->busy; },
        .close = [&] { params.close(); },
        .busy = {"models.params.loading"},
    });
  }
}

TEST_F(DialogsSweep, SpeedTest) {
  auto& bench = d.get<app::BenchOps>();
  sweep_dialog({
      .name = "bench",
      .reads = {"--json bench"},
      .modal = "modal-bench",
      .open =
          [&] {
            bench.open("chatter-3b");
            bench.start("chatter-3b");
          },
      .ready = [&] { return !bench.state().running; },
      .close = [&] { bench.close(); },
      .busy = {},
  });
}

TEST_F(DialogsSweep, ImportPanel) {
  auto& imp = d.get<app::ImportOps>();
  sweep_dialog({
      .name = "import",
      .reads = {"import scan", "import list"},
      .modal = "modal-import",
      .open =
          [&] {
            imp.open();
            imp.scan_by(true);
          },
      .ready = [&] { return !imp.state().busy && !imp.state().scanning; },
      .close = [&] { imp.close(); },
      .busy = {},
  });
  // An import under way, as its job lines tell it, and one the engine fails with its reason.
  const std::string file = "/models/double-7b.gguf";
  const auto start = [&] {
    imp.open();
    ASSERT_TRUE(wait([&] { return !imp.state().busy; }));
    imp.import_do({file}, false);
  };
  const auto stop = [&] {
    if (imp.state().busy) imp.cancel_import();
    ASSERT_TRUE(wait([&] { return !imp.state().busy; }));
    imp.close();
  };
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "150");
  sweep_dialog({
      .name = "import job",
      .reads = {"import add"},
      .modal = "modal-import",
      .open = start,
      .ready = [&] { return imp.state().progress.has_value() || !imp.state().busy; },
      .close = stop,
      .busy = {},
  });
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_IMPORT_FAIL", "double-7b");
  sweep_dialog({
      .name = "import failed",
      .reads = {"import add"},
      .modal = "modal-import",
      .open = start,
      .ready = [&] { return !imp.state().busy; },
      .close = stop,
      .busy = {"models.import.scanning"},
  });
  serve::engine::set_env_var("ORVALIS_DOUBLE_IMPORT_FAIL", std::nullopt);
}

// A flagship download: the engine's check answers with the drives to choose from, and the
// self-check shows them with the check's verdicts.
TEST_F(DialogsSweep, StorageSelfCheck) {
  std::ofstream(scratch / "download-check.json") << R"({"frontier": true,
      "checks": [{"id": "memory", "ok": true, "message": "64 GB needed, 128 GB here"},
                 {"id": "volume_fs", "ok": true}, {"id": "volume_space", "ok": true,
                  "message": "250 GB free, 80 GB needed"},
                 {"id": "volume_not_system", "ok": true},
                 {"id": "download_eligible", "ok": true, "message": "820 MB/s"},
                 {"id": "runtime_profile", "ok": true, "message": "1.9 GB/s"}],
      "placement": {"target": "volume", "volume": "vol-a", "builtinFreeBytes": 250000000000}})"
                                                 // A whole line: the double's rules take it.
                                                 << "\n";
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", scratch.string());
  auto& sc = d.get<app::SelfCheckOps>();
  auto& dl = d.get<app::DownloadsOps>();
  const auto open_check = [&] {
    dl.download_model_inner("chatter-8b", false, false, std::nullopt);
    ASSERT_TRUE(wait([&] { return sc.state().model ? !sc.state().checking : !dl.in_flight(); }));
  };
  const auto close = [&] {
    sc.close();
    if (dl.in_flight()) dl.cancel_download();
    wait([&] { return !dl.in_flight(); });
  };
  const auto settled = [&] {
    return sc.state().model ? !sc.state().checking && !sc.state().probing : !dl.in_flight();
  };
  sweep_dialog({
      .name = "selfcheck",
      .reads = {"--check", "volume list"},
      .modal = "modal-selfcheck",
      .open = open_check,
      .ready = settled,
      .close = close,
      .busy = {},
  });
  // The speed test of the chosen drive, and a drive the user picked by its folder.
  sweep_dialog({
      .name = "selfcheck speed",
      .reads = {"--speed-probe"},
      .modal = "modal-selfcheck",
      .open =
          [&] {
            open_check();
            // The built-in drive chosen and its own check passed: the speed test needs both.
            sc.select_frontier_volume("internal");
            ASSERT_TRUE(wait([&] { return sc.state().volume_ok && !sc.state().checking; }));
            sc.probe_disk_speed();
          },
      .ready = settled,
      .close = close,
      .busy = {},
  });
  const std::string folder = (scratch / "drive").string();
  sweep_dialog({
      .name = "selfcheck register",
      .reads = {"volume register", "volume list"},
      .modal = "modal-selfcheck",
      .open =
          [&] {
            open_check();
            if (sc.state().model) sc.register_volume(sc.state().generation, folder);
          },
      .ready = settled,
      .close = close,
      .busy = {},
  });
}

// A download whose check asks for the model's terms first.
TEST_F(DialogsSweep, TermsNotice) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_CHECK_NOTICE", "1");
  auto& notice_ops = d.get<app::NoticeOps>();
  auto& dl = d.get<app::DownloadsOps>();
  sweep_dialog({
      .name = "notice",
      .reads = {"--check"},
      .modal = "modal-notice",
      .open = [&] { dl.download_model_inner("chatter-8b", false, false, std::nullopt); },
      .ready = [&] { return notice_ops.state().prompt.has_value() || !dl.in_flight(); },
      .close =
          [&] {
            if (notice_ops.state().prompt) notice_ops.cancel();
            if (dl.in_flight()) dl.cancel_download();
            wait([&] { return !dl.in_flight(); });
            notice::reset_for_tests();
          },
      .busy = {},
  });
}

// The models folder block of the storage settings: the folder the engine reports, and the
// estimate of moving the models to another folder.
TEST_F(DialogsSweep, ModelsFolder) {
  auto& dir = d.get<app::ModelsDirOps>();
  const auto open_block = [&] {
    d.navigate(nav::Page::Settings);
    d.get<app::SettingsOps>().set_tab(nav::SettingsTab::Storage);
    dir.refresh_models_dir();
  };
  const auto idle = [&] { return !dir.state().busy; };
  const auto close = [&] {
    if (dir.state().migrate.pending) dir.decline_migrate();
    d.navigate(nav::Page::Models);
  };
  sweep_dialog({
      .name = "models folder",
      .reads = {"config show"},
      .modal = "models-dir-block",
      .open = open_block,
      .ready = idle,
      .close = close,
      .busy = {},
  });
  const auto target = scratch / "elsewhere";
  sweep_dialog({
      .name = "models folder move",
      .reads = {"config set models-dir"},
      .modal = "models-dir-block",
      .open =
          [&] {
            open_block();
            ASSERT_TRUE(wait(idle));
            dir.folder_chosen(target);
          },
      .ready = idle,
      .close = close,
      .busy = {},
  });
}

}  // namespace

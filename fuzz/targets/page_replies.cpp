// The replies the research, decision and life-science pages read from a finished run (standard
// output before the first NUL, standard error after it, both exit statuses), and the engine
// scheduler's status the transcription page shows.
#include <string>
#include <vector>

#include "app/asr/rules.h"
#include "app/decision/rules.h"
#include "app/dna/rules.h"
#include "app/research/rules.h"
#include "fuzz.h"

FUZZ_TARGET(page_replies) {
  namespace app = vestral_desktop::app;
  const auto [out, err] = fuzz::split_nul(bytes);
  (void)app::research::parse_prove(out);
  const auto verdict = app::research::verdict(out);
  (void)app::research::smoke_line(verdict);
  const std::vector<std::string> options = {"yes", "no", "maybe"};
  for (const bool success : {true, false}) {
    for (const auto kind : {app::decision::DecisionKind::Choice, app::decision::DecisionKind::Score,
                            app::decision::DecisionKind::Noul})
      if (const auto result = app::decision::outcome_from(out, err, options, kind, success);
          !result)
        (void)result.error().to_text();
    if (const auto dna = app::dna::outcome_of(success, out, err))
      (void)app::dna::wrap_bases(dna->generated, 60);
    else
      (void)dna.error().to_text();
  }
  (void)app::asr::parse_sched(std::string(out));
}

/*
 * Works out what the parameters dialog offers, shows and sends, without changing its inputs.
 * field_set picks the fields of a category; unsaved and change_list compare the edited text with
 * the engine's rows, and refused_value looks through the resulting changes. The select builders
 * make lists in which an option without a value means a reset, and active_option_idx and
 * stale_choice read a stored value against such a list. For the speech switches, a staged choice
 * covers the saved preference, which covers the catalog's flags.
 */
#include "app/model_params/rules.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "serve/argv.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::model_params {

namespace {

constexpr std::array<FieldDef, 8> CHAT_FIELDS{
    {{"temperature", "models.params.temperature"},
     {"top-p", "models.params.top_p"},
     {"top-k", "models.params.top_k"},
     {"min-p", "models.params.min_p"},
     {"repeat-penalty", "models.params.repeat_penalty"},
     {"presence-penalty", "models.params.presence_penalty"},
     {"n-ctx", "models.params.n_ctx"},
     {"max-output-tokens", "models.params.max_output"}}};
constexpr std::array<FieldDef, 2> ASR_FIELDS{
    {{"n-ctx", "models.params.n_ctx"}, {"max-output-tokens", "models.params.max_output"}}};
constexpr std::array<FieldDef, 1> EMBED_FIELDS{{{"n-ctx", "models.params.n_ctx"}}};
constexpr std::array<FieldDef, 2> IMAGE_FIELDS{
    {{"size", "models.params.size"}, {"seed", "models.params.seed"}}};
constexpr std::array<FieldDef, 2> VIDEO_FIELDS{
    {{"seconds", "models.params.clip_seconds"}, {"seed", "models.params.seed"}}};
constexpr std::array<FieldDef, 4> MUSIC_FIELDS{{{"seconds", "models.params.music_seconds"},
                                                {"lang", "models.params.lyrics_lang"},
                                                {"versions", "models.params.versions"},
                                                {"seed", "models.params.seed"}}};
constexpr std::array<FieldDef, 3> LIFE_FIELDS{{{"max-bases", "models.params.max_bases"},
                                               {"temperature", "models.params.temperature"},
                                               {"seed", "models.params.seed"}}};
constexpr std::array<std::string_view, 6> THINKING{"chat",     "write",     "vision",
                                                   "research", "translate", "code_agent"};

// Keys whose values are numbers (negative ones included).
constexpr std::array<std::string_view, 12> NUMERIC{
    "temperature", "top-p", "top-k",   "min-p",    "repeat-penalty", "presence-penalty",
    "n-ctx",       "seed",  "seconds", "versions", "max-bases",      "max-output-tokens"};

// The whole text must parse: "0.7" passes, while for "0.7x" from_chars stops at the x, so `end`
// falls short. A leading space or plus sign fails too, as does a value too large for a double.
bool is_number(std::string_view s) {
  if (s.empty()) return false;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Pill {
  std::string_view label;
  std::string_view id;
  std::optional<std::string_view> value;
};
// The order carries meaning: think_spec keeps the first three whatever the model supports, and
// think_level_label starts at index 1 because only entry 0 has no value to dereference.
constexpr std::array<Pill, 7> THINK_PILLS{{{"models.params.think_default", "th-def", std::nullopt},
                                           {"models.params.think_off", "th-off", "off"},
                                           {"models.params.think_on", "th-on", "on"},
                                           {"models.params.think_low", "th-low", "low"},
                                           {"models.params.think_medium", "th-med", "medium"},
                                           {"models.params.think_high", "th-high", "high"},
                                           {"models.params.think_xhigh", "th-xhigh", "xhigh"}}};
constexpr std::array<Pill, 3> FORCE_CPU_PILLS{
    {{"models.params.device_auto", "fc-auto", std::nullopt},
     {"models.params.device_gpu", "fc-off", "off"},
     {"models.params.device_cpu", "fc-on", "on"}}};

SelectOption option_of(const Pill& p) {
  return {std::string(i18n::tr(p.label)), std::string(p.id),
          p.value ? std::optional<std::string>(*p.value) : std::nullopt};
}

}  // namespace

std::span<const FieldDef> field_set(std::string_view c) {
  if (std::find(THINKING.begin(), THINKING.end(), c) != THINKING.end()) return CHAT_FIELDS;
  if (c == "asr" || c == "ocr") return ASR_FIELDS;
  if (c == "embed") return EMBED_FIELDS;
  if (c == "image") return IMAGE_FIELDS;
  if (c == "video") return VIDEO_FIELDS;
  if (c == "music") return MUSIC_FIELDS;
  if (c == "life_science") return LIFE_FIELDS;
  return {};
}

bool has_thinking(std::string_view c) {
  return std::find(THINKING.begin(), THINKING.end(), c) != THINKING.end();
}
bool is_asr(std::string_view c) { return c == "asr"; }

// Null means either that the values are not loaded or that the engine did not report the key. The
// pointer leads into p.rows, so it is good only until those rows change.
const serve::ParamRow* row_of(const ParamsPanel& p, std::string_view key) {
  if (p.show != ShowState::Loaded) return nullptr;
  for (const auto& r : p.rows)
    if (r.key == key) return &r;
  return nullptr;
}

// The test is whether a stage holds a value, not what the value is: a switch staged to false
// counts as unsaved, even if the stored value is false too.
bool unsaved(const ParamsPanel& p, std::string_view stored_hotwords) {
  if (p.stage_word_timestamps || p.stage_diarization || p.stage_punctuation || p.stage_biasing)
    return true;
  if (trim(p.hotwords) != stored_hotwords) return true;
  if (p.show == ShowState::Failed) return false;
  for (const ParamField& f : p.fields) {
    std::string_view engine;
    if (p.show == ShowState::Loaded) {
      const auto* r = row_of(p, f.key);
      // change_list skips a key without a row as well, so such an edit would not be sent and does
      // not count here.
      if (!r) continue;
      engine = r->value;
    }
    if (trim(f.text) != engine) return true;
  }
  return false;
}

// Compares text, not numbers: against an engine value of "0.7", typing " 0.7 " gives no change,
// "0.70" gives a set, and an emptied input gives a reset. Empty against empty gives nothing.
std::vector<Change> change_list(std::span<const ParamField> fields,
                                std::span<const serve::ParamRow> rows) {
  std::vector<Change> out;
  for (const ParamField& f : fields) {
    const auto r = std::find_if(rows.begin(), rows.end(),
                                [&](const serve::ParamRow& row) { return row.key == f.key; });
    if (r == rows.end()) continue;
    const std::string_view t = trim(f.text);
    if (t == r->value) continue;
    out.push_back({f.key, t.empty() ? std::nullopt : std::optional<std::string>(t)});
  }
  return out;
}

// Resets carry no value and pass. A key in NUMERIC needs a number, so "abc" for top-k is refused;
// other keys, such as size or lang, face only the option test.
std::optional<std::string> refused_value(std::span<const Change> changes) {
  for (const Change& c : changes) {
    if (!c.value) continue;
    const bool numeric = std::find(NUMERIC.begin(), NUMERIC.end(), c.key) != NUMERIC.end();
    if ((numeric && !is_number(*c.value)) || serve::engine::reads_as_option(*c.value)) return c.key;
  }
  return std::nullopt;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// An option without a value stands for a stored "auto". With automatic, gpu and cpu as options, a
// stored "CPU" gives 2. An unmatched value gives 0 just as a default does; stale_choice tells the
// two apart.
size_t active_option_idx(std::span<const SelectOption> options,
                         std::optional<std::string_view> stored) {
  if (options.empty() || !stored) return 0;
  for (size_t i = 0; i < options.size(); ++i) {
    const auto& v = options[i].value;
    if (!v ? iequals(*stored, "auto") : iequals(*v, *stored)) return i;
  }
  return 0;
}

// An empty value and "auto" both mean the default and are never stale. A stored "max" against off,
// on and high is.
bool stale_choice(std::span<const SelectOption> options, std::optional<std::string_view> stored) {
  if (!stored || stored->empty() || iequals(*stored, "auto")) return false;
  return std::none_of(options.begin(), options.end(),
                      [&](const SelectOption& o) { return o.value && iequals(*o.value, *stored); });
}

// The order is fixed: automatic, the listed GPUs, a stored GPU that is not listed, the plain GPU
// choice, then the CPU. device_spec relies on the CPU coming last to place its divider.
std::vector<SelectOption> device_options(std::span<const serve::jobs::GpuDevice> gpus,
                                         bool gpus_loaded, std::optional<std::string_view> stored) {
  std::vector<SelectOption> out;
  out.push_back({std::string(i18n::tr("models.params.device_auto")), "dev-auto", std::nullopt});
  for (const auto& g : gpus) {
    std::string label = trim(g.description).empty() ? g.name : g.description;
    if (g.integrated) label += i18n::tr("models.params.device_integrated");
    out.push_back({std::move(label), "dev-" + g.name, "gpu:" + g.name});
  }
  // Keeps a stored GPU selectable when the list does not name it: "gpu:X" adds an option with that
  // value, while a bare "gpu:" adds nothing. The label says the device is absent only once the
  // list has loaded, since before that a missing name proves nothing.
  if (stored && stored->size() >= 4 && stored->starts_with("gpu:")) {
    const std::string name(trim(stored->substr(4)));
    const bool listed =
        std::any_of(gpus.begin(), gpus.end(), [&](const auto& g) { return iequals(g.name, name); });
    if (!name.empty() && !listed)
      out.push_back(
          {gpus_loaded ? name + std::string(i18n::tr("models.params.device_absent")) : name,
           "dev-missing-" + name, "gpu:" + name});
  }
  if (gpus.empty() || stored == std::optional<std::string_view>("gpu"))
    out.push_back({std::string(i18n::tr("models.params.device_gpu")), "dev-gpu", "gpu"});
  out.push_back({std::string(i18n::tr("models.params.device_cpu")), "dev-cpu", "cpu"});
  return out;
}

// Always-on thinking wins over any stored value. Otherwise a level that falls back shows as its
// replacement: with the fallback pair xhigh and high, "XHIGH" gives "high".
std::string shown_thinking(const serve::EffortShow& effort, std::string_view value) {
  if (effort.thinking_always_on) return "on";
  if (effort.fallback && iequals(effort.fallback->first, value)) return effort.fallback->second;
  return std::string(value);
}

// A level stays when it is the shown one, or when `supported` is not false and `levels` is absent
// or names it. With levels low and high and medium shown, the options are default, off, on, low,
// medium and high. Keeping the shown level lets active_option_idx find it.
SelectSpec think_spec(std::string_view shown, const serve::EffortShow& effort) {
  SelectSpec spec{.label = "models.params.thinking", .key = "thinking"};
  for (size_t i = 0; i < THINK_PILLS.size(); ++i) {
    const Pill& p = THINK_PILLS[i];
    const bool keep =
        i < 3 || (p.value && *p.value == shown) ||
        (effort.supported != false &&
         (!effort.levels || (p.value && std::find(effort.levels->begin(), effort.levels->end(),
                                                  *p.value) != effort.levels->end())));
    if (keep) spec.options.push_back(option_of(p));
  }
  if (spec.options.size() >= 4) spec.divider_after = 2;
  return spec;
}

SelectSpec device_spec(std::string_view key, std::span<const serve::jobs::GpuDevice> gpus,
                       bool gpus_loaded, std::optional<std::string_view> stored) {
  SelectSpec spec{.label = "models.params.device", .key = std::string(key), .opens_up = true};
  if (key == "device") {
    spec.options = device_options(gpus, gpus_loaded, stored);
    // Puts the divider just before the CPU option: automatic, one GPU and CPU make three options,
    // so it follows index 1.
    spec.divider_after = spec.options.size() < 2 ? 0 : spec.options.size() - 2;
  } else {
    for (const Pill& p : FORCE_CPU_PILLS) spec.options.push_back(option_of(p));
  }
  return spec;
}

std::string think_level_label(std::string_view level) {
  for (size_t i = 1; i < THINK_PILLS.size(); ++i)
    if (iequals(level, *THINK_PILLS[i].value)) return std::string(i18n::tr(THINK_PILLS[i].label));
  return std::string(level);
}

std::optional<std::string> think_fallback_note(const serve::EffortShow& effort,
                                               std::string_view value) {
  if (!effort.fallback || !iequals(effort.fallback->first, value)) return std::nullopt;
  auto replace_all = [](std::string s, std::string_view from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  std::string note(i18n::tr("models.params.think_fallback"));
  note = replace_all(note, "{stored}", think_level_label(effort.fallback->first));
  return replace_all(note, "{effective}", think_level_label(effort.fallback->second));
}

std::string_view source_tag_key(std::string_view src) {
  if (src == "factory_no_think") return "models.params.src_factory_no_think";
  if (src == "factory") return "models.params.src_factory";
  if (src == "user") return "models.params.src_user";
  if (src == "auto") return "models.params.src_auto";
  return "models.params.src_builtin";
}

// ---- Speech switches ----

const CatalogModel* catalog_entry(std::span<const CatalogModel> catalog, std::string_view ref) {
  // The first match wins if an id is listed twice, whereas catalog_flag asks all of them. The
  // pointer leads into `catalog` and must not outlive it.
  for (const auto& m : catalog)
    if (iequals(m.id, ref)) return &m;
  return nullptr;
}

bool catalog_flag(std::span<const CatalogModel> catalog, std::string_view ref,
                  bool (*test)(const CatalogModel&)) {
  return std::any_of(catalog.begin(), catalog.end(),
                     [&](const CatalogModel& m) { return iequals(m.id, ref) && test(m); });
}

// The match is by family, not id: an aligner fits when one of its `enhances` entries equals the
// model's family. The first companion that fits and passes the readiness, engine and host checks
// gives its id.
std::optional<std::string> companion_aligner_for(std::span<const CatalogModel> catalog,
                                                 std::string_view ref) {
  const CatalogModel* m = catalog_entry(catalog, ref);
  if (!m) return std::nullopt;
  for (const auto& c : catalog) {
    if (!c.companion || !c.ready || !c.engine_supported || c.host_block) continue;
    if (std::any_of(c.enhances.begin(), c.enhances.end(),
                    [&](const std::string& f) { return iequals(f, m->family); }))
      return c.id;
  }
  return std::nullopt;
}

// A features list, even an empty one, settles the answer alone. Without one, a self-aligner,
// native word timestamps or a ready companion aligner is enough.
bool word_ts_support(std::span<const CatalogModel> catalog, std::string_view ref) {
  const CatalogModel* m = catalog_entry(catalog, ref);
  if (m && m->features)
    return std::find(m->features->begin(), m->features->end(), "word_timestamps") !=
           m->features->end();
  return catalog_flag(catalog, ref, [](const CatalogModel& c) { return c.self_aligner; }) ||
         catalog_flag(catalog, ref,
                      [](const CatalogModel& c) { return c.native_word_timestamps; }) ||
         companion_aligner_for(catalog, ref).has_value();
}

// As in word_ts_support, a features list decides alone when present. Without one, only
// "diarization" and "punctuate" have a flag to fall back on; any other feature counts as not
// offered.
bool gated_by_features(std::span<const CatalogModel> catalog, std::string_view ref,
                       std::string_view feature) {
  const CatalogModel* m = catalog_entry(catalog, ref);
  if (m && m->features)
    return std::find(m->features->begin(), m->features->end(), feature) != m->features->end();
  if (feature == "diarization")
    return catalog_flag(catalog, ref, [](const CatalogModel& c) { return c.diarization; });
  if (feature == "punctuate")
    return catalog_flag(catalog, ref, [](const CatalogModel& c) { return c.punctuation; });
  return false;
}

bool stored_switch(const data::settings::Prefs& prefs, std::span<const CatalogModel> catalog,
                   std::string_view ref, Switch s) {
  // The choice is kept under the exact id; the catalog's default folds ASCII case and asks every
  // entry of the id.
  const std::string key(ref);
  // A saved false beats a catalog flag that is true, because any map entry ends the lookup. `flag`
  // may be null, which makes the default off.
  auto in = [&](const std::map<std::string, bool>& map, bool (*flag)(const CatalogModel&)) {
    const auto it = map.find(key);
    if (it != map.end()) return it->second;
    return flag && catalog_flag(catalog, ref, flag);
  };
  switch (s) {
    case Switch::WordTimestamps:
      // The default is narrower than word_ts_support: a model that offers the switch only through
      // a companion aligner starts with it off.
      return in(prefs.word_timestamps, [](const CatalogModel& c) { return c.self_aligner; });
    case Switch::Diarization:
      return in(prefs.diarization, [](const CatalogModel& c) { return c.diarization; });
    case Switch::Punctuation:
      return in(prefs.punctuation, [](const CatalogModel& c) { return c.punctuation; });
    case Switch::Biasing:
      return in(prefs.biasing, nullptr);
  }
  return false;
}

std::optional<bool> staged(const ParamsPanel& p, Switch s) {
  switch (s) {
    case Switch::WordTimestamps:
      return p.stage_word_timestamps;
    case Switch::Diarization:
      return p.stage_diarization;
    case Switch::Punctuation:
      return p.stage_punctuation;
    case Switch::Biasing:
      return p.stage_biasing;
  }
  return std::nullopt;
}

bool shown_switch(const ParamsPanel& p, const data::settings::Prefs& prefs,
                  std::span<const CatalogModel> catalog, Switch s) {
  if (const auto v = staged(p, s)) return *v;
  return stored_switch(prefs, catalog, p.model, s);
}

// Gives nothing unless the model's entry has a boost package that is not installed, diarization is
// shown as on, and the offer has not been dismissed for this id.
std::optional<DiarAccel> diar_accel_ctl_for(std::span<const CatalogModel> catalog,
                                            const data::settings::Prefs& prefs,
                                            std::string_view ref, bool shown_diarization,
                                            const std::optional<std::string>& downloading) {
  const CatalogModel* m = catalog_entry(catalog, ref);
  if (!m || !m->diarize_accel ||
      m->diarize_accel->state != data::diarize_accel::DiarizeAccelState::NotInstalled)
    return std::nullopt;
  if (!shown_diarization || prefs.diarization_accel_dismissed.contains(std::string(ref)))
    return std::nullopt;
  const auto& pkg = *m->diarize_accel;
  // A running download replaces the offer: the kind is Downloading when its name equals the
  // package's model exactly, and Waiting when something else is being fetched.
  if (downloading)
    return DiarAccel{
        *downloading == pkg.model ? DiarAccel::Kind::Downloading : DiarAccel::Kind::Waiting,
        pkg.size_bytes, pkg.model};
  return DiarAccel{DiarAccel::Kind::Offer, pkg.size_bytes, pkg.model};
}

}  // namespace vestral_desktop::app::model_params

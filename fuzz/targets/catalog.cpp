// The catalog reply the whole way the client reads it: the fast reader and the general one agree
// on every document the fast one accepts; the one reading gives the catalog and the installed
// list alike, whatever bytes the reply holds, with every text valid UTF-8 and every installed id
// a model of the catalog; and the models' display names are the same named alone or all at once.
#include "data/catalog.h"

#include <algorithm>
#include <unordered_set>

#include "data/catalog_fast.h"
#include "data/models_view.h"
#include "fuzz.h"
#include "serve/catalog_calls.h"
#include "serve/status.h"
#include "support/text.h"

FUZZ_TARGET(catalog) {
  using dessaro_core::text::valid_utf8;
  const auto fast = data::catalog::models_from_json_fast(bytes);
  const auto general = data::catalog::models_from_json_general(bytes);
  if (fast) fuzz::expect(*fast == general, "the fast catalog reader agrees with the general one");

  const auto reading = data::catalog::read_catalog(bytes);
  const auto catalog = serve::catalog::catalog_reply(bytes);
  const auto installed = serve::parse_installed_models(bytes);
  fuzz::expect(catalog.has_value() == reading.has_value(), "the catalog is the one reading");
  fuzz::expect(installed.has_value() == (reading && reading->listed),
               "an installed list comes of every catalog document");
  if (!reading) return;
  fuzz::expect(*catalog == reading->models, "the catalog holds the reading's records");
  std::unordered_set<std::string> ids;
  std::vector<const data::CatalogModel*> all;
  for (const data::CatalogModel& m : reading->models) {
    fuzz::expect(valid_utf8(m.id) && valid_utf8(m.family) && valid_utf8(m.tier) &&
                     valid_utf8(m.note) && valid_utf8(m.display_title.value_or("")),
                 "the catalog's texts are valid UTF-8");
    ids.insert(m.id);
    all.push_back(&m);
  }
  if (installed)
    for (const auto* list : {&installed->installed, &installed->update_available})
      for (const std::string& id : *list)
        fuzz::expect(ids.contains(id), "every installed or updatable id is a catalog model");

  const auto names = data::models_view::family_display_names(reading->models, all);
  fuzz::expect(names.size() == all.size(), "one display name per model");
  for (const std::string& name : names)
    fuzz::expect(valid_utf8(name), "a display name is valid UTF-8");
  // Named alone, each model walks the catalog: a few are enough to compare.
  for (size_t i = 0; i < std::min<size_t>(all.size(), 8); ++i)
    fuzz::expect(names[i] == data::models_view::family_display_name(reading->models, *all[i]),
                 "a model's name is the same named alone or with the others");
}

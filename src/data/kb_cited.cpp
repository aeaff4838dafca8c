/*
 * Converts between JSON and the record of cited passages. Reading accepts the document count in a
 * nested or a flat place, while writing produces only the flat one. to_json returns the inner
 * object, so a caller must store it under "kb" for parse_kb to find it again.
 */
#include "data/kb_cited.h"

#include "data/json_read.h"

namespace data::kb_cite {

namespace jr = data::json_read;
using nlohmann::json;

std::optional<KbCited> parse_kb(const json& value) {
  const json* kb = jr::member(value, "kb");
  if (!kb) return std::nullopt;
  KbCited out;
  if (const json* hits = jr::member(*kb, "hits"); hits && hits->is_array()) {
    // An element of the wrong shape is not skipped: it becomes a hit with number 0 and empty
    // texts, so hits keeps the array's length.
    for (const json& hit : *hits)
      out.hits.push_back(
          {jr::count(hit, "n").value_or(0), jr::str_or(hit, "file"), jr::str_or(hit, "snippet")});
  }
  out.dropped = jr::count(*kb, "dropped").value_or(0);
  // The engine's nested count wins; a present but unusable one still hides the flat member.
  if (kb->is_object() && kb->contains(json::json_pointer("/digest/docs")))
    out.digest_docs = jr::count(kb->at(json::json_pointer("/digest/docs")));
  else
    out.digest_docs = jr::count(*kb, "digest_docs");
  return out;
}

nlohmann::ordered_json to_json(const KbCited& cited) {
  nlohmann::ordered_json hits = nlohmann::ordered_json::array();
  for (const KbCite& hit : cited.hits) {
    // ordered_json keeps insertion order, so the order of these assignments is the key order
    // written out.
    nlohmann::ordered_json h;
    h["n"] = hit.n;
    h["file"] = hit.file;
    h["snippet"] = hit.snippet;
    hits.push_back(std::move(h));
  }
  nlohmann::ordered_json out;
  out["hits"] = std::move(hits);
  out["dropped"] = cited.dropped;
  if (cited.digest_docs) out["digest_docs"] = *cited.digest_docs;
  return out;
}

}  // namespace data::kb_cite

// Constructors of the history records.
#include "history/records.h"

namespace kelvarn_history {

NewArtifact NewArtifact::text(std::string kind, std::string text) {
  // Metadata starts as JSON null.
  return NewArtifact{std::move(kind), TextBody{std::move(text)}, JsonValue()};
}

// Keeps only the path; Store::record_turn resolves it before its transaction, so a media failure
// there writes no rows.
NewArtifact NewArtifact::media(std::string kind, std::filesystem::path path) {
  return NewArtifact{std::move(kind), MediaBody{std::move(path)}, JsonValue()};
}

}  // namespace kelvarn_history

// The double's knowledge bases: a list kept in the data root, seeded with one ready knowledge
// base, changed by `kb add`, `kb rm` and a finished index job, and read by `kb list`.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace engine_double::kb_store {

nlohmann::json load();  // the "kbs" array
void save(const nlohmann::json& kbs);
// The new knowledge base's id.
int64_t add(const std::string& folder);
// False when no knowledge base has that id.
bool remove(int64_t id);
void mark_indexed(int64_t id, int64_t chunks);

}  // namespace engine_double::kb_store

// Helpers shared by the record tests: fixture files, small catalogs and the language switch.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/catalog.h"
#include "test_paths.h"
#include "texts/i18n.h"

namespace data_test {

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(test_paths::FIXTURES_DIR) + "/data/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A catalog from the JSON texts of its entries, read by the real parser.
inline std::vector<data::CatalogModel> catalog(const std::vector<std::string>& entries) {
  std::string doc = R"({"models":[)";
  for (size_t i = 0; i < entries.size(); ++i) doc += (i ? "," : "") + entries[i];
  doc += "]}";
  auto models = data::catalog::models_from_json(doc);
  EXPECT_EQ(models.size(), entries.size()) << doc;
  return models;
}

// Sets the interface language for one test and restores Chinese afterwards.
class Lang {
 public:
  explicit Lang(bool english) { i18n::EN = english; }
  ~Lang() { i18n::EN = false; }
  Lang(const Lang&) = delete;
  Lang& operator=(const Lang&) = delete;
};

}  // namespace data_test

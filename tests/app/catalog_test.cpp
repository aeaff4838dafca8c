// The catalog feature's reading of the engine's reply: an unreadable reply keeps the previous
// catalog.
#include <gtest/gtest.h>

#include "serve/catalog_calls.h"

namespace catalog_test {

namespace {

using namespace vestral_desktop;

TEST(CatalogReply, UnreadableRepliesKeepThePreviousCatalog) {
  EXPECT_FALSE(serve::catalog::catalog_reply("{not json"));
  EXPECT_TRUE(serve::catalog::catalog_reply(R"({"models": []})")->empty());
  EXPECT_EQ(serve::catalog::catalog_reply(R"({"models": [{"id": "a"}]})")->size(), 1u);
}

}  // namespace

}  // namespace catalog_test

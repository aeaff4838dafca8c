// The keyed-row helper: rows are reused by key, new keys get new rows, gone keys lose theirs,
// and the layout follows the keys' order.
#include "ui/keyed_rows.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "qt_app.h"

namespace {

using vestral_desktop::ui::KeyedRows;

// The heading sits at layout index 0, and the helper is told to start at index 1, so the two share
// one layout. The factory counts its calls in made, which tells a reused row from a new one.
// Declaration order matters: layout has to be set before rows is initialised with it.
struct Rows {
  QWidget host;
  QVBoxLayout* layout = new QVBoxLayout(&host);
  int made = 0;
  KeyedRows<QLabel> rows{layout,
                         [this](const std::string& key) {
                           ++made;
                           return new QLabel(QString::fromStdString(key));
                         },
                         1};
  Rows() { layout->addWidget(new QLabel("heading")); }
  // The factory uses the key as the label's text, so reading the texts from index 1 on gives the
  // keys in layout order.
  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (int i = 1; i < layout->count(); ++i)
      out.push_back(static_cast<QLabel*>(layout->itemAt(i)->widget())->text().toStdString());
    return out;
  }
};

TEST(KeyedRows, ReusesRowsByKeyDropsGoneOnesAndFollowsTheOrder) {
  kit_test::app();
  Rows r;
  const std::vector<std::string> first{"a", "b", "c"};
  const auto made = r.rows.sync(first);
  EXPECT_EQ(r.made, 3);
  EXPECT_EQ(r.order(), first);
  // A QPointer turns null when its label is destroyed, which lets the last step check for
  // deletion.
  QPointer<QLabel> b = made[1], c = made[2];
  c->setText("c");  // a row keeps whatever state it has

  const std::vector<std::string> second{"c", "d", "b"};
  const auto now = r.rows.sync(second);
  // Three rows from the first sync plus one for "d".
  EXPECT_EQ(r.made, 4) << "only the new key gets a new row";
  EXPECT_EQ(now[0], c.data());
  EXPECT_EQ(now[2], b.data());
  EXPECT_EQ(r.order(), second);
  EXPECT_EQ(r.rows.find("a"), nullptr);
  EXPECT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(static_cast<QLabel*>(r.layout->itemAt(0)->widget())->text(), "heading")
      << "rows start after the heading";

  r.rows.sync({});
  EXPECT_TRUE(b.isNull() && c.isNull()) << "rows of gone keys are deleted";
  EXPECT_EQ(r.layout->count(), 1);
}

}  // namespace

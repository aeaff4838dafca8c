// The streamed text box: text of the same base that grew is appended where the box ends (the
// document reports an insertion at its end and nothing removed), anything else replaces the whole,
// and a view at the end stays at the end while text is appended.
#include "ui/streamed_text.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTextDocument>
#include <functional>

#include "qt_app.h"

namespace streamed_text_test {

namespace ui = vestral_desktop::ui;

namespace {

// What the last call did to the document.
enum class Did { Nothing, Appended, Replaced };

struct Box {
  ui::StreamedText box;
  Did did = Did::Nothing;
  Box() {
    kit_test::app();
    QObject::connect(box.document(), &QTextDocument::contentsChange, &box,
                     [this](int from, int removed, int added) {
                       if (removed == 0 && added > 0 && from > 0 && did != Did::Replaced)
                         did = Did::Appended;
                       else if (removed > 0 || from == 0)
                         did = Did::Replaced;
                     });
  }
  Did show(uint64_t base, const std::string& text, const std::string& tail = {}) {
    did = Did::Nothing;
    box.show_stream(base, text, tail);
    return did;
  }
};

}  // namespace

TEST(StreamedText, grows_in_place_while_its_base_stays) {
  struct Step {
    const char* name;
    uint64_t base;
    std::string text;
    std::string tail;
    Did did;
  };
  const Step steps[] = {
      {"the first text is laid out whole", 1, "Bon", "", Did::Replaced},
      {"more of the same base is appended", 1, "Bonjour", "", Did::Appended},
      {"the same again changes nothing", 1, "Bonjour", "", Did::Nothing},
      {"an error line after the text is appended", 1, "Bonjour", "\n\u26A0 boom", Did::Appended},
      {"a new error line replaces the whole", 1, "Bonjour", "\n\u26A0 other", Did::Replaced},
      {"a new base replaces the whole", 2, "Hello", "", Did::Replaced},
      {"text that grew with its error line at once is appended", 2, "Hello world", "\n\u26A0 x",
       Did::Appended},
      {"another new base replaces the whole", 3, "abc", "", Did::Replaced},
      {"a shorter text of the same base replaces the whole", 3, "a", "", Did::Replaced},
  };
  Box b;
  for (const auto& s : steps) {
    EXPECT_EQ(b.show(s.base, s.text, s.tail), s.did) << s.name;
    EXPECT_EQ(b.box.toPlainText().toStdString(), s.text + s.tail) << s.name;
  }
}

TEST(StreamedText, a_note_or_a_change_of_look_lays_the_next_text_out_whole) {
  Box b;
  b.show(7, "Bon");
  b.box.show_note(QStringLiteral("Translating…"));
  EXPECT_EQ(b.box.toPlainText(), QStringLiteral("Translating…"));
  EXPECT_EQ(b.show(7, "Bonjour"), Did::Replaced) << "appended to the note";
  EXPECT_EQ(b.box.toPlainText(), QStringLiteral("Bonjour"));
  b.box.forget();
  EXPECT_EQ(b.show(7, "Bonjour"), Did::Replaced) << "kept after the look changed";
  // The note on show is left alone when it is asked for again, and set again after a new look
  // or a stream in between.
  struct NoteStep {
    const char* name;
    std::function<void(ui::StreamedText&)> before;
    const char* note;
    Did did;
  };
  const NoteStep notes[] = {
      {"a note over a stream", nullptr, "Waiting", Did::Replaced},
      {"the same note again", nullptr, "Waiting", Did::Nothing},
      {"another note", nullptr, "Busy", Did::Replaced},
      {"the same note after a new look", [](ui::StreamedText& t) { t.forget(); }, "Busy",
       Did::Replaced},
      {"the same note after a stream", [](ui::StreamedText& t) { t.show_stream(9, "Hi", ""); },
       "Busy", Did::Replaced},
  };
  for (const auto& n : notes) {
    if (n.before) n.before(b.box);
    b.did = Did::Nothing;
    b.box.show_note(QString::fromUtf8(n.note));
    EXPECT_EQ(b.did, n.did) << n.name;
    EXPECT_EQ(b.box.toPlainText().toStdString(), n.note) << n.name;
  }
}

TEST(StreamedText, a_view_at_the_end_follows_the_text_and_one_scrolled_up_stays) {
  Box b;
  b.box.resize(200, 100);
  b.box.show();
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
  b.show(1, text);
  QScrollBar* bar = b.box.verticalScrollBar();
  bar->setValue(bar->maximum());
  for (int i = 0; i < 50; ++i) text += "more " + std::to_string(i) + "\n";
  ASSERT_EQ(b.show(1, text), Did::Appended);
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(3);
  text += "still more\n";
  ASSERT_EQ(b.show(1, text), Did::Appended);
  EXPECT_EQ(bar->value(), 3);
}

}  // namespace streamed_text_test

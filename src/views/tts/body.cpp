/*
 * Builds the speech-synthesis page once, then writes the current state into its fixed widgets each
 * time sync is called. Data goes one way, from the operation objects through sync into labels and
 * buttons; clicks go the other way, as calls on those objects, and show up again at a later sync.
 * A key of five revision numbers lets a sync with nothing new return early, except around a
 * running round or a playing result, whose texts move with the clock. The language list is the
 * exception to plain parent ownership: from its first opening it is a child of the window, so
 * placing, hiding and deleting it are handled here explicitly.
 */
#include "views/tts/body.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>
#include <unordered_set>

#include "app/catalog/ops.h"
#include "app/defaults/ops.h"
#include "app/examples/ops.h"
#include "app/speech/ops.h"
#include "app/tts/ops.h"
#include "app/tts/rules.h"
#include "app/write/ops.h"
#include "ui/access.h"
#include "ui/fit_text.h"
#include "ui/flow_layout.h"
#include "ui/popup_place.h"
#include "ui/row_window.h"
#include "ui/styles.h"
#include "ui/styles/voice.h"
#include "ui/widgets.h"
#include "ui/wrap_row.h"
#include "views/capability/widgets.h"
#include "views/click_away.h"
#include "views/text.h"

namespace vestral_desktop::views::tts {

namespace style = ui::style;
using app::TtsOps;

namespace {

constexpr int LANG_ROW_HEIGHT = 38;
// Limits the language's name alone. The translated prefix is put in front after the cut, so the
// whole button text can be wider than this.
constexpr int LANG_NAME_MAX_WIDTH = 220;

// Makes a wrapping label. The plain-text format matters because some lines carry text from the
// engine or an error, which Qt would otherwise render as markup if it looked like HTML.
QLabel* line(const char* id, const style::Text& look) {
  auto* l = plain_label();
  l->setObjectName(QString::fromLatin1(id));
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  style::apply(l, look);
  return l;
}

// takeAt hands each item over to the caller, so the item is deleted here. Its widget goes through
// deleteLater, which waits for the event loop: a button that is still delivering its click is not
// destroyed underneath its own handler.
void empty_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

class TtsBody : public capability::Body {
 public:
  explicit TtsBody(app::Desktop& d) : d_(d) {
    setObjectName(QStringLiteral("body-tts"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(12);

    intro_ = line("tts-intro", style::VOICE_FAINT);
    col->addWidget(intro_);
    chooser_ = new QWidget;
    auto* chooser_col = new QVBoxLayout(chooser_);
    chooser_col->setContentsMargins(0, 0, 0, 0);
    choose_line_ = line("tts-choose-line", style::VOICE_WARN);
    chooser_col->addWidget(choose_line_);
    // The engine decides how many models are offered: their buttons wrap to further lines.
    auto* choices_box = new QWidget;
    choices_box->setObjectName(QStringLiteral("tts-choices"));
    choices_ = new ui::FlowLayout(choices_box, 8);
    chooser_col->addWidget(choices_box);
    slot_note_ = line("tts-slot-note", style::VOICE_WARN);
    chooser_col->addWidget(slot_note_);
    col->addWidget(chooser_);
    // input_ stays null when the desktop has no input of this id; sync tests for that before it
    // touches the field.
    if (app::TextInput* in = d.input("input-tts-text")) {
      input_ = in;
      col->addWidget(in);
    }

    // The choices on the left, synthesize and stop on the right, on a line of their own where
    // the page is too narrow for both.
    auto* controls = new ui::WrapRow(8);
    lang_ = capability::outline_btn(QStringLiteral("tts-lang"), false);
    // It opens and closes the language list: reached through the click-away layer.
    click_away::reach_through(lang_);
    // The click handlers in this constructor capture d by reference, so the Desktop has to outlive
    // the buttons. This one ignores clicks during a round, matching sync, which keeps the list
    // hidden for as long as one runs.
    QObject::connect(lang_, &QPushButton::clicked, [&d] {
      if (!d.get<TtsOps>().state().running) d.get<TtsOps>().toggle_lang_picker();
    });
    controls->add_start(lang_);
    female_ = capability::outline_btn(QStringLiteral("tts-voice-female"), false);
    male_ = capability::outline_btn(QStringLiteral("tts-voice-male"), false);
    // The voice numbers are shared with sync: 0 highlights the female button and 1 the male one,
    // so both places have to change together.
    QObject::connect(female_, &QPushButton::clicked, [&d] { d.get<TtsOps>().set_voice(0); });
    QObject::connect(male_, &QPushButton::clicked, [&d] { d.get<TtsOps>().set_voice(1); });
    controls->add_start(female_);
    controls->add_start(male_);
    example_ = new capability::FillExampleButton(
        QStringLiteral("tts-fill-example"), [&d] { d.get<app::ExamplesOps>().fill_tts_example(); });
    controls->add_start(example_);
    go_ = capability::primary_btn(QStringLiteral("tts-go"), [&d] { d.get<TtsOps>().start(); });
    stop_ = capability::primary_btn(QStringLiteral("tts-stop"), [&d] { d.get<TtsOps>().cancel(); });
    controls->add_end(go_);
    controls->add_end(stop_);
    col->addWidget(controls);

    note_ = line("tts-note", style::VOICE_FAINT);
    col->addWidget(note_);

    result_ = new QWidget;
    result_->setObjectName(QStringLiteral("tts-result"));
    auto* res = new QVBoxLayout(result_);
    res->setContentsMargins(0, 0, 0, 0);
    res->setSpacing(8);
    done_ = line("tts-done-line", style::VOICE_FAINT);
    stopped_ = line("tts-stopped-line", style::VOICE_WARN);
    unfinished_ = line("tts-unfinished-line", style::VOICE_WARN);
    res->addWidget(done_);
    res->addWidget(stopped_);
    res->addWidget(unfinished_);
    auto* player = new QHBoxLayout;
    player->setSpacing(12);
    play_ = capability::outline_btn(QStringLiteral("tts-play"), false);
    QObject::connect(play_, &QPushButton::clicked, [&d] { d.get<TtsOps>().toggle_play(); });
    player->addWidget(play_);
    bar_ = ui::progress_bar(0, 4);
    bar_->setObjectName(QStringLiteral("tts-progress"));
    bar_->setFixedWidth(160);
    player->addWidget(bar_);
    time_ = line("tts-time", style::VOICE_TIME);
    // Undoes the wrapping that line() switches on, so the readout keeps to one line within the
    // player row.
    time_->setWordWrap(false);
    player->addWidget(time_);
    save_ = capability::outline_btn(QStringLiteral("tts-save"), false);
    QObject::connect(save_, &QPushButton::clicked, [&d] { d.get<TtsOps>().save(); });
    player->addWidget(save_);
    player->addStretch(1);
    res->addLayout(player);
    publish_ = line("tts-publish-note", style::VOICE_FAINT);
    res->addWidget(publish_);
    col->addWidget(result_);
    empty_ = line("tts-empty", style::VOICE_FAINT_BODY);
    col->addWidget(empty_);
    col->addStretch(1);

    // The language list floats over the page below its button. It belongs to the window (once
    // the page is in one), not to the page: the page's own box ends below the controls row and
    // would clip the list to a strip.
    picker_ = capability::picker_panel(QStringLiteral("tts-lang-picker"));
    // A first parent for the time before the page sits in a window. sync_picker moves the list to
    // the window when it is first shown.
    picker_->setParent(this);
    picker_->setFixedWidth(200);
    // A row's key is its language's code, the automatic row's the empty text.
    lang_rows_ = std::make_unique<ui::RowWindow>(
        static_cast<QBoxLayout*>(picker_->widget()->layout()),
        [this](const std::string& code) -> QWidget* {
          // The row is created blank. Its name, label and selection are filled in by the second
          // callback that sync_picker passes to the row window.
          auto* row = capability::picker_row({}, {}, false);
          row->setParent(picker_->widget());
          QObject::connect(row, &QPushButton::clicked, [this, code] {
            // The code is captured by value, since the parameter is gone by the time of a click.
            // An empty code becomes nullopt, the automatic choice, while "de" is passed on as
            // "de".
            d_.get<TtsOps>().set_language(code.empty() ? std::nullopt
                                                       : std::optional<std::string>(code));
          });
          return row;
        },
        LANG_ROW_HEIGHT);
    click_away::float_above(picker_);
    // Watches the list itself, so that a change of its own size leads to a new placement in
    // eventFilter.
    picker_->installEventFilter(this);
    picker_->hide();
  }
  // The row window goes first because it works on the layout inside the list. The list is deleted
  // by hand only after it has moved to the window; as a child of this body it goes with the other
  // children. picker_ is a QPointer and reads null if the window has already destroyed the list.
  ~TtsBody() override {
    lang_rows_.reset();
    if (picker_ && picker_->parentWidget() != this) delete picker_.data();
  }

  void sync(const app::Desktop& d) override {
    const auto& ops = d.get<TtsOps>();
    const app::TtsState& s = ops.state();
    const auto play = ops.play_state();
    const auto key = std::make_tuple(ops.revision(), d.get<app::SpeechOps>().revision(),
                                     d.get<app::DefaultsOps>().revision(),
                                     d.get<app::WriteOps>().revision(), d.look_revision());
    // A running round and a playing result change their lines with time alone.
    if (key == key_ && !s.running && !play.playing && !was_live_) return;
    key_ = key;
    // Remembering the live state grants one more full pass after a round or playback ends. If
    // playback stops and no revision changes, the next sync still runs because was_live_ is true,
    // draws the stopped state and clears the flag; the one after that returns early.
    was_live_ = s.running || play.playing;

    // pick can be null, so each use here tests it first. sync_picker dereferences it only when
    // told to show the list, which requires langs and therefore a non-null pick.
    const auto* pick = d.get<app::DefaultsOps>().state().table.ability("tts");
    intro_->setText(qtr("cap.tts.intro"));
    sync_chooser(d, s);
    if (input_) {
      // Named by what it is for: the placeholder is an example that changes from run to run.
      input_->named(qtr("app.input.tts_text"));
      input_->setEnabled(!s.running);
    }

    const bool langs = pick && !pick->speech_languages.empty();
    lang_->setVisible(langs);
    const auto effective = ops.effective_language();
    if (langs) {
      // The automatic label is the fallback: it stays when no language is in effect, and also when
      // the effective code is not among the offered ones.
      QString name = qtr("cap.tts.lang_auto");
      for (const auto& l : pick->speech_languages)
        if (effective && l.code == *effective) name = qs(i18n::EN ? l.name_en : l.name);
      // A language's name may be as long as the engine makes it: cut to a pill's width, whole
      // in the tooltip.
      const QString shown_name =
          fit_text::fit_end(name, fit_text::font_measure(lang_->font()), LANG_NAME_MAX_WIDTH);
      const QString prefix =
          qtr("cap.tts.language") + (i18n::EN ? QStringLiteral(": ") : QStringLiteral("："));
      lang_->setText(prefix + shown_name);
      // The tooltip is emptied when the name fits, so a tip left from an earlier, longer name does
      // not linger.
      ui::access::set_tip(lang_, shown_name == name ? QString() : prefix + name);
    }
    // The flag by itself only highlights the button. The list also needs offered languages, no
    // running round and a visible page.
    const bool open = d.get<app::SpeechOps>().state().tts_lang_picker_open;
    capability::set_outline_active(lang_, open);
    sync_picker(pick, effective, langs && open && !s.running);

    // The voice buttons disappear only for a pick that brings its own voice; without a pick they
    // stay.
    const bool pills = !(pick && pick->speech_own_voice);
    female_->setVisible(pills);
    male_->setVisible(pills);
    female_->setText(qtr("cap.tts.voice.female"));
    male_->setText(qtr("cap.tts.voice.male"));
    capability::set_outline_active(female_, s.voice == 0);
    capability::set_outline_active(male_, s.voice == 1);
    example_->sync(s.running);
    go_->setText(qtr("cap.tts.btn"));
    stop_->setText(qtr("cap.btn.stop"));
    go_->setVisible(!s.running);
    stop_->setVisible(s.running);

    // A running round takes precedence over an error, and with neither the empty text hides the
    // label. The running line depends on the current time, which is one reason the early return in
    // sync is skipped during a round.
    QString note;
    if (s.running)
      note = qs(app::tts::running_line(s, ops.now()));
    else if (s.error)
      note = breakable(qs(s.error->to_text()));
    note_->setText(note);
    note_->setVisible(!note.isEmpty());

    result_->setVisible(s.done.has_value());
    empty_->setVisible(!s.done && !s.running && !s.error);
    empty_->setText(qtr("cap.tts.empty"));
    if (s.done) sync_result(*s.done, play);
  }

 private:
  void sync_chooser(const app::Desktop& d, const app::TtsState& s) {
    // With no choices the row is hidden and its old buttons are left alone. They are rebuilt only
    // when the list of ids and labels differs from the one last shown, so ordinary syncs do not
    // replace a button the user is about to press.
    const auto choices = d.get<TtsOps>().default_choices();
    chooser_->setVisible(!choices.empty() && !s.running);
    if (choices.empty()) return;
    choose_line_->setText(qs(i18n::trf("cap.tts.choose", {{"n", std::to_string(choices.size())}})));
    if (choices != shown_choices_) {
      shown_choices_ = choices;
      empty_layout(choices_);
      for (size_t i = 0; i < choices.size(); ++i) {
        // The label is the engine's id or the model's name, as long as they come.
        auto* b = capability::cut_outline_btn(QStringLiteral("tts-choose-%1").arg(i), false);
        capability::set_cut_label(b, qs(choices[i].second));
        // The id is copied into the handler because choices is local to this call. A click while
        // the slots are busy does nothing.
        QObject::connect(b, &QPushButton::clicked, [this, id = choices[i].first] {
          if (!d_.get<app::WriteOps>().slots_busy()) d_.get<TtsOps>().choose_default(id);
        });
        choices_->addWidget(b);
      }
    }
    const auto note = d.get<TtsOps>().slot_note();
    slot_note_->setVisible(note.has_value());
    if (note) slot_note_->setText(qs(*note));
  }

  // Shows, fills and places the language list, or hides it. The isVisible test keeps a sync of a
  // hidden page from opening a list over whatever the window shows instead. Only past the early
  // return may pick be dereferenced.
  void sync_picker(const data::engine_defaults::SlotPick* pick,
                   const std::optional<std::string>& effective, bool shown) {
    shown = shown && isVisible();
    if (!shown) {
      picker_->hide();
      return;
    }
    QWidget* top = window();
    // Qt hides a widget when its parent changes, so show() has to come after this.
    if (picker_->parentWidget() != top) picker_->setParent(top);
    picker_->show();
    // The engine may offer thousands of languages: only the rows in the list's sight exist, and
    // a code listed twice gets one row, the first.
    const auto langs_key = std::make_pair(d_.get<app::DefaultsOps>().revision(), bool(i18n::EN));
    if (langs_key != langs_key_) {
      langs_key_ = langs_key;
      langs_.clear();
      // The views point into the pick's own strings, which is fine for a set that lives no longer
      // than this loop. Codes en, de, en leave two entries in langs_.
      std::unordered_set<std::string_view> seen;
      for (const auto& l : pick->speech_languages)
        if (seen.insert(l.code).second)
          langs_.push_back({l.code, qs(i18n::EN ? l.name_en : l.name)});
    }
    // The callbacks below read members rather than this call's arguments, so they stay valid if
    // the row window calls them after this method has returned.
    effective_ = effective;
    // Row 0 is the automatic choice, so row i stands for langs_[i - 1]: three languages make four
    // rows, and row 3 is langs_[2].
    lang_rows_->sync(
        langs_.size() + 1,
        [this](size_t i) { return i == 0 ? std::string() : langs_[i - 1].first; },
        [this](size_t i, QWidget* w) {
          auto* row = static_cast<QPushButton*>(w);
          if (i == 0) {
            row->setObjectName(QStringLiteral("tts-lang-auto"));
            capability::set_picker_row_label(row, qtr("cap.tts.lang_auto"));
            capability::set_picker_row_selected(row, !effective_);
            return;
          }
          const auto& [code, label] = langs_[i - 1];
          row->setObjectName(QStringLiteral("tts-lang-") + qs(code));
          capability::set_picker_row_label(row, label);
          capability::set_picker_row_selected(row, effective_ && *effective_ == code);
        });
    picker_->adjustSize();
    place_picker();
    picker_->raise();
    // The button moves with the page (a resized window, a scrolled page): the list follows it.
    for (QWidget* w = lang_; w && w != top; w = w->parentWidget()) w->installEventFilter(this);
  }

  // Works in the coordinates of the list's parent, which has to be an ancestor of the button for
  // mapTo; both the body and the window are. It does nothing while the list is hidden, so late
  // move events are harmless.
  void place_picker() {
    if (!picker_ || !picker_->isVisible()) return;
    // Under the button where the window has room, else above it or moved to lie inside; a list
    // taller than the window scrolls within itself.
    QWidget* area = picker_->parentWidget();
    const QRect anchor(lang_->mapTo(area, QPoint(0, 0)), lang_->size());
    // An earlier placement may have lowered the maximum. It is put back before adjustSize, or the
    // list could not grow again once there is more room.
    picker_->setMaximumHeight(capability::PICKER_PANEL_MAX_HEIGHT);
    picker_->adjustSize();
    // The last argument makes up the button's height to 40: a button 32 high gives 8, one of 40 or
    // more gives 0.
    const QRect r =
        ui::popup_place::place(anchor, anchor.x(), picker_->size(), area->size(),
                               ui::popup_place::Side::Below, std::max(0, 40 - lang_->height()));
    // If the list wants 300 and the place found is 180 high, the maximum drops to 180, which also
    // stops the list from growing past that room until the next placement.
    if (r.height() < picker_->height()) picker_->setMaximumHeight(r.height());
    picker_->setGeometry(r);
  }

  // Receives events from the list and, once it has been opened, from the button and its ancestors
  // below the window. Placing the list moves and resizes it, which sends such events straight back
  // here; placing_ breaks that loop. Installing the filter again at each sync does not stack up,
  // as Qt keeps one entry per filter object. The event is passed on, not consumed.
  bool eventFilter(QObject* watched, QEvent* e) override {
    // The list also grows by itself once its new rows are laid out, after it was placed for its
    // size without them: placed again, it stays inside the window.
    if ((e->type() == QEvent::Move || e->type() == QEvent::Resize) && !placing_) {
      placing_ = true;
      place_picker();
      placing_ = false;
    }
    return capability::Body::eventFilter(watched, e);
  }

  // The list is a child of the window once opened, so hiding the page would not take it along.
  void hideEvent(QHideEvent* e) override {
    capability::Body::hideEvent(e);
    if (picker_) picker_->hide();
  }

  void sync_result(const app::tts::TtsDone& done, const app::tts::PlayState& play) {
    // The player's total is in nanoseconds and wins over the stored length: 2,500,000,000 is shown
    // as 2.5 seconds. Without a total, done.seconds is used.
    const double shown = play.total ? double(play.total->count()) / 1e9 : done.seconds;
    done_->setText(qs(app::tts::done_line(shown)));
    stopped_->setVisible(done.stopped.has_value());
    if (done.stopped)
      stopped_->setText(
          qs(i18n::trf("cap.tts.stopped_partial", {{"k", std::to_string(done.stopped->first)},
                                                   {"n", std::to_string(done.stopped->second)}})));
    const auto warn = app::tts::unfinished_line(done);
    unfinished_->setVisible(warn.has_value());
    if (warn) {
      std::vector<i18n::Arg> args;
      for (const auto& [k, v] : warn->args) args.push_back({k, v});
      unfinished_->setText(qs(i18n::trf(warn->key, args)));
    }
    play_->setText(qtr(play.playing ? "cap.tts.pause" : "cap.tts.play"));
    const auto position = std::chrono::duration_cast<std::chrono::nanoseconds>(play.position);
    // Stays 0 when the total is absent or zero, which avoids a division by zero. Position 1.25 s
    // of 2.5 s gives 0.5, and a position beyond the end is capped at 1.
    float fraction = 0;
    if (play.total && play.total->count() > 0)
      fraction = std::min(1.0f, float(position.count()) / float(play.total->count()));
    bar_->set_fraction(fraction);
    time_->setText(qs(app::tts::time_readout(position, play.total)));
    save_->setText(qtr("cap.tts.save"));
    publish_->setText(qtr("cap.tts.publish_note"));
  }

  app::Desktop& d_;
  // The first revision starts at the largest value, so the first sync does not match and fills the
  // widgets.
  std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, uint64_t> key_{~0ull, 0, 0, 0, 0};
  bool was_live_ = false;
  // Ids and labels the present chooser buttons were built from.
  std::vector<std::pair<std::string, std::string>> shown_choices_;
  QLabel* intro_;
  QWidget* chooser_;
  QLabel* choose_line_;
  ui::FlowLayout* choices_;
  QLabel* slot_note_;
  app::TextInput* input_ = nullptr;
  QPushButton* lang_;
  bool placing_ = false;
  QPushButton* female_;
  QPushButton* male_;
  capability::FillExampleButton* example_;
  QPushButton* go_;
  QPushButton* stop_;
  QLabel* note_;
  QWidget* result_;
  QLabel* done_;
  QLabel* stopped_;
  QLabel* unfinished_;
  QPushButton* play_;
  ui::ProgressBar* bar_;
  QLabel* time_;
  QPushButton* save_;
  QLabel* publish_;
  QLabel* empty_;
  // A QPointer because the window, as the later parent, may destroy the list before this body
  // goes.
  QPointer<QScrollArea> picker_;
  std::unique_ptr<ui::RowWindow> lang_rows_;
  // The offered languages as the list shows them (code, name), for the pick and language shown.
  std::pair<uint64_t, bool> langs_key_{~uint64_t(0), false};
  std::vector<std::pair<std::string, QString>> langs_;
  std::optional<std::string> effective_;
};

}  // namespace

// The body is created without a parent, so the caller has to give it one or delete it. Its labels
// stay empty until the first sync.
capability::Body* make_tts_body(app::Desktop& d) { return new TtsBody(d); }

}  // namespace vestral_desktop::views::tts

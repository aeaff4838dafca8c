#include "app/core/desktop.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QMetaObject>
#include <QPointer>

#include "app/core/tables.h"
#include "common/log.h"

namespace vestral_desktop::app {

Desktop::Desktop(const config::Loaded& startup, bool watch, QObject* parent)
    : QObject(parent), startup_(startup), watch_appearance_(watch) {
  // The inputs are made when first asked for (input()): most pages are never shown in a run, and
  // the first edit box alone costs tens of milliseconds, which the first frame would wait for.
  inputs_.resize(input_rows().size(), nullptr);
  features_ = make_features(*this);
  started_at = std::chrono::steady_clock::now();
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  started_wall_s = wall.count() > 0
                       ? uint64_t(std::chrono::duration_cast<std::chrono::seconds>(wall).count())
                       : 0;
}

Desktop::~Desktop() {
  // Children and job files first, then the features themselves.
  tear_down_in_order(features_);
  features_.clear();
  for (TextInput* in : inputs_)
    if (in && !in->parent()) delete in;
}

size_t Desktop::find_slot(const std::type_info& type) const {
  for (size_t i = 0; i < features_.size(); ++i)
    if (*features_[i].first == type) return i;
  kelvarn_common::log::logger("vestral_desktop::app")
      ->critical("feature {} is not in the feature table", type.name());
  std::abort();
}

TextInput* Desktop::input(std::string_view id) const {
  const std::span<const InputRow> rows = input_rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id != id) continue;
    if (!inputs_[i]) {
      // Made on first use, which a view's sync through a const state may be: the inputs are a
      // cache of the table, and their reactions need the state itself.
      Desktop& self = const_cast<Desktop&>(*this);
      const std::vector<size_t> together = rows_made_with(i);
      for (size_t j : together)
        if (!inputs_[j]) inputs_[j] = self.make_input(rows[j]);
      place_new_placeholders(self, together);
      // Features that dress an input (a placeholder that follows a mode) see it on the next frame.
      self.notify();
    }
    return inputs_[i];
  }
  return nullptr;
}

TextInput* Desktop::input_if_made(std::string_view id) const {
  const std::span<const InputRow> rows = input_rows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].id == id) return inputs_[i];
  return nullptr;
}

TextInput* Desktop::make_input(const InputRow& row) {
  auto* in = new TextInput(QString::fromUtf8(row.id.data(), qsizetype(row.id.size())),
                           row.lines_from, row.lines_to);
  in->set_submits(row.submits);
  if (!row.initial_text.empty())
    in->set_text(QString::fromUtf8(row.initial_text.data(), qsizetype(row.initial_text.size())));
  if (row.initial_of) in->set_text(row.initial_of(*this));
  // Each reaction holds the state weakly: Qt drops the connection with either side.
  if (row.on_submit)
    connect(in, &TextInput::enter, this,
            [this, op = row.on_submit, plain = row.plain_enter_only](bool shift, bool secondary) {
              if (!shift && !(plain && secondary)) op(*this);
            });
  if (row.on_edit) connect(in, &TextInput::edited, this, [this, op = row.on_edit] { op(*this); });
  return in;
}

void Desktop::look_changed() {
  ++look_revision_;
  notify();
}

void Desktop::notify() {
  if (render_queued_) return;
  render_queued_ = true;
  QMetaObject::invokeMethod(this, &Desktop::render, Qt::QueuedConnection);
}

void Desktop::add_view(View* view) { views_.push_back(view); }

void Desktop::remove_view(View* view) { std::erase(views_, view); }

void Desktop::render() {
  render_queued_ = false;
  ++render_count_;
  if (std::exchange(placeholders_for_, look_revision_) != look_revision_) apply_placeholders(*this);
  for (auto& [type, feature] : features_) feature->frame();
  focus_page_input();
  for (View* v : views_) v->sync(*this);
  Q_EMIT rendered();
}

bool Desktop::any_modal_open() const { return any_dialog_open(*this); }

// ---- Navigation and focus ----

TextInput* Desktop::route_input() const {
  const auto id = page_focus_input(*this);
  return id ? input(*id) : nullptr;
}

void Desktop::navigate(nav::Page target) {
  const nav::Page next = nav::fold(target);
  const bool changed = !nav::same_page(page_, next);
  if (changed) Q_EMIT content_to_top();
  page_ = next;
  for (auto& [type, feature] : features_) feature->page_changed(page_);
  focus_pending_ = route_input() != nullptr;
  for (const PageEntryRow& row : page_entry_rows())
    if (row.page == page_) row.enter(*this, changed);
  notify();
}

void Desktop::focus_page_input() {
  if (!std::exchange(focus_pending_, false) || any_modal_open()) return;
  QPointer<Desktop> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        if (TextInput* in = self->route_input(); in && in->isVisible())
          in->setFocus(Qt::OtherFocusReason);
      },
      Qt::QueuedConnection);
}

// ---- Start-up and window ----

void Desktop::run_initial_refreshes() {
  for (const StartupRow& row : startup_rows()) {
    if (!row.run) continue;
    refreshes_started.emplace_back(row.name);
    row.run(*this);
  }
}

void Desktop::prepare_hide() {
  for (auto& [type, feature] : features_) feature->window_hiding();
}

}  // namespace vestral_desktop::app

/*
 * Turns plain values into the tray menu: the text and enabled state of its rows, and their
 * arrangement into entries. A capability's facts go through row_state and then cap_label, the
 * resident list goes through free_item, and a caller collects the finished texts in a MenuTexts
 * that layout turns into a Model. The ids given to rows here are what a click later reports, so a
 * renamed id must also change where clicks are dispatched. Nothing is kept between calls, so the
 * same inputs in the same language give models that compare equal.
 */
#include "tray/model.h"

#include <fmt/format.h>

#include <utility>

#include "texts/i18n.h"

namespace tray {

namespace {

constexpr std::string_view JOIN = " \u00b7 ";

std::string text(std::string_view key) { return std::string(i18n::tr(key)); }

std::string state_text(const RowState& state) {
  switch (state.kind) {
    case RowState::Kind::Ready:
      return {};
    case RowState::Kind::NotDownloaded:
      return text("tray.download");
    case RowState::Kind::Downloading:
      // A download that does not know its percentage yet gets the general wording instead.
      if (state.percent) return i18n::trf("tray.downloading_pct", {{"pct", *state.percent}});
      return text("models.downloading");
    case RowState::Kind::Verifying:
      return text("models.verifying");
    case RowState::Kind::NeedsEngineUpdate:
      return text("models.needs_engine_update");
  }
  return {};
}

}  // namespace

Entry Entry::submenu(std::string label, bool enabled, std::vector<Entry> children) {
  Entry e;
  e.kind = Kind::Submenu;
  e.label = std::move(label);
  e.enabled = enabled;
  e.children = std::move(children);
  return e;
}

bool operator==(const Entry& a, const Entry& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Entry::Kind::Separator:
      return true;
    case Entry::Kind::Item:
      return a.enabled == b.enabled && a.id == b.id && a.label == b.label;
    case Entry::Kind::Submenu:
      // Comparing the children comes back to this operator for each child, so a change at any
      // depth, or in the order, makes two menus differ.
      return a.enabled == b.enabled && a.label == b.label && a.children == b.children;
  }
  return false;
}

Entry item(std::string id, std::string label, bool enabled) {
  Entry e = info(std::move(label), enabled);
  e.id = std::move(id);
  return e;
}

Entry info(std::string label, bool enabled) {
  Entry e;
  e.kind = Entry::Kind::Item;
  e.label = std::move(label);
  e.enabled = enabled;
  return e;
}

Model layout(const MenuTexts& texts) {
  std::vector<Entry> caps;
  // The id carries the position in tray order, not a domain code: the third capability is "cap:2".
  for (size_t i = 0; i < texts.caps.size(); ++i)
    caps.push_back(item(fmt::format("cap:{}", i), texts.caps[i], true));
  caps.push_back(item("more", text("tray.more_abilities"), true));

  Model m;
  m.entries.push_back(info(texts.status, false));
  m.entries.push_back(item("free", texts.free.label, texts.free.enabled));
  m.entries.push_back(item("engine", texts.engine, true));
  m.entries.push_back(Entry::separator());
  m.entries.push_back(Entry::submenu(text("nav.capabilities"), true, std::move(caps)));
  m.entries.push_back(item("open", text("tray.open"), true));
  m.entries.push_back(Entry::separator());
  if (!texts.update.empty())
    m.entries.push_back(item("update", texts.update, texts.update_enabled));
  m.entries.push_back(item("quit", texts.quit, true));
  m.tooltip = text("tray.tooltip");
  return m;
}

FreeRow free_item(std::uint8_t memory_kind, const std::optional<std::vector<Resident>>& residents) {
  const bool vram = memory_kind == MEM_VRAM;
  FreeRow row{text(vram ? "tray.free_vram" : "tray.free_ram"), false};
  if (!residents) return row;

  std::uint64_t total = 0;
  for (const Resident& r : *residents) {
    // A resident already on its way out frees nothing more. When the whole list is in that state,
    // the row stays disabled.
    if (r.state == Resident::State::Unloading) continue;
    row.enabled = true;
    // An unknown size counts as zero but the row is enabled all the same, so it can be clickable
    // without showing a figure.
    total += (vram ? r.vram_bytes : r.bytes).value_or(0);
  }
  // Integer rounding to tenths keeps the label exact for every byte count (no float drift at .x5).
  if (total > 0) {
    // One tenth of a GB is 100,000,000 bytes, and adding half of that rounds to the nearest:
    // 1,250,000,000 bytes become 13 tenths, shown as 1.3 GB.
    const std::uint64_t tenths = (total + 50'000'000) / 100'000'000;
    row.label += fmt::format("{}{}.{} GB", JOIN, tenths / 10, tenths % 10);
  }
  return row;
}

std::string cap_label(std::string_view title, std::string_view model_label, const RowState& state) {
  std::string out(title);
  if (!model_label.empty()) out.append(JOIN).append(model_label);
  if (state.kind != RowState::Kind::Ready) out.append(JOIN).append(state_text(state));
  return out;
}

RowState row_state(const CapFacts& cap, const std::optional<DownloadFacts>& download) {
  // Readiness is tested first, so a download of the same model does not show on a row that is
  // already ready.
  if (cap.ready)
    return {cap.usable ? RowState::Kind::Ready : RowState::Kind::NeedsEngineUpdate, {}};
  if (!cap.display_model.empty() && download && download->model_id == cap.display_model) {
    if (download->verifying) return {RowState::Kind::Verifying, {}};
    return {RowState::Kind::Downloading, download->percent};
  }
  return {RowState::Kind::NotDownloaded, {}};
}

Model initial_model(const std::array<std::string, 4>& cap_titles, bool offers_update) {
  MenuTexts t;
  t.status = text("tray.connecting");
  t.free = free_item(MEM_UNKNOWN, std::nullopt);
  // The default RowState is Ready, so with an empty model label the row is the title alone.
  for (size_t i = 0; i < t.caps.size(); ++i) t.caps[i] = cap_label(cap_titles[i], "", {});
  t.engine = text("tray.engine_start");
  if (offers_update) t.update = text("tray.update");
  t.quit = text("tray.quit");
  return layout(t);
}

}  // namespace tray

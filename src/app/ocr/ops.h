// The OCR page: pick one image or several, read them one after another through the engine,
// show each outcome as it arrives, record every page with text in the history as an "ocr"
// session, stop. The only writer of OcrState.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/feature.h"
#include "app/core/feature_rows.h"
#include "app/ocr/state.h"

namespace vestral_desktop::app {

namespace ocr {
struct Run;
}

class OcrOps : public FeatureOps<OcrState> {
 public:
  // What the feature adds to the shell's tables (rows.cpp).
  static FeatureRows rows();
  using FeatureOps::FeatureOps;

  // The page's main button: model gate, then the multi-image picker, then the run once images
  // are chosen. Ignored while busy or while the picker is open.
  void pick_and_ocr();
  // The same run over paths already chosen (the picker's answer; tests call it directly).
  // Ignored when empty, while busy or when the model gate refuses.
  void ocr_paths(std::vector<std::filesystem::path> paths);
  // Later results of the run are dropped; what is shown stays.
  void stop();
  // The page's clear: the choice, results, notes and figures go; a run is never cut short by it
  // (its clear button waits while one goes on).
  void clear();

 private:
  bool begin();
  void chosen(uint64_t gen, std::vector<std::filesystem::path> paths);
  void next_file(const std::shared_ptr<ocr::Run>& run, size_t k);
  void file_done(const std::shared_ptr<ocr::Run>& run, size_t k, const serve_ocr::Outcome& out);
  // Stores file k's outcome, ending the run after its last file; the Markdown to record.
  std::optional<std::string> settle(const std::shared_ptr<ocr::Run>& run, size_t k,
                                    const serve_ocr::Outcome& out);
  void spawn_ticker(uint64_t gen);

  bool picking_ = false;  // the picker of a run is open
};

}  // namespace vestral_desktop::app

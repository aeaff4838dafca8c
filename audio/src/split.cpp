// Silence-seeking splitter; see audio/split.h.
#include "audio/split.h"

#include <algorithm>

namespace kelvarn_audio::split {

// Cuts a stream of 16-bit samples into consecutive segments of about the target length, preferring
// a quiet spot near the target. Each next_segment call tops up the buffer, chooses a cut, hands
// out the samples before it and keeps the rest for the following call, so segments neither overlap
// nor leave gaps.
std::expected<Splitter, AudioError> Splitter::open(const std::filesystem::path& path,
                                                   uint32_t target_s, uint32_t window_s) {
  auto decoder = decode::Decoder::open(path);
  if (!decoder) return std::unexpected(decoder.error());
  return Splitter(std::make_unique<decode::Decoder>(std::move(*decoder)), target_s, window_s);
}

Splitter::Splitter(std::unique_ptr<decode::SampleSource> source, uint32_t target_s,
                   uint32_t window_s)
    : decoder_(std::move(source)), target_(target_s * RATE), window_(window_s * RATE) {}

void Splitter::fill() {
  std::vector<int16_t> block(READ_BLOCK);
  // The search may look as far as target plus window, so that much is buffered unless the stream
  // ends first.
  while (!eof_ && buf_.size() < target_ + window_) {
    const auto n = decoder_->read_samples(block);
    if (!n) {
      // A read error also ends the stream, but samples already buffered still come out as
      // segments.
      error_ = n.error();
      eof_ = true;
    } else if (*n == 0) {
      eof_ = true;
    } else {
      buf_.insert(buf_.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(*n));
    }
  }
}

uint64_t Splitter::choose_cut() const {
  const uint64_t len = buf_.size();
  if (len <= target_) return len;
  const uint64_t lo = target_ > window_ ? target_ - window_ : 0;
  const uint64_t hi = std::min(len, target_ + window_);
  if (lo + 1 >= hi) return hi;

  const uint64_t span = hi - lo;
  const uint64_t frame = std::min(span, MAX_FRAME);
  const uint64_t half = frame / 2;
  const uint64_t step = std::max<uint64_t>(half, 1);
  const uint64_t centre = (lo + hi) / 2;
  const auto energy = [&](uint64_t p) {
    uint64_t e = 0;
    for (uint64_t i = p; i < p + frame; ++i) {
      const int64_t s = buf_[i];
      e += static_cast<uint64_t>(s * s);
    }
    return e;
  };
  const auto distance = [&](uint64_t p) {
    const uint64_t mid = p + half;
    return mid > centre ? mid - centre : centre - mid;
  };

  uint64_t best = lo;
  uint64_t best_energy = UINT64_MAX;
  uint64_t best_distance = UINT64_MAX;
  // With lo 80, hi 120 and a frame of 10, frames start at 80, 85 and so on to 110. If the one at
  // 85 wins, the cut falls in its middle, at 90.
  for (uint64_t p = lo; p + frame <= hi; p += step) {
    const uint64_t e = energy(p);
    const uint64_t d = distance(p);
    // Equal energies go to the frame nearest the centre, so a stretch of pure silence is cut near
    // the target instead of at its start.
    if (e < best_energy || (e == best_energy && d < best_distance)) {
      best = p;
      best_energy = e;
      best_distance = d;
    }
  }
  const uint64_t nominal = std::clamp(centre > half ? centre - half : 0, lo, hi - frame);
  const uint64_t nominal_energy = energy(nominal);
  // A frame at most half as loud as the one at the centre is worth moving the cut for.
  if (nominal_energy >= CUT_FACTOR * best_energy) return best + half;
  return centre;
}

std::optional<Segment> Splitter::next_segment() {
  fill();
  if (buf_.empty()) return std::nullopt;
  const uint64_t cut = choose_cut();
  Segment seg;
  seg.samples.assign(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(cut));
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(cut));
  seg.index = next_index_;
  // Times derive from the running sample count rather than from summed durations, so rounding does
  // not build up; 24000 samples give 1.5 s.
  seg.start_s = static_cast<float>(consumed_) / 16000.0f;
  seg.end_s = static_cast<float>(consumed_ + cut) / 16000.0f;
  consumed_ += cut;
  ++next_index_;
  return seg;
}

}  // namespace kelvarn_audio::split

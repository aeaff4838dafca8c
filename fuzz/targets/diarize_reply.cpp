// The diarization reply: its speaker segments, through to the subtitle files made of them.
#include "data/json_read.h"
#include "serve/asr_calls.h"
#include "subtitle_check.h"

FUZZ_TARGET(diarize_reply) {
  const nlohmann::json body = data::json_read::parse_value(bytes);
  if (!body.is_object()) return;
  std::vector<subtitle::SpeakerSeg> speakers;
  if (const auto s = body.find("segments"); s != body.end() && s->is_array())
    speakers = serve::transcribe::parse_segments(*s);
  std::vector<subtitle::WordTs> words;
  if (const auto w = body.find("words"); w != body.end() && w->is_array())
    words = serve::transcribe::parse_words(*w);
  fuzz::check_subtitles(words, speakers);
}

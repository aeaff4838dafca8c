// The speech requests: the exact multipart body, the busy-engine schedule, the halving of a chunk
// the engine finds too large, the reply parsers and the diarization head.
#include "serve/asr_calls.h"

#include <gtest/gtest.h>

#include <deque>

using namespace serve::transcribe;
using nlohmann::json;
using subtitle::SpeakerSeg;
using subtitle::WordTs;

namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

Reply reply(long status, json body) { return {status, body.dump()}; }

// The error envelope as the engine sends it, {"error":{"code":...,"message":"m"}}. The cases
// differ in the code alone, so the outcome cannot hang on the message.
json err(const char* code) { return {{"error", {{"code", code}, {"message", "m"}}}}; }

}  // namespace

TEST(AsrMultipart, golden_body_with_every_field) {
  // The context goes in with its outer spaces and has to come out with them: blanks decide whether
  // the field is sent, but they are not trimmed from a context that has text.
  const auto m = build_multipart("asr-1", bytes("RIFF"), "chunk.wav", true, true, "  hi  ");
  // The boundary itself begins with four dashes, and each delimiter line puts two more in front.
  // The last delimiter also has two behind it, which ends the body.
  const std::string b = "----OrvalisDesktopBoundaryQwErTy0520";
  const std::string want =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nasr-1\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\nverbose_json\r\n" +
      "--" + b +
      "\r\nContent-Disposition: form-data; name=\"timestamp_granularities[]\"\r\n\r\nword\r\n" +
      "--" + b + "\r\nContent-Disposition: form-data; name=\"punctuate\"\r\n\r\ntrue\r\n" + "--" +
      b + "\r\nContent-Disposition: form-data; name=\"context\"\r\n\r\n  hi  \r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"chunk.wav\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nRIFF\r\n--" +
      b + "--\r\n";
  EXPECT_EQ(m.body, want);
  EXPECT_EQ(m.content_type, "multipart/form-data; boundary=" + b);
}

TEST(AsrMultipart, optional_fields_and_unsafe_input) {
  // Blank covers more than ASCII: the second value mixes a tab, an ideographic space and a
  // no-break space, and the field has to be left out just as for plain spaces.
  for (const char* blank : {"   ", "\t\u3000\u00a0 "}) {
    const auto plain = build_multipart("m", bytes("x"), "chunk.wav", false, false, blank);
    EXPECT_EQ(plain.body.find("response_format"), std::string::npos);
    EXPECT_EQ(plain.body.find("punctuate"), std::string::npos);
    EXPECT_EQ(plain.body.find("context"), std::string::npos) << "blank context is not sent";
  }

  // The quote becomes %22 and the line break %0D%0A. Left raw, the quote would end the filename
  // early and the line break would start a new header line inside the part.
  const auto quoted = build_multipart("m", bytes("x"), "a\"b\r\nc.png", false, false, {});
  EXPECT_NE(quoted.body.find("filename=\"a%22b%0D%0Ac.png\""), std::string::npos);

  // The file content holds the fixed boundary, so a reader of the body could take those bytes for
  // a delimiter. Another boundary has to be chosen for this request.
  const auto clash = build_multipart("m", bytes("xx----OrvalisDesktopBoundaryQwErTy0520yy"), "f",
                                     false, false, {});
  const std::string fixed = "boundary=----OrvalisDesktopBoundaryQwErTy0520";
  EXPECT_NE(clash.content_type.substr(0, 30), fixed.substr(0, 30));
  // Takes what follows the first = in the content type. The body must open with two dashes and
  // this same value, since the receiver finds the parts by the boundary named in the header.
  const auto boundary = clash.content_type.substr(clash.content_type.find('=') + 1);
  EXPECT_NE(boundary, std::string(BOUNDARY));
  EXPECT_EQ(clash.body.substr(0, boundary.size() + 2), "--" + boundary);
}

// A busy reply is sent again after 1, 2 and then 3 seconds, so there are at most four sends, and
// no wait follows the fourth. Any other outcome ends the attempt at once: in the metal case the
// third reply is also a 503, but its code stops the schedule after two waits.
TEST(AsrAttempt, busy_schedule_and_error_codes) {
  struct Case {
    const char* name;
    std::vector<std::optional<Reply>> replies;
    std::vector<int> waits;
    size_t sends;
    std::string outcome;  // "ok", "too_large", or a message key
  };
  const auto busy = reply(503, err("busy"));
  const std::vector<Case> cases = {
      {"ok first", {reply(200, {{"text", "hi"}})}, {}, 1, "ok"},
      {"busy then ok", {busy, busy, reply(200, {{"text", "hi"}})}, {1, 2}, 3, "ok"},
      {"four busy", {busy, busy, busy, busy}, {1, 2, 3}, 4, "serve.err.engine_busy_persistent"},
      {"metal on third send",
       {busy, busy, reply(503, err("metal_compiler_unavailable"))},
       {1, 2},
       3,
       "metal"},
      {"too large", {reply(400, err("input_too_large"))}, {}, 1, "too_large"},
      {"no text", {reply(200, {{"words", json::array()}})}, {}, 1, "serve.err.bad_response"},
      {"not json", {Reply{200, "<html>"}}, {}, 1, "serve.err.bad_response"},
  };
  for (const auto& c : cases) {
    // The queue must hold a reply for each send, as front() on an empty deque is undefined. In
    // these cases sends equals the number of replies, so an attempt that sent once too often would
    // run past the end.
    std::deque<std::optional<Reply>> queue(c.replies.begin(), c.replies.end());
    std::vector<int> waits;
    size_t sends = 0;
    const auto got = attempt_with(
        [&] {
          ++sends;
          auto r = queue.front();
          queue.pop_front();
          // The pause is passed in, so the schedule is recorded as whole seconds and the test
          // never sleeps.
          return r;
        },
        [&](std::chrono::seconds s) { waits.push_back(int(s.count())); }, false);
    EXPECT_EQ(waits, c.waits) << c.name;
    EXPECT_EQ(sends, c.sends) << c.name;
    if (c.outcome == "ok")
      EXPECT_TRUE(std::holds_alternative<ChunkResult>(got)) << c.name;
    else if (c.outcome == "too_large")
      EXPECT_TRUE(std::holds_alternative<TooLarge>(got)) << c.name;
    else if (c.outcome == "metal")
      EXPECT_EQ(std::get<i18n::Message>(got).key(), "cli_err.metal_unavailable") << c.name;
    else
      EXPECT_EQ(std::get<i18n::Message>(got).key(), c.outcome) << c.name;
  }
}

TEST(AsrAttempt, reply_members) {
  // Word a has an empty surface, which counts as none. Word b has its start as a string and is
  // dropped whole. Word c mixes an unsigned start with a negative end, and both numbers are taken
  // as they are. Two of the three words remain.
  const json body = {{"text", "a b"},
                     {"words",
                      {{{"word", "a"}, {"start", 0}, {"end", 0.5}, {"surface", ""}},
                       {{"word", "b"}, {"start", "1"}, {"end", 2}},
                       {{"word", "c"}, {"surface", "C"}, {"start", 1u}, {"end", -2}}}},
                     {"incomplete", {{"code", "output_limit"}}},
                     {"hotwords_ignored", {{"code", "hotwords_ignored"}}}};
  const auto once = [&](bool words) {
    return attempt_with([&] { return std::optional(reply(200, body)); }, [](auto) {}, words);
  };
  const auto with = std::get<ChunkResult>(once(true));
  EXPECT_EQ(with.words,
            (std::vector<WordTs>{{"a", std::nullopt, 0.f, 0.5f}, {"c", "C", 1.f, -2.f}}));
  EXPECT_EQ(with.incomplete, Incomplete::OutputLimit);
  EXPECT_TRUE(with.hotwords_ignored);
  EXPECT_TRUE(std::get<ChunkResult>(once(false)).words.empty()) << "words not asked for";
}

TEST(AsrResplit, halves_and_limits) {
  // The engine rejects anything longer than `limit` samples; accepted pieces answer their length
  // and one word spanning 0..0.25 s.
  const auto engine = [](size_t limit, std::vector<size_t>& seen) {
    // seen is held by reference and notes the pieces in the order they are sent, rejected ones
    // included. The vector has to outlive the returned function.
    return [limit, &seen](std::span<const int16_t> s) -> Attempt {
      seen.push_back(s.size());
      if (s.size() > limit) return TooLarge{};
      return ChunkResult{std::to_string(s.size()), {}, {{"w", std::nullopt, 0.f, 0.25f}}};
    };
  };
  // One sample over a second at 16000 per second, the smallest length that is still halved. The
  // odd count shows where the spare sample goes: 8000 in the first half, 8001 in the second.
  std::vector<int16_t> samples(16001);
  {
    std::vector<size_t> seen;
    auto got = resplit_transcribe(samples, 0, engine(8001, seen));
    EXPECT_EQ(seen, (std::vector<size_t>{16001, 8000, 8001}));
    const auto& r = std::get<ChunkResult>(got);
    EXPECT_EQ(r.text, "8000\n8001");
    ASSERT_EQ(r.words.size(), 2u);
    // The second piece's times count from its own start, so they are moved by the length of the
    // first: 8000 / 16000 = 0.5 s turns 0 to 0.25 into 0.5 to 0.75.
    EXPECT_FLOAT_EQ(r.words[1].start, 0.5f);
    EXPECT_FLOAT_EQ(r.words[1].end, 0.75f);
  }
  {
    std::vector<size_t> seen;
    // Exactly 16000 samples are not split any more, so the refusal becomes the final error after a
    // single send.
    std::vector<int16_t> one_second(16000);
    auto got = resplit_transcribe(one_second, 0, engine(100, seen));
    EXPECT_EQ(seen, (std::vector<size_t>{16000}));
    EXPECT_EQ(std::get<i18n::Message>(got).key(), "serve.err.input_too_large");
  }
  {
    // Depth 2 pieces may not split again, even though the first quarter succeeded.
    std::vector<size_t> seen;
    std::vector<int16_t> big(80000);
    // 80000 is cut to 40000 and that to 20000, which is still over 19000. It is longer than a
    // second, yet two halvings are the limit. The error ends the whole run, so the second quarter
    // and the second half are never sent.
    auto got = resplit_transcribe(big, 0, engine(19000, seen));
    EXPECT_EQ(std::get<i18n::Message>(got).key(), "serve.err.input_too_large");
    EXPECT_EQ(seen, (std::vector<size_t>{80000, 40000, 20000}));
  }
  {
    // An empty half still joins with a line feed.
    std::vector<size_t> seen;
    auto got = resplit_transcribe(samples, 0, [&](std::span<const int16_t> s) -> Attempt {
      // The halves have 8000 and 8001 samples, both under 9000. The first answers with empty text,
      // so the line feed ends up at the front of the result.
      if (s.size() > 9000) return TooLarge{};
      return ChunkResult{s.size() == 8000 ? "" : "b"};
    });
    EXPECT_EQ(std::get<ChunkResult>(got).text, "\nb");
  }
}

TEST(AsrParse, segments_and_boundary) {
  // The first entry has no speaker and gets an empty one, while the last has no text and is left
  // out. The long decimal is the float 0.4 written as a double, so it compares equal once
  // narrowed.
  const json segs = {{{"text", "x"}, {"start", 1}, {"end", 2}},
                     {{"speaker", "S1"}, {"text", "y"}, {"start", 0.4000000059604645}, {"end", 3}},
                     {{"speaker", "S2"}, {"start", 0}, {"end", 1}}};
  EXPECT_EQ(parse_segments(segs),
            (std::vector<SpeakerSeg>{{"", "x", 1.f, 2.f}, {"S1", "y", 0.4f, 3.f}}));
  const auto a = diarize_boundary();
  const auto b = diarize_boundary();
  EXPECT_EQ(a.size(), std::string("----OrvalisDiarize").size() + 24);
  EXPECT_EQ(a.rfind("----OrvalisDiarize", 0), 0u);
  // The 24 characters behind the fixed head must differ from call to call. The test looks at the
  // last eight, so a changing part followed by a constant tail would fail.
  EXPECT_NE(a.substr(a.size() - 8), b.substr(b.size() - 8));
}

// ---- against the engine double ----

#include <fstream>
#include <thread>

#include "audio/wav.h"
#include "engine_double_fixture.h"
#include "serve/endpoint.h"
#include "serve/runners.h"

using namespace std::chrono_literals;

namespace {

// Runs the client against a double of the engine on a free local port. A process gets its
// environment when it starts, so a test sets the ORVALIS_DOUBLE_ variables before start_server; a
// later change needs a stop and a new start.
class AsrDouble : public EngineDoubleTest {
 protected:
  void SetUp() override {
    EngineDoubleTest::SetUp();
    port_ = configure_free_port();
    std::filesystem::create_directories(bodies());
    ::setenv("ORVALIS_DOUBLE_ASR_BODY_DIR", bodies().c_str(), 1);
  }
  void TearDown() override {
    if (started_) serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
    // These variables belong to the whole test process. One left set would be inherited by the
    // double that the next test starts.
    for (const char* v : {"ORVALIS_DOUBLE_ASR_SCRIPT", "ORVALIS_DOUBLE_ASR_TOO_LARGE_ABOVE",
                          "ORVALIS_DOUBLE_ASR_BODY_DIR", "ORVALIS_DOUBLE_DIARIZE_STATUS",
                          "ORVALIS_DOUBLE_DIARIZE_REPLY"})
      ::unsetenv(v);
    EngineDoubleTest::TearDown();
  }
  void start_server() {
    serve::engine::start_detached({"serve", "--port", std::to_string(port_)});
    // Set before the wait, so TearDown stops the double even when it never answered in time.
    started_ = true;
    // Up once it answers: a second look with its own short limit fails when a loaded machine
    // (or ThreadSanitizer) slows the double just then.
    bool up = false;
    for (int i = 0; i < 250 && !(up = serve::status::health_within_at(base(), 200ms)); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(up) << "the double did not start";
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path bodies() const { return home_.path() / "bodies"; }
  // Reads in binary, since the bodies carry raw audio. A missing file gives an empty string, so a
  // request that never arrived shows up as a failed comparison. The number in the name counts
  // requests from 0.
  std::string kept(const std::string& name) const {
    std::ifstream in(bodies() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  uint16_t port_ = 0;
  bool started_ = false;
};

}  // namespace

TEST_F(AsrDouble, chunk_body_headers_and_words) {
  start_server();
  std::vector<int16_t> samples(1600, 7);
  const auto got =
      transcribe_pcm_at(base(), "asr-m", samples, true, false, std::nullopt, [](auto) {});
  const auto& r = std::get<ChunkResult>(got);
  EXPECT_EQ(r.text, "hello world");
  EXPECT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.timings.size(), 1u);
  // The expected body comes from the same builder, whose exact bytes the golden test above pins
  // down. What is checked here is that the samples are sent as a 16000 Hz WAV and reach the wire
  // unchanged.
  const auto wav = kelvarn_audio::wav::to_wav(samples, 16000);
  const auto want = build_multipart("asr-m", *wav, "chunk.wav", true, false, std::nullopt);
  EXPECT_EQ(kept("transcriptions-0.body"), want.body);
  const auto headers = kept("transcriptions-0.headers");
  EXPECT_NE(headers.find("Content-Type: " + want.content_type), std::string::npos);
  EXPECT_NE(headers.find("Content-Length: " + std::to_string(want.body.size())), std::string::npos)
      << "nothing but the laid-out parts was sent";
  EXPECT_EQ(headers.find("Expect"), std::string::npos);
}

TEST_F(AsrDouble, too_large_chunks_are_halved_on_the_wire) {
  // 16001 samples make a 32046-byte WAV; its halves fit under the limit.
  ::setenv("ORVALIS_DOUBLE_ASR_TOO_LARGE_ABOVE", "20000", 1);
  start_server();
  // The halves make WAV files of 44 + 16000 = 16044 and 44 + 16002 = 16046 bytes. Three requests
  // go out, the whole chunk and then its halves, so the last kept body is number 2.
  std::vector<int16_t> samples(16001);
  const auto got = transcribe_pcm_at(base(), "m", samples, true, false, std::nullopt, [](auto) {});
  const auto& r = std::get<ChunkResult>(got);
  EXPECT_EQ(r.text, "hello world\nhello world");
  ASSERT_EQ(r.words.size(), 4u);
  // Each half answers with two words, so index 2 is the first word of the second half, moved by
  // 8000 / 16000 = 0.5 s.
  EXPECT_FLOAT_EQ(r.words[2].start, 0.5f);
  EXPECT_TRUE(std::filesystem::exists(bodies() / "transcriptions-2.body"));
}

TEST_F(AsrDouble, scripted_busy_then_answer) {
  const auto script = home_.path() / "script.txt";
  // One reply per line, the status and then the body, used in order. The stream is a temporary, so
  // the file is complete and closed before the double starts.
  std::ofstream(script) << R"(503 {"error":{"code":"busy","message":"busy"}})"
                        << "\n"
                        << R"(200 {"text":"late"})"
                        << "\n";
  ::setenv("ORVALIS_DOUBLE_ASR_SCRIPT", script.c_str(), 1);
  start_server();
  std::vector<int> waits;
  std::vector<int16_t> samples(100);
  const auto got = transcribe_pcm_at(base(), "m", samples, false, false, std::nullopt,
                                     [&](auto s) { waits.push_back(int(s.count())); });
  EXPECT_EQ(std::get<ChunkResult>(got).text, "late");
  EXPECT_EQ(waits, std::vector<int>{1});
}

TEST_F(AsrDouble, diarization_stream_and_replies) {
  start_server();
  const std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0, 1, 2};
  const auto got = diarize_audio_at(base(), "diar-m", wav, R"([{"word":"a"}])");
  ASSERT_TRUE(std::holds_alternative<std::vector<SpeakerSeg>>(got));
  EXPECT_EQ(std::get<std::vector<SpeakerSeg>>(got).size(), 2u);
  const auto body = kept("diarize-0.body");
  const auto headers = kept("diarize-0.headers");
  EXPECT_NE(headers.find("Content-Length: " + std::to_string(body.size())), std::string::npos);
  EXPECT_EQ(headers.find("Expect"), std::string::npos);
  EXPECT_NE(body.find("name=\"words\"\r\n\r\n[{\"word\":\"a\"}]\r\n"), std::string::npos);
  using namespace std::string_literals;
  // The s suffix keeps the zero byte inside the expected text. As a plain C string it would end
  // after RIFF, and the three bytes behind it would go unchecked.
  EXPECT_NE(body.find("filename=\"audio.wav\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                      "RIFF\0\1\2\r\n--"s),
            std::string::npos);

  struct Case {
    const char* name;
    const char* status;
    const char* reply;
    std::string key;  // "" for an empty list
  };
  const Case cases[] = {
      {"413", "413", "", "serve.err.diarize_too_large"},
      {"blank degraded reason", "200", R"({"degraded_reason":"  ","segments":[]})", ""},
      {"degraded reason of wide spaces", "200",
       "{\"degraded_reason\":\"\u3000\u00a0\",\"segments\":[]}", ""},
      {"speakers without words", "200", R"({"segments":[],"speaker_segments":[{"a":1}]})",
       "serve.err.diarize_no_word_ts"},
      {"degraded", "200", R"({"degraded_reason":"low memory"})", "low memory"},
  };
  for (const auto& c : cases) {
    // The reply variables reach the double at its start, so each case stops the running one and
    // starts another on the same port.
    serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
    ::setenv("ORVALIS_DOUBLE_DIARIZE_STATUS", c.status, 1);
    ::setenv("ORVALIS_DOUBLE_DIARIZE_REPLY", c.reply, 1);
    start_server();
    const auto r = diarize_audio_at(base(), "d", wav, "");
    // A degraded reason made of blanks, wide ones included, counts as none and leaves an empty
    // list. One with text is handed back as the message itself, so its key is that text.
    if (c.key.empty())
      EXPECT_TRUE(std::get<std::vector<SpeakerSeg>>(r).empty()) << c.name;
    else
      EXPECT_EQ(std::get<i18n::Message>(r).key(), c.key) << c.name;
  }
}

// The generic upload names the file by its last path component, or "file" when that is no UTF-8
// text: the engine reads the name as text.
TEST_F(AsrDouble, upload_names_its_file) {
  start_server();
  struct Case {
    std::string file;
    std::string sent;
  };
  const Case cases[] = {
      {"扫描 第一页 — page one.png", "扫描 第一页 — page one.png"},
      {"scan-\xff\xfe.png", "file"},
  };
  // Each case sends one request, so n follows the double's numbering of the kept bodies.
  int n = 0;
  for (const auto& c : cases) {
    // The bytes 0xff and 0xfe can stand in a Linux file name but never in UTF-8, so the file opens
    // normally while its name cannot be sent as text.
    const auto path = home_.path() / c.file;
    std::ofstream(path, std::ios::binary) << "PNG";
    const auto r = multipart_json(base() + "/v1/audio/transcriptions", "m", path.native(), 10s);
    EXPECT_TRUE(std::holds_alternative<nlohmann::json>(r)) << c.sent;
    const auto body = kept("transcriptions-" + std::to_string(n++) + ".body");
    EXPECT_NE(body.find("; filename=\"" + c.sent + "\"\r\n"), std::string::npos) << body;
  }
}

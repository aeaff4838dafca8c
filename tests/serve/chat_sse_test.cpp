// The read loop of the streamed chat reply, fed from memory: one table of reply bodies and the
// events each must give, every body fed whole and again one byte at a time (lines split across
// reads must not change anything).
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "data/json_read.h"
#include "serve/chat_calls.h"
#include "texts/i18n.h"

using namespace serve::chat;
using nlohmann::json;

namespace {

// Turns an event into text for the messages of failed checks; the checks themselves compare the
// events. Each branch tests the type at compile time, so a new kind of event prints as nothing
// until it gets a branch here. gtest evaluates the streamed text only when a check fails.
std::string describe(const StreamEvent& ev) {
  std::ostringstream s;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Token>) s << "Token(" << json(e.text).dump() << ")";
        if constexpr (std::is_same_v<E, Done>)
          s << "Done(truncated=" << e.truncated << " model=" << e.model.value_or("-")
            << " timings=" << e.timings.has_value() << " kb=" << e.kb.has_value()
            << " frames=" << (e.video_frames ? std::to_string(*e.video_frames) : "-") << ")";
        if constexpr (std::is_same_v<E, Error>) s << "Error(" << e.message << ")";
        if constexpr (std::is_same_v<E, KbProgress>)
          s << "KbProgress(" << e.files_done << "/" << e.files_total << ")";
        if constexpr (std::is_same_v<E, Prefill>)
          s << "Prefill(" << e.done << "/" << e.total << ")";
        if constexpr (std::is_same_v<E, ContextCompressing>) s << "ContextCompressing";
        if constexpr (std::is_same_v<E, ContextCompressed>) s << "ContextCompressed";
      },
      ev);
  return s.str();
}

std::string describe(const std::vector<StreamEvent>& evs) {
  std::string out;
  for (const auto& e : evs) out += describe(e) + "\n";
  return out;
}

// Takes what is queued and stops at the first empty answer, without waiting. That gives the
// complete list only because the reader has already run to its end on the same thread.
std::vector<StreamEvent> drain(EventReceiver& rx) {
  std::vector<StreamEvent> out;
  while (auto ev = rx.try_recv()) out.push_back(std::move(*ev));
  return out;
}

// Runs the read loop over `body`, whole or byte by byte.
std::vector<StreamEvent> read_body(const std::string& body, bool complete, bool bytewise,
                                   SseReader::Chunks chunks = SseReader::Chunks::Common) {
  // Channel and reader are new for each call, so an open reasoning marker, a model or a finish
  // reason cannot carry over from one body to the next.
  auto [tx, rx] = dessaro_core::chan::channel<StreamEvent>();
  SseReader reader(tx, chunks);
  if (bytewise) {
    for (char c : body)
      if (!reader.feed(std::string_view(&c, 1))) break;
  } else {
    reader.feed(body);
  }
  // Feeding alone cannot tell whether an unended last line is whole. With complete true, a closing
  // "data: [DONE]" without a line feed counts as the end marker and gives Done; with false, the
  // same bytes are dropped and the reply ends as interrupted.
  reader.finish(complete);
  return drain(rx);
}

// The brace depth matters: nlohmann reads a list of string-led pairs as an object, so the extra
// pair of braces around delta is what makes choices an array with one object, as in
// {"choices":[{"delta":{"content":"a"}}]}.
std::string content(const std::string& piece) {
  return "data: " + json{{"choices", {{{"delta", {{"content", piece}}}}}}}.dump() + "\n\n";
}
std::string reasoning(const std::string& piece) {
  return "data: " + json{{"choices", {{{"delta", {{"reasoning_content", piece}}}}}}}.dump() +
         "\n\n";
}
// dump() without an indent writes no raw line feed, and those inside strings come out escaped, so
// a chunk stays on one data line.
std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }
const std::string DONE = "data: [DONE]\n\n";

// text_of gives the text in the language set at the call, whereas msg_of keeps the key. A table
// using text_of has to be built after i18n::EN is set.
std::string text_of(const char* key) { return std::string(i18n::tr(key)); }
i18n::Message msg_of(const char* key) { return i18n::Message::tr(key); }

Done done() { return Done{}; }
Done done_with(std::function<void(Done&)> f) {
  Done d;
  f(d);
  return d;
}

}  // namespace

TEST(SseReadLoop, bodies_give_their_event_sequences) {
  i18n::EN = true;
  const auto timings_chunk = json::parse(R"({"timings": {"tok_per_s": 40, "ttft_ms": 12}})");
  // The same chunk goes into the body and through the parser that makes the wanted value, so the
  // case checks that citations and timings reach Done, not how their members are read.
  const auto kb_chunk = json::parse(
      R"({"kb": {"hits": [{"n": 1, "file": "/d/a.md", "snippet": "alpha"}], "dropped": 2}})");
  // Some rules the bodies pin down: the latest finish reason that is a string decides, so length
  // then stop is not truncated while length then null is; a prefill progress needs a total that is
  // there and not zero, so of total 0, no total and 9 only the last gives an event; an error chunk
  // ends the reply, so the "b" after it sends nothing.
  struct Case {
    const char* name;
    std::string body;
    // False plays a connection that broke: bytes after the last line feed no longer count as a
    // line.
    bool complete;
    std::vector<StreamEvent> want;
  };
  // A body without an end marker gives one of two errors: serve.err.slow when nothing was sent
  // before, serve.err.interrupted when a token was. Reasoning is framed by markers that go out
  // with the pieces: the first reasoning piece carries "<think>\n", the next answer piece
  // "</think>\n\n", and a block still open at the end gets a token "</think>\n" of its own before
  // Done. So "a" and "b" as reasoning and "c" as answer give "<think>\na", "b", "</think>\n\nc".
  const Case cases[] = {
      {"answer then end marker", content("Hi") + DONE, true, {Token{"Hi"}, done()}},
      {"end marker without space", content("a") + "data:[DONE]\n", true, {Token{"a"}, done()}},
      {"end marker padded with spaces",
       content("a") + "data:    [DONE]   \n",
       true,
       {Token{"a"}, done()}},
      {"end marker with more text is no marker",
       content("a") + "data: [DONE] x\n",
       true,
       {Token{"a"}, Error{msg_of("serve.err.interrupted")}}},
      {"upper-case DATA is ignored", "DATA: [DONE]\n", true, {Error{msg_of("serve.err.slow")}}},
      {"last line without line feed still counts",
       content("a") + "data: [DONE]",
       true,
       {Token{"a"}, done()}},
      {"cut mid-line by a read failure: partial line dropped",
       content("a") + "data: [DONE]",
       false,
       {Token{"a"}, Error{msg_of("serve.err.interrupted")}}},
      {"only comments, event lines and blanks",
       ": ping\n\nevent: message\nid: 3\n\n",
       true,
       {Error{msg_of("serve.err.slow")}}},
      {"answer without end marker is interrupted",
       content("a") + content("b"),
       true,
       {Token{"a"}, Token{"b"}, Error{msg_of("serve.err.interrupted")}}},
      {"CR LF line ends",
       "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\r\n\r\ndata: [DONE]\r\n",
       true,
       {Token{"x"}, done()}},
      {"payload that is no JSON is skipped",
       "data: {oops\n" + content("a") + DONE,
       true,
       {Token{"a"}, done()}},
      {"reasoning twice then answer",
       reasoning("a") + reasoning("b") + content("c") + DONE,
       true,
       {Token{"<think>\na"}, Token{"b"}, Token{"</think>\n\nc"}, done()}},
      {"reasoning left open is closed before Done",
       reasoning("a") + DONE,
       true,
       {Token{"<think>\na"}, Token{"</think>\n"}, done()}},
      {"markers open and close at every change",
       content("a") + reasoning("b") + content("c") + DONE,
       true,
       {Token{"a"}, Token{"<think>\nb"}, Token{"</think>\n\nc"}, done()}},
      {"reasoning and answer in one chunk: reasoning first",
       sse(json::parse(R"({"choices":[{"delta":{"reasoning_content":"r","content":"c"}}]})")) +
           DONE,
       true,
       {Token{"<think>\nr"}, Token{"</think>\n\nc"}, done()}},
      {"empty pieces send nothing and keep the flags",
       reasoning("a") + reasoning("") + content("") + DONE,
       true,
       {Token{"<think>\na"}, Token{"</think>\n"}, done()}},
      {"length then stop is not truncated",
       sse(json::parse(R"({"choices":[{"finish_reason":"length"}]})")) +
           sse(json::parse(R"({"choices":[{"finish_reason":"stop"}]})")) + DONE,
       true,
       {done()}},
      {"length then null stays truncated",
       sse(json::parse(R"({"choices":[{"finish_reason":"length"}]})")) +
           sse(json::parse(R"({"choices":[{"finish_reason":null}]})")) + DONE,
       true,
       {done_with([](Done& d) { d.truncated = true; })}},
      {"first model wins",
       sse({{"model", "m1"}}) + sse({{"model", "m2"}}) + DONE,
       true,
       {done_with([](Done& d) { d.model = "m1"; })}},
      {"progress extensions",
       sse(json::parse(R"({"x_kb_progress": null})")) +
           sse(json::parse(R"({"x_kb_progress": {"files_done": 2, "files_total": 5}})")) +
           sse(json::parse(R"({"x_prefill_progress": {"done": 3, "total": 0}})")) +
           sse(json::parse(R"({"x_prefill_progress": {"done": 3}})")) +
           sse(json::parse(R"({"x_prefill_progress": {"done": 3, "total": 9}})")) +
           sse(json::parse(R"({"x_context_compressing": true})")) +
           sse(json::parse(R"({"x_context_compressing": {}})")) +
           sse(json::parse(R"({"x_context_compressed": {"from": 9}})")) + DONE,
       true,
       {KbProgress{0, 0}, KbProgress{2, 5}, Prefill{3, 9}, ContextCompressing{},
        ContextCompressed{}, done()}},
      {"citations, timings and video frames reach Done",
       sse(kb_chunk) + sse(timings_chunk) + sse(json::parse(R"({"x_video": {"frames": 48}})")) +
           sse(json::parse(R"({"x_video": {"frames": -1}})")) + DONE,
       true,
       {done_with([&](Done& d) {
         d.kb = data::kb_cite::parse_kb(kb_chunk);
         d.timings = Timings::parse(timings_chunk);
         d.video_frames = 48;
       })}},
      {"error object without a message is no error",
       sse(json::parse(R"({"error": {"code": "model_held"}})")) + content("a") + DONE,
       true,
       {Token{"a"}, done()}},
      {"known error code shows its own text and ends the reply",
       content("a") + sse(json::parse(R"({"error": {"code": "swap_paused", "message": "raw"}})")) +
           content("b") + DONE,
       true,
       {Token{"a"}, Error{msg_of("chat.err.swap_paused")}}},
      {"unknown error code shows the engine's message",
       sse(json::parse(R"({"error": {"code": "weird", "message": "engine words"}})")) + DONE,
       true,
       {Error{i18n::Message::verbatim("engine words")}}},
      // Text that cannot be decoded reads as U+FFFD ("\xEF\xBF\xBD"); the chunk and the
      // reply go on.
      {"bytes that are not UTF-8 in a piece",
       content("a") + "data: {\"choices\":[{\"delta\":{\"content\":\"b\xff\xc3(c\"}}]}\n" +
           "data: {\"x\": \"\xff\"}\n" + DONE,
       true,
       {Token{"a"}, Token{"b\xEF\xBF\xBD\xEF\xBF\xBD(c"}, done()}},
      {"half a surrogate pair, alone or split between two chunks",
       "data: {\"choices\":[{\"delta\":{\"content\":\"x\\ud83dy\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"\\uD83D\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"\\ude00z\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"\\udc00\\ud83d\"}}]}\n" +
           DONE,
       true,
       {Token{"x\xEF\xBF\xBDy"}, Token{"\xEF\xBF\xBD"}, Token{"\xEF\xBF\xBDz"},
        Token{"<think>\n\xEF\xBF\xBD\xEF\xBF\xBD"}, Token{"</think>\n"}, done()}},
      {"a whole pair, an escaped backslash and other escapes stay as written",
       "data: {\"choices\":[{\"delta\":{\"content\":\"\\ud83d\\ude00 \\\\ud83d \\n\\u00e9\"}}]}\n" +
           DONE,
       true,
       {Token{"\xF0\x9F\x98\x80 \\ud83d \n\xC3\xA9"}, done()}},
      {"a number out of range spoils its member only, not the chunk and its token",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}],\"x_video\":{\"frames\":1e400}}\n" +
           DONE,
       true,
       {Token{"a"}, done()}},
      {"a reply nested too deep is no chunk",
       "data: {\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}\n" + content("a") +
           DONE,
       true,
       {Token{"a"}, done()}},
  };
  for (const auto& c : cases) {
    // Four runs for each case, two ways of reading a chunk times two ways of feeding, all held to
    // one wanted sequence: neither choice may show in the events.
    for (const auto chunks : {SseReader::Chunks::Common, SseReader::Chunks::Documents}) {
      for (const bool bytewise : {false, true}) {
        const auto got = read_body(c.body, c.complete, bytewise, chunks);
        EXPECT_EQ(got, c.want) << c.name << (bytewise ? " (byte by byte)" : "")
                               << (chunks == SseReader::Chunks::Documents ? " (as documents)" : "")
                               << "\ngot:\n"
                               << describe(got) << "want:\n"
                               << describe(c.want);
      }
    }
  }
}

// The answer chunk is read without building its document; whatever a chunk holds, that reading
// must give the events the document gives. Each chunk comes after an answer piece and before the
// end marker, so Done shows the model and finish reason it left, and a chunk refused as a whole
// gives nothing at all.
TEST(SseReadLoop, chunks_read_in_one_pass_give_the_events_of_their_documents) {
  i18n::EN = true;
  // Four levels stand around the arrays: the chunk object, the choices array, the choice object
  // and the delta object. So MAX_DEPTH - 4 arrays reach exactly the allowed depth and MAX_DEPTH -
  // 3 go one level past it. Changing the wrapper here means changing both numbers in the table.
  const auto deep = [](std::size_t arrays) {
    return R"({"choices":[{"delta":{"content":"deep","x":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}}]}";
  };
  struct Case {
    const char* name;
    // The text after "data: ", without a line feed of its own. It is kept as written, since
    // repeated keys and broken JSON would not survive being built as a document and dumped.
    std::string chunk;
    std::vector<StreamEvent> want;  // the events after Token{"a"}
  };
  // When a key is repeated, the last value replaces the earlier one with all it held. A one-pass
  // reading therefore cannot send a piece at the moment it meets it. With {"content":"b"} in a
  // first delta and {"x":1} in a second, no token may go out; a first choices with finish reason
  // length, followed by an empty one, must leave the reply untruncated. Trouble after the piece,
  // such as a trailing comma or an error member, cancels the piece in the same way.
  const Case cases[] = {
      {"the common chunk",
       R"({"id":"c1","object":"chunk","model":"m","choices":[{"index":0,"delta":{"content":"b"},"finish_reason":null}]})",
       {Token{"b"}, done_with([](Done& d) { d.model = "m"; })}},
      // Repeated keys: the document keeps the last value written.
      {"choices repeated, the last empty",
       R"({"choices":[{"delta":{"content":"b"},"finish_reason":"length"}],"choices":[]})",
       {done()}},
      {"choices repeated, the last one read",
       R"({"choices":[{"delta":{"content":"b"}}],"choices":[{"delta":{"content":"c"}}]})",
       {Token{"c"}, done()}},
      {"choices repeated, the last no array",
       R"({"choices":[{"delta":{"content":"b"}}],"choices":null})",
       {done()}},
      {"delta repeated", R"({"choices":[{"delta":{"content":"b"},"delta":{"x":1}}]})", {done()}},
      {"delta repeated, the last one read",
       R"({"choices":[{"delta":{"reasoning_content":"r"},"delta":{"content":"c"}}]})",
       {Token{"c"}, done()}},
      {"content repeated",
       R"({"choices":[{"delta":{"content":"b","content":"c"}}]})",
       {Token{"c"}, done()}},
      {"content repeated, the last no string",
       R"({"choices":[{"delta":{"content":"b","content":5}}]})",
       {done()}},
      {"content repeated, the last empty",
       R"({"choices":[{"delta":{"content":"b","content":""}}]})",
       {done()}},
      {"reasoning repeated, the last no string",
       R"({"choices":[{"delta":{"reasoning_content":"r","reasoning_content":[],"content":"c"}}]})",
       {Token{"c"}, done()}},
      {"finish reason repeated, the last null",
       R"({"choices":[{"finish_reason":"length","finish_reason":null}]})",
       {done()}},
      {"finish reason repeated, the last length",
       R"({"choices":[{"finish_reason":"stop","finish_reason":"length"}]})",
       {done_with([](Done& d) { d.truncated = true; })}},
      {"model repeated, the last no string", R"({"model":"m","model":7})", {done()}},
      {"model repeated, the last one read", R"({"model":"m","model":"n"})", {done_with([](Done& d) {
         // Inside one chunk the last model wins, as with other repeated keys; between chunks the
         // first one does, as the table above has it with m1 and m2.
         d.model = "n";
       })}},
      // Shapes that hold no piece.
      {"choices an object", R"({"choices":{"0":{"delta":{"content":"b"}}}})", {done()}},
      {"choices a string", R"({"choices":"b"})", {done()}},
      {"choices empty", R"({"choices":[]})", {done()}},
      {"first choice an array", R"({"choices":[[{"delta":{"content":"b"}}]]})", {done()}},
      {"first choice null, the second ignored",
       R"({"choices":[null,{"delta":{"content":"b"}}]})",
       {done()}},
      {"only the first choice counts",
       R"({"choices":[{"delta":{}},{"delta":{"content":"b"},"finish_reason":"length"}]})",
       {done()}},
      {"delta a string", R"({"choices":[{"delta":"b"}]})", {done()}},
      {"delta an array", R"({"choices":[{"delta":[{"content":"b"}]}]})", {done()}},
      {"content a number", R"({"choices":[{"delta":{"content":1}}]})", {done()}},
      {"content an object", R"({"choices":[{"delta":{"content":{"content":"b"}}}]})", {done()}},
      {"content null", R"({"choices":[{"delta":{"content":null}}]})", {done()}},
      {"finish reason a number", R"({"choices":[{"finish_reason":1}]})", {done()}},
      {"finish reason in an object", R"({"choices":[{"finish_reason":{"x":"length"}}]})", {done()}},
      {"model an object", R"({"model":{"model":"m"}})", {done()}},
      {"the keys one level off",
       R"({"x":{"model":"m","choices":[{"delta":{"content":"b"}}]},"choices":[{"x":{"delta":{"content":"c"}},"delta":{"x":{"content":"d"}}}],"delta":{"content":"e"}})",
       {done()}},
      {"a chunk that is an array", R"([{"choices":[{"delta":{"content":"b"}}]}])", {done()}},
      {"a chunk that is a string", R"("b")", {done()}},
      {"a chunk that is null", "null", {done()}},
      {"escaped keys and text",
       R"({"m\u006fdel":"\u00e9","cho\u0069ces":[{"delta":{"content":"\"\\\n\u00e9"}}]})",
       {Token{"\"\\\n\xC3\xA9"}, done_with([](Done& d) { d.model = "\xC3\xA9"; })}},
      {"a key with a NUL is another key", R"({"model\u0000":"m"})", {done()}},
      // Numbers: one a double cannot hold reads as null, one past 64 bits as a double.
      {"numbers out of range",
       R"({"model":1e400,"n":18446744073709551616,"choices":[{"delta":{"content":"b","n":-1e999}}]})",
       {Token{"b"}, done()}},
      // Chunks that also hold what only the document reading handles.
      {"error beside a piece",
       R"({"choices":[{"delta":{"content":"b"}}],"error":{"message":"boom"}})",
       {Error{i18n::Message::verbatim("boom")}}},
      {"error without a message beside a piece",
       R"({"choices":[{"delta":{"content":"b"}}],"error":null})",
       {Token{"b"}, done()}},
      {"an error one level down is no error",
       R"({"x":{"error":{"message":"boom"}},"choices":[{"delta":{"content":"b"}}]})",
       {Token{"b"}, done()}},
      {"timings beside the last piece",
       R"({"model":"m","choices":[{"delta":{"content":"b"},"finish_reason":"length"}],"timings":{"ttft_ms":3}})",
       {Token{"b"}, done_with([](Done& d) {
          // One chunk feeds two events here: its piece goes out as a token, while model, finish
          // reason and timings are kept for the Done at the end marker.
          d.model = "m";
          d.truncated = true;
          d.timings = Timings::parse(json::parse(R"({"timings":{"ttft_ms":3}})"));
        })}},
      {"progress beside a piece",
       R"({"x_prefill_progress":{"done":1,"total":2},"choices":[{"delta":{"content":"b"}}]})",
       {Prefill{1, 2}, Token{"b"}, done()}},
      {"citations null beside a piece",
       R"({"choices":[{"delta":{"content":"b"}}],"kb":null})",
       {Token{"b"}, done_with([](Done& d) { d.kb = data::kb_cite::KbCited{}; })}},
      // Bytes the library refuses are no chunk, read either way.
      {"text after the chunk", R"({"choices":[{"delta":{"content":"b"}}]} x)", {done()}},
      {"two chunks on one line", R"({"choices":[{"delta":{"content":"b"}}]}{})", {done()}},
      {"a trailing comma", R"({"choices":[{"delta":{"content":"b"}},]})", {done()}},
      {"a comment", R"(/**/{"choices":[{"delta":{"content":"b"}}]})", {done()}},
      {"unended", R"({"choices":[{"delta":{"content":"b"}})", {done()}},
      {"a bare word", R"({"choices":[{"delta":{"content":"b","x":NaN}}]})", {done()}},
      {"a raw control byte in the text",
       "{\"choices\":[{\"delta\":{\"content\":\"b\x01\"}}]}",
       {done()}},
      {"nested as deep as allowed", deep(data::json_read::MAX_DEPTH - 4), {Token{"deep"}, done()}},
      {"nested one deeper than allowed", deep(data::json_read::MAX_DEPTH - 3), {done()}},
  };
  for (const auto& c : cases) {
    const std::string body = content("a") + "data: " + c.chunk + "\n" + DONE;
    std::vector<StreamEvent> want = {Token{"a"}};
    want.insert(want.end(), c.want.begin(), c.want.end());
    const auto documents = read_body(body, true, false, SseReader::Chunks::Documents);
    const auto common = read_body(body, true, false, SseReader::Chunks::Common);
    // Agreement alone would pass if both readings made the same mistake, so the document reading
    // is also held to the table. Comparing the two readings first shows whether only the one-pass
    // reading is off.
    EXPECT_EQ(common, documents) << c.name << "\nin one pass:\n"
                                 << describe(common) << "as documents:\n"
                                 << describe(documents);
    EXPECT_EQ(documents, want) << c.name << "\nas documents:\n" << describe(documents);
  }
}

// A reply that never ends its line is cut once the line passes its bound: the reader stops and
// keeps nothing of it, instead of growing without end.
TEST(SseReadLoop, a_line_past_its_bound_breaks_the_reply) {
  i18n::EN = true;
  auto [tx, rx] = dessaro_core::chan::channel<StreamEvent>();
  SseReader reader(tx);
  // A token sent early decides which error ends the reply: interrupted, not slow.
  ASSERT_TRUE(reader.feed(content("a")));
  const std::string block(64 * 1024, 'x');
  // Opens a string that is never closed, on a line that gets no line feed: the reader can only go
  // on collecting.
  bool reading = reader.feed("data: {\"pad\":\"");
  size_t fed = 0;
  // The bound on fed ends the loop even if the reader never stops, so that shows as a failed check
  // and not as an endless run. fed counts the blocks and leaves out the few opening bytes.
  while (reading && fed <= serve::http::MAX_LINE) {
    reading = reader.feed(block);
    fed += block.size();
  }
  EXPECT_FALSE(reading) << "still reading after " << fed << " bytes without a line feed";
  EXPECT_LE(fed, serve::http::MAX_LINE + block.size());
  // Even with the body reported as complete, the broken line is not read as a last line, and
  // without an end marker the reply counts as interrupted.
  reader.finish(true);
  EXPECT_EQ(drain(rx),
            (std::vector<StreamEvent>{Token{"a"}, Error{msg_of("serve.err.interrupted")}}));
}

TEST(SseReadLoop, a_dropped_receiver_stops_the_loop_without_more_events) {
  auto [tx, rx] = dessaro_core::chan::channel<StreamEvent>();
  SseReader reader(tx);
  EXPECT_TRUE(reader.feed(content("a")));
  rx.reset();
  // The piece cannot be delivered any more, and feed passes that on as false so that its caller
  // stops reading.
  EXPECT_FALSE(reader.feed(content("b")));
  reader.finish(true);  // must not count as an interrupted reply worth an Error
  EXPECT_FALSE(tx.send(Token{"probe"}));
}

TEST(ChatMessages, assistant_notes_are_cut_user_text_is_kept) {
  // The UTF-8 bytes of the warning sign U+26A0 and a blank: the start of a note put after the
  // answer, following an empty line, or standing alone when no answer came.
  const std::string warn = "\xE2\x9A\xA0 ";
  struct Case {
    std::vector<Turn> turns;
    // No value leaves the system message out; an empty string still sends one with empty content.
    std::optional<std::string> system;
    std::string want;
  };
  // Only the last note of an assistant turn is cut: "a", note one and note two become "a" and note
  // one. The same pattern typed by a user stays whole, and a turn left empty by the cut is still
  // sent, which keeps the order of roles.
  const Case cases[] = {
      {{}, std::nullopt, "[]"},
      {{}, "", R"([{"role":"system","content":""}])"},
      {{{true, "q"}, {false, "part\n\n" + warn + "err"}},
       std::nullopt,
       R"([{"role":"user","content":"q"},{"role":"assistant","content":"part"}])"},
      {{{false, "\n\n" + warn + "err"}}, std::nullopt, R"([{"role":"assistant","content":""}])"},
      // A turn that failed before any answer holds only the note.
      {{{false, warn + "engine down"}}, std::nullopt, R"([{"role":"assistant","content":""}])"},
      {{{false, "a\n\n" + warn + "one\n\n" + warn + "two"}},
       std::nullopt,
       "[{\"role\":\"assistant\",\"content\":\"a\\n\\n" + warn + "one\"}]"},
      {{{true, "x\n\n" + warn + "y"}},
       std::nullopt,
       "[{\"role\":\"user\",\"content\":\"x\\n\\n" + warn + "y\"}]"},
      {{{false, ""}, {true, ""}},
       "sys",
       R"([{"role":"system","content":"sys"},{"role":"assistant","content":""},{"role":"user","content":""}])"},
  };
  // Comparing the dumped text also checks the member order. A plain nlohmann::json sorts its keys
  // and would put content before role, so these strings need an ordered type.
  for (const auto& c : cases) EXPECT_EQ(chat_messages(c.system, c.turns).dump(), c.want);
}

TEST(ChatBody, members_in_order_kb_and_limit_only_when_given) {
  const std::vector<Turn> turns = {{true, "hi"}};
  nlohmann::ordered_json kb;
  kb["ids"] = "all";
  kb["mode"] = "digest";
  // A limit of 0 means no limit, so max_tokens is left out, not sent as 0; a kb without a value is
  // left out too.
  EXPECT_EQ(chat_body("m", std::nullopt, turns, 0, std::nullopt).dump(),
            R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":true})");
  EXPECT_EQ(chat_body("m", std::nullopt, turns, 64, kb).dump(),
            R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":true,)"
            R"("kb":{"ids":"all","mode":"digest"},"max_tokens":64})");
}

TEST(ChatErrorText, codes_then_cli_errors_then_the_message) {
  // Has to come before the table, whose text_of entries are looked up while it is built.
  i18n::EN = true;
  struct Case {
    std::optional<std::string> code;
    std::string want;
  };
  // A code is looked for among the chat's own texts and in the table shared with the command-line
  // errors, which knows metal_compiler_unavailable; with no match, or no code, the message passed
  // in is used.
  const Case cases[] = {
      {std::nullopt, "msg"},
      {"input_too_large", text_of("chat.err.too_long")},
      {"video_unsupported_platform", text_of("cap.vision.video_mac_only")},
      {"kb_too_many_calls", text_of("chat.kb.err.too_many_calls")},
      {"metal_compiler_unavailable", text_of("cli_err.metal_unavailable")},
      {"something_new", "msg"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chat_error_text(c.code, i18n::Message::verbatim("msg")).to_text(), c.want)
        << c.code.value_or("-");
  // No value means that the chunk is not an error and the reply goes on. A code alone is not
  // enough for an error; a message alone is.
  EXPECT_EQ(stream_error_text(json::parse(R"({"error": {"code": "model_held"}})")), std::nullopt);
  EXPECT_EQ(stream_error_text(json::parse(R"({"error": {"message": "plain"}})")),
            i18n::Message::verbatim("plain"));
  // A code that is no string counts as missing, so the message still shows.
  EXPECT_EQ(stream_error_text(json::parse(R"({"error": {"code": 5, "message": "m"}})")),
            i18n::Message::verbatim("m"));
  EXPECT_EQ(stream_error_text(json::parse(R"({"x": 1})")), std::nullopt);
}

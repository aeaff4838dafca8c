// The job-log reader and the terms-consent helpers on literal logs and replies.
#include "serve/download_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "serve/import_calls.h"
#include "serve/notice.h"

namespace {

using download_events::DownloadView;
using P = std::pair<std::string, std::string>;

// The view holds percentage and speed as text, the placement, and the verifying and copying marks.
// Speed is in millions of bytes a second with one decimal, so 2500000 reads "2.5", and it is "0.0"
// when the event gives none. Events are applied in order, and a later download event takes back an
// earlier verifying mark.
TEST(DownloadEvents, parse_text_folds_the_log_in_order) {
  struct Case {
    const char* name;
    std::string log;
    DownloadView want;
  };
  // An unfinished object: each use has to append the remaining members and the closing brace.
  const std::string dl = R"({"type":"progress","phase":"download",)";
  // Percentages come from done and total: 1 of 2 is 50, 1 of 4 is 25, and 150 of 100 stops at 100.
  // The huge count is the largest 64-bit value, so multiplying it by 100 in 64 bits would wrap
  // around and give a wrong percentage.
  const Case cases[] = {
      {"done beyond total is capped",
       dl + R"("done":150,"total":100,"bytes_per_sec":2500000})",
       {P{"100", "2.5"}, {}, false, false}},
      {"total 0 clears an earlier percentage",
       dl + R"("done":5,"total":10})" + "\n" + dl + R"("done":5,"total":0})",
       {}},
      {"a fraction is no integer", dl + R"("done":5.0,"total":10})", {}},
      {"huge counts do not overflow",
       dl + R"("done":18446744073709551615,"total":18446744073709551615})",
       {P{"100", "0.0"}, {}, false, false}},
      {"verify keeps the percentage, copy ends verifying",
       dl + R"("done":1,"total":2})" + "\r\n" + R"({"type":"progress","phase":"verify"})",
       {P{"50", "0.0"}, {}, true, false}},
      {"copy phase",
       dl + R"("done":1,"total":2})" + "\n" + R"({"type":"progress","phase":"verify"})" + "\n" +
           R"({"type":"progress","phase":"copy","done":1,"total":4})",
       {P{"25", "0.0"}, {}, false, true}},
      {"first usable placement wins",
       R"({"type":"placement","label":"  "})"
       "\n"
       R"({"type":"placement","label":" B "})"
       "\n"
       R"({"type":"placement","label":"C"})",
       {std::nullopt, "B", false, false}},
      {"plain text and other types are no events", "Error: x\n{\"type\":\"other\"}\n{broken", {}},
      {"a verify before the last download does not count",
       dl + R"("done":1,"total":2})" + "\n" + R"({"type":"progress","phase":"verify"})" + "\n" +
           dl + R"("done":1,"total":4})",
       {P{"25", "0.0"}, {}, false, false}},
      {"a late placement, a result and an unknown phase after the last download",
       dl + R"("done":1,"total":2})" + "\n" + R"({"type":"placement","label":"A"})" + "\n" +
           R"({"type":"result","placement":"x"})" + "\n" +
           R"({"type":"progress","phase":"unpack","done":2,"total":2})",
       {P{"50", "0.0"}, "A", false, false}},
      {"a member nested past the reader's bound leaves the event readable",
       dl + R"("done":1,"total":2,"x":)" + std::string(3000, '[') + std::string(3000, ']') + "}",
       {P{"50", "0.0"}, {}, false, false}},
  };
  // Followed while it is written, in two pieces cut half way through, the log folds the same:
  // at each poll the view is the one of the whole lines written so far.
  const auto path = std::filesystem::temp_directory_path() /
                    ("download-events-follow-" + std::to_string(::getpid()) + ".log");
  for (const auto& c : cases) {
    EXPECT_EQ(download_events::parse_text(c.log), c.want) << c.name;
    // A file left from the case before would break the first check, which expects an empty view as
    // long as there is no log.
    std::filesystem::remove(path);
    download_events::Follow follow(path);
    EXPECT_EQ(follow.read(), DownloadView{}) << c.name << ": no log yet";
    // The follower counts only lines that have ended, and most logs above lack the last line feed.
    const std::string log = c.log + "\n";
    const size_t cut = log.size() / 2;
    std::ofstream(path, std::ios::binary) << log.substr(0, cut);
    // Cuts the first half back to its last complete line. If it has no line feed, rfind gives
    // npos, adding 1 wraps to 0 and the expected text is empty: half of a one-line log must still
    // read as an empty view.
    const std::string first = log.substr(0, log.rfind('\n', cut - 1) + 1);
    EXPECT_EQ(follow.read(), download_events::parse_text(first)) << c.name << ": first half";
    std::ofstream(path, std::ios::binary | std::ios::app) << log.substr(cut);
    // The same follower reads again, so it has to join the half line it saw before to the rest of
    // it now.
    EXPECT_EQ(follow.read(), c.want) << c.name << ": followed";
  }
  std::filesystem::remove(path);
  download_events::Follow follow(path);
  std::ofstream(path, std::ios::binary) << dl + R"("done":1,"total":2})" + "\n";
  EXPECT_EQ(follow.read().progress, (P{"50", "0.0"}));
  // The good line after the bad byte would give 100%, and 50% was already known, yet neither may
  // show: the view goes back to empty.
  std::ofstream(path, std::ios::binary | std::ios::app)
      << "bad \xff\n" + dl + R"("done":2,"total":2})" + "\n";
  EXPECT_EQ(follow.read(), DownloadView{}) << "a log that is not UTF-8 reads as nothing";
  std::filesystem::remove(path);
}

// Texts are trimmed, and "Error: " is removed from a stderr line. An event or an envelope wins
// over a plain error line that follows it, and a log with none of these gives nothing.
TEST(DownloadEvents, error_text_prefers_error_events_then_envelopes_then_stderr) {
  struct Case {
    std::string log;
    std::optional<std::string> want;
  };
  // The long cases fix the bound at 4096 bytes. In the endless line, "Error: " takes 7 and the x's
  // 4088, which makes 4095; the next character has two bytes and would straddle the bound, so it
  // is left out whole and 4088 x's remain. The 5000 m's are cut to 4096.
  const Case cases[] = {
      {R"({"error":{"code":"x","message":"  envelope  "}})", "envelope"},
      {R"({"type":"error","message":"event"})"
       "\n"
       R"({"error":{"message":"envelope"}})",
       "event"},
      {"noise\nError: disk full", "disk full"},
      {R"({"type":"result"})", std::nullopt},
      // Members nested past the reader's bound read as null: the envelope and the event beside
      // them still count (and nothing crashes).
      {R"({"error":{"message":"deep","code":)" + std::string(60000, '[') + std::string(60000, ']') +
           "}}\nError: plain",
       "deep"},
      {R"({"type":"error","message":"deep event","x":)" + std::string(2000, '[') +
           std::string(2000, ']') + "}\nError: plain",
       "deep event"},
      // A log of one endless line gives a bounded text: the line's head, cut between characters.
      {"Error: " + std::string(4088, 'x') + "\xc3\xa9" + std::string(1 << 20, 'y'),
       std::string(4088, 'x')},
      {R"({"type":"error","message":")" + std::string(5000, 'm') + R"("})", std::string(4096, 'm')},
  };
  for (const auto& c : cases) EXPECT_EQ(download_events::error_from_text(c.log), c.want) << c.log;
  // A message of spaces only counts as none, so a caller doesn't show an empty error.
  EXPECT_EQ(download_events::envelope_message(R"(  {"error":{"message":"   "}})"), std::nullopt);
  EXPECT_EQ(download_events::Follow("/nonexistent/log").read(), DownloadView{});
}

// Builds a terms reply with flaws mixed in on purpose: a padded title, an item with a blank head,
// a blank body and a plain http link. With a null license the member is left out altogether, which
// is not the same as sending null.
nlohmann::json terms(nlohmann::json license = nullptr, bool accepted = false) {
  nlohmann::json j = {{"notice",
                       {{"version", "1"},
                        {"title", " T "},
                        {"items", {{{"head", " "}}, {{"head", "H"}, {"body", "  "}}}},
                        {"links",
                         {{{"label", "a"}, {"url", "http://x.org"}},
                          {{"label", "terms"}, {"url", "https://ex.org/t"}}}},
                        {"footer", "see terms here"}}},
                      {"noticeAccepted", accepted}};
  if (!license.is_null()) j["license"] = license;
  return j;
}

TEST(Notice, parse_terms_keeps_valid_parts_and_refuses_broken_licences) {
  const auto n = notice::parse_terms(terms());
  ASSERT_TRUE(n);
  EXPECT_EQ(n->title, "T");
  // The item with the blank head is gone, while the one with a blank body stays with an empty
  // body. Of the links only the https one is kept.
  EXPECT_EQ(n->items, (std::vector<P>{{"H", ""}}));
  EXPECT_EQ(n->links, (std::vector<P>{{"terms", "https://ex.org/t"}}));
  EXPECT_FALSE(notice::parse_terms(terms(nullptr, true))) << "nothing left to ask";
  const nlohmann::json lic = {
      {"id", "l"}, {"version", "2"}, {"name", "N"}, {"text", "T"}, {"url", "https://ex.org/l"}};
  // The notice has been accepted, but a licence is still open, so there are terms to show; without
  // one, the same flag gave no result above.
  EXPECT_TRUE(notice::parse_terms(terms(lic, true))->notice_accepted);
  // A licence with blank text refuses the terms as a whole. Dropping just the licence would ask
  // the user for less than the engine demands.
  auto blank = lic;
  blank["text"] = " ";
  EXPECT_FALSE(notice::parse_terms(terms(blank)));
}

// Stricter than URL syntax: a port, a user part, a host without a dot, a leading hyphen or a
// trailing dot is refused. A query straight after the host is fine.
TEST(Notice, https_with_host_table) {
  const std::pair<const char*, bool> cases[] = {
      {"https://ex.org/x", true},    {"https://a-b.ex.org?q", true}, {"http://ex.org", false},
      {"https://ex.org:443", false}, {"https://localhost", false},   {"https://-ex.org", false},
      {"https://ex.org.", false},    {"https://u@ex.org", false},    {"https://", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(notice::is_https_with_host(url), want) << url;
}

TEST(Notice, consent_arguments_grow_in_agreement_order) {
  // The agreements are kept in state shared by the whole process, so the case clears them here and
  // again at its end, or they would leak into other cases.
  notice::reset_for_tests();
  EXPECT_TRUE(notice::cli_args().empty());
  const auto plain = *notice::parse_terms(terms());
  EXPECT_FALSE(notice::covered(plain));
  notice::agree(plain);
  EXPECT_EQ(notice::cli_args(), std::vector<std::string>{"--accept-notice"});
  EXPECT_TRUE(notice::covered(plain));
  // Terms that differ only in the licence id. The result is dereferenced unchecked, so the values
  // must stay ones that parse_terms accepts.
  auto with = [](const char* id) {
    return *notice::parse_terms(terms(nlohmann::json{
        {"id", id}, {"version", "1"}, {"name", "N"}, {"text", "T"}, {"url", "https://e.org"}}));
  };
  // Agreeing to the bare notice does not cover terms that carry a licence.
  EXPECT_FALSE(notice::covered(with("b")));
  notice::agree(with("b"));
  notice::agree(with("a"));
  notice::agree(with("b"));
  // Entries are id@version in the order of first agreement: b, a and b again give "b@1,a@1", with
  // the repeat neither added nor moved. Once there are licences, the plain flag gives way to the
  // form with a list.
  EXPECT_EQ(notice::cli_args(), std::vector<std::string>{"--accept-notice=b@1,a@1"});
  notice::reset_for_tests();
}

TEST(Notice, log_reader_skips_a_broken_last_request) {
  const std::string good = nlohmann::json{
      {"error", [] {
         // The code goes beside the notice inside the error object; that is what marks the line as
         // a request for consent.
         auto t = terms();
         t["code"] = "notice_required";
         return t;
       }()}}.dump();
  // It carries the right code but an empty notice. Being last, it would win if the reader simply
  // took the newest request; it has to fall back to the earlier one.
  const std::string broken = R"({"type":"error","code":"notice_required","notice":{}})";
  const auto n = notice::from_log_text(good + "\n" + broken + "\n");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->title, "T");
}

TEST(Notice, a_bad_byte_in_the_refusal_line_does_not_hide_it) {
  const std::string good = nlohmann::json{
      {"error", [] {
         auto t = terms();
         t["code"] = "notice_required";
         return t;
       }()}}.dump();
  // A stray byte that is not UTF-8, inside the refusal line and on a line of its own.
  std::string line = good;
  // Inserted after dump(), which by default throws on text that is not UTF-8. The offset of 3 puts
  // the byte behind "see" in the footer, inside a JSON string, so the object's structure stays
  // whole.
  line.insert(line.find("see terms") + 3, "\xff");
  const auto n = notice::from_log_text(std::string("\xfe\xfe\n") + line + "\n");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->title, "T");
}

TEST(Notice, footer_links_split_the_text_in_link_order) {
  const std::vector<P> links{
      {"A", "https://a.org"}, {"B", "https://b.org"}, {"Z", "https://z.org"}};
  // A FooterLink holds the index of its link. A and B are found in the text and split it; "Z" is
  // not, because the match minds letter case and the text has "z", so that link is added at the
  // end and not lost.
  const auto segs = notice::footer_segments("x A y B z", links);
  using notice::FooterLink;
  using notice::FooterText;
  const std::vector<notice::FooterSeg> want{FooterText{"x "}, FooterLink{0},    FooterText{" y "},
                                            FooterLink{1},    FooterText{" z"}, FooterLink{2}};
  EXPECT_EQ(segs, want);
}

}  // namespace

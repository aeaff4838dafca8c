/*
 * Checks the JSON that a vision chat sends to the engine. Turns become messages in their order,
 * and media are attached by turn index, as image or video parts according to the data URL's
 * prefix. The whole body adds the model, the stream flag and the pixel limit.
 */
#include "serve/vision_calls.h"

#include <gtest/gtest.h>

using namespace serve::vision;

TEST(VisionMessages, media_parts_come_before_the_text_of_their_user_turn) {
  const std::string warn = "\xE2\x9A\xA0 ";
  struct Case {
    const char* name;
    std::vector<Turn> turns;
    MediaMap media;
    std::string want;
  };
  // Media count only on a user turn with a non-empty list; otherwise the content stays a plain
  // string. With media the text part is sent even when empty. An answer is cut at its warning sign
  // together with the blank lines before it, and one that was only a note stays as an empty
  // message, so the turns keep their places.
  const Case cases[] = {
      {"two images and a question",
       {{true, "q"}},
       {{0, {"data:image/png;base64,A", "data:image/jpeg;base64,B"}}},
       R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,A"}},)"
       R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,B"}},{"type":"text","text":"q"}]}])"},
      {"a video and no text",
       {{true, ""}},
       {{0, {"data:video/mp4;base64,V"}}},
       R"([{"role":"user","content":[{"type":"video_url","video_url":{"url":"data:video/mp4;base64,V"}},)"
       R"({"type":"text","text":""}]}])"},
      {"empty list and media on an assistant turn are plain text",
       {{true, "q"}, {false, "a"}},
       {{0, {}}, {1, {"data:image/png;base64,A"}}},
       R"([{"role":"user","content":"q"},{"role":"assistant","content":"a"}])"},
      {"error notes of earlier answers stay out",
       {{true, "q"}, {false, "part\n\n" + warn + "failed"}, {false, warn + "down"}},
       {},
       R"([{"role":"user","content":"q"},{"role":"assistant","content":"part"},{"role":"assistant","content":""}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(vision_messages(c.turns, c.media).dump(), c.want) << c.name;
}

// The match needs the full lowercase prefix with its slash. Whatever does not match is sent as an
// image, even a text that is no data URL.
TEST(VisionMessages, media_kind_by_prefix) {
  EXPECT_EQ(media_part("data:video/").dump(),
            R"({"type":"video_url","video_url":{"url":"data:video/"}})");
  EXPECT_EQ(media_part("data:video").dump(),
            R"({"type":"image_url","image_url":{"url":"data:video"}})");
  EXPECT_EQ(media_part("x").dump(), R"({"type":"image_url","image_url":{"url":"x"}})");
  EXPECT_EQ(media_part("DATA:VIDEO/mp4,1").dump(),
            R"({"type":"image_url","image_url":{"url":"DATA:VIDEO/mp4,1"}})");
}

// The limit is sent for a plain text turn too, with no media in the map.
TEST(VisionBody, pixel_limit_is_always_there) {
  const std::vector<Turn> turns = {{true, "hi"}};
  EXPECT_EQ(
      vision_body("m", turns, {}).dump(),
      R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":true,"image_max_px":1280})");
}

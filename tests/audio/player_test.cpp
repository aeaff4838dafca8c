// The player and the shim's player half on SDL's dummy and disk drivers: state rules, position
// and length, rewinding, pause, device loss, and what reaches the device.
#include "audio/player.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio/mavel.h"
#include "fixtures.h"
#include "mavel_state.h"

namespace {

using namespace audio_test;
using namespace kelvarn_audio;
using namespace std::chrono_literals;

// Returns true as soon as `pred` holds and false once the limit has passed. The condition is
// tested before the clock, so it gets one more look after the last sleep. It may run many times
// and must bear repeating.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Waits until the device has served two periods begun after this call: any period under way at
// the call has ended, and one whole period saw the player as it is now.
bool wait_two_periods() {
  // With a count of 7 here, period 8 may have begun before the call, but period 9 cannot have, so
  // 9 is the first count that proves a full period. The counter belongs to no single player, so
  // callers keep just one open.
  const uint64_t from = mavel_periods_served.load();
  return wait_until([&] { return mavel_periods_served.load() >= from + 2; });
}

// Closes the handle even when an ASSERT returns early. Tests declare the pointer after their
// TempDir, so the player is gone before its folder is removed.
struct PlayerCloser {
  void operator()(mavel_player* p) const { mavel_player_close(p); }
};
using PlayerPtr = std::unique_ptr<mavel_player, PlayerCloser>;

TEST(Player, opens_paused_at_zero_with_the_length_known_except_for_mp3) {
  TempDir dir;
  // 33075 frames at 44100 Hz are exactly 750 ms, so the expected length needs no rounding.
  write_wav(dir / "a.wav", sine(44100, 2, 0.75), 44100, 2);
  ffmpeg(dir / "a.wav", dir / "a.flac", {});
  ffmpeg(dir / "a.wav", dir / "a.mp3", {"-c:a", "libmp3lame"});
  // FLAC written to a pipe cannot go back to note its length in its header.
  ASSERT_EQ(run_to_file({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", dir / "a.wav", "-f",
                         "flac", "pipe:1"},
                        dir / "streamed.flac"),
            0);
  struct Case {
    const char* file;
    std::optional<std::chrono::milliseconds> duration;
  };
  // An empty duration means that the length is unknown, which callers must tell apart from a
  // length of zero. The streamed FLAC shows that this depends on the file and not just on its
  // format.
  for (const Case& c : {Case{"a.wav", 750ms}, Case{"a.flac", 750ms}, Case{"a.mp3", std::nullopt},
                        Case{"streamed.flac", std::nullopt}}) {
    auto p = player::Player::open(dir / c.file);
    ASSERT_TRUE(p) << c.file << ": " << p.error().text;
    EXPECT_FALSE(p->is_playing()) << c.file;
    EXPECT_FALSE(p->is_finished()) << c.file;
    EXPECT_EQ(p->position(), 0ms) << c.file;
    EXPECT_EQ(p->duration(), c.duration) << c.file;
  }
}

TEST(Player, length_and_position_round_down_to_whole_milliseconds) {
  TempDir dir;
  // 2999 frames at 3000 Hz is 999.67 ms.
  write_wav(dir / "odd.wav", std::vector<int16_t>(2999, 1000), 3000);
  // The C handle is used here because the test sets the frame cursor directly. The player has not
  // been started, so playback does not move the cursor between the store and the check.
  PlayerPtr p(mavel_player_open((dir / "odd.wav").c_str()));
  ASSERT_TRUE(p);
  // 2999 * 1000 / 3000 is 999.67; rounding up would show a full second that the file does not
  // have.
  EXPECT_EQ(mavel_player_len_ms(p.get()), 999u);
  p->cursor.store(2);  // 0.67 ms
  EXPECT_EQ(mavel_player_pos_ms(p.get()), 0u);
  p->cursor.store(2999);
  EXPECT_EQ(mavel_player_pos_ms(p.get()), 999u);
}

TEST(Player, plays_to_the_end_then_play_starts_again_from_zero) {
  TempDir dir;
  write_wav(dir / "short.wav", sine(16000, 1, 0.3), 16000);
  auto p = player::Player::open(dir / "short.wav");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->play());
  EXPECT_TRUE(p->is_playing());
  ASSERT_TRUE(wait_until([&] { return p->is_finished(); }));
  // Reaching the end stops playing by itself; nobody called pause.
  EXPECT_FALSE(p->is_playing());
  EXPECT_EQ(p->position(), 300ms);
  // The device goes on asking for frames after the end, and those periods must not push the
  // position past 300 ms.
  ASSERT_TRUE(wait_two_periods());
  EXPECT_EQ(p->position(), 300ms) << "the position stays at the end";

  ASSERT_TRUE(p->play());
  EXPECT_FALSE(p->is_finished());
  // The clip lasts only 300 ms, so these checks have to follow play directly; a wait in between
  // could let it finish again.
  EXPECT_LT(p->position(), 300ms);
  EXPECT_TRUE(p->is_playing());
  ASSERT_TRUE(wait_until([&] { return p->is_finished(); }));
  EXPECT_EQ(p->position(), 300ms);
}

TEST(Player, pause_holds_the_position_and_play_continues_from_it) {
  TempDir dir;
  // Three seconds leave enough audio that neither the waits nor the resumed playback should run
  // into the end.
  write_wav(dir / "long.wav", sine(16000, 1, 3.0), 16000);
  auto p = player::Player::open(dir / "long.wav");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->play());
  ASSERT_TRUE(wait_until([&] { return p->position() >= 200ms; }));
  p->pause();
  EXPECT_FALSE(p->is_playing());
  ASSERT_TRUE(wait_two_periods());  // a period that was under way has finished
  // Read only after the wait, since a period already being filled when pause was called may still
  // move the position once.
  const auto held = p->position();
  ASSERT_TRUE(wait_two_periods());
  EXPECT_EQ(p->position(), held);
  EXPECT_LT(held, 3000ms);
  ASSERT_TRUE(p->play());
  // Playback must move on from `held`, and the upper bound below catches a jump ahead. The bound
  // is a wide 1000 ms because the polling thread may wake late.
  ASSERT_TRUE(wait_until([&] { return p->position() > held; }));
  EXPECT_GT(p->position(), held);
  EXPECT_LT(p->position(), held + 1000ms) << "resumed from the paused position, not elsewhere";
}

// A null handle reads as paused and finished, so a caller that lost its player sees one at rest.
// Play reports failure, while pause, close and notify do nothing.
TEST(Player, null_state_reports_paused_finished_and_zero) {
  EXPECT_EQ(mavel_player_paused(nullptr), 1);
  EXPECT_EQ(mavel_player_finished(nullptr), 1);
  EXPECT_EQ(mavel_player_pos_ms(nullptr), 0u);
  EXPECT_EQ(mavel_player_len_ms(nullptr), 0u);
  EXPECT_EQ(mavel_player_play(nullptr), 0);
  mavel_player_pause(nullptr);
  mavel_player_close(nullptr);
  mavel_player_notify(nullptr);
  // A notification can also arrive without a device, which leaves no player to look up.
  const mavel_device_notification orphan{nullptr, MAVEL_DEVICE_NOTIFICATION_STOPPED};
  mavel_player_notify(&orphan);
  EXPECT_EQ(mavel_player_open(nullptr), nullptr);
}

TEST(Player, device_stop_pauses_and_the_next_play_reopens_the_device) {
  TempDir dir;
  write_wav(dir / "long.wav", sine(16000, 1, 3.0), 16000);
  PlayerPtr p(mavel_player_open((dir / "long.wav").c_str()));
  ASSERT_TRUE(p);
  ASSERT_EQ(mavel_player_play(p.get()), 1);
  ASSERT_TRUE(wait_until([&] { return mavel_player_pos_ms(p.get()) >= 100; }));

  const mavel_device_notification other{&p->device, MAVEL_DEVICE_NOTIFICATION_STARTED};
  mavel_player_notify(&other);
  EXPECT_EQ(mavel_player_paused(p.get()), 0) << "only a stop notification counts";

  const mavel_device_notification stopped{&p->device, MAVEL_DEVICE_NOTIFICATION_STOPPED};
  // The test calls the handler itself, as the backend would, so the stop comes at a known point.
  mavel_player_notify(&stopped);
  EXPECT_EQ(mavel_player_paused(p.get()), 1);
  // The flag is kept apart from the paused state: it tells the next play that unpausing is not
  // enough and the device must be opened again.
  EXPECT_EQ(p->device_stopped.load(), 1);

  const uint64_t at = mavel_player_pos_ms(p.get());
  ASSERT_EQ(mavel_player_play(p.get()), 1);
  EXPECT_EQ(p->device_stopped.load(), 0);
  EXPECT_EQ(mavel_player_paused(p.get()), 0);
  // An advancing position proves that the reopened device really pulls frames; the cleared flags
  // alone would not show that.
  ASSERT_TRUE(wait_until([&] { return mavel_player_pos_ms(p.get()) > at + 100; }));
}

TEST(Player, output_that_goes_away_by_itself_is_noticed_and_play_opens_it_again) {
  TempDir dir;
  ScopedEnv env;
  // The disk driver writes into a pipe that the test drains; closing the reading end makes the
  // writes fail, which the driver treats as a lost device, without any notification.
  const fs::path fifo = dir / "out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reading end must be open before the driver opens the pipe to write. O_NONBLOCK lets this
  // open return although there is no writer yet.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::atomic<bool> stop{false};
  // The pipe has to be emptied all the time, or it fills up and the driver's writes block. A read
  // gives 0 without a writer and -1 when nothing is waiting; both just mean trying again shortly.
  std::thread drain([&] {
    std::vector<char> buf(65536);
    while (!stop.load()) {
      if (::read(reader, buf.data(), buf.size()) <= 0) std::this_thread::sleep_for(1ms);
    }
    ::close(reader);
  });
  struct sigaction ignore {
  }, old_pipe{};
  // Writing to a pipe without a reader raises SIGPIPE, which by default would end the whole test
  // process. Ignored, it turns into a failed write that the driver can notice.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  env.set("SDL_AUDIODRIVER", "disk");
  env.set("SDL_DISKAUDIOFILE", fifo);
  write_wav(dir / "long.wav", sine(16000, 1, 3.0), 16000);
  PlayerPtr p(mavel_player_open((dir / "long.wav").c_str()));
  // From here to the join the test uses EXPECT and plain conditions. An ASSERT would return with
  // the thread still joinable, which ends the process, and would leave SIGPIPE ignored.
  EXPECT_TRUE(p);
  if (p) {
    EXPECT_EQ(mavel_player_play(p.get()), 1);
    EXPECT_TRUE(wait_until([&] { return mavel_player_pos_ms(p.get()) >= 100; }));
    EXPECT_EQ(p->device_stopped.load(), 0);
  }
  stop.store(true);
  // The thread closes the reading end as it finishes, so after the join the next write is bound to
  // fail.
  drain.join();
  if (p) {
    EXPECT_TRUE(wait_until([&] { return p->device_stopped.load() == 1; }));
    EXPECT_EQ(mavel_player_paused(p.get()), 1);
    // Losing the output is not the end of the file: the player must stay resumable and not look
    // played out.
    EXPECT_EQ(mavel_player_finished(p.get()), 0);

    // An ordinary file needs no reader, so the reopened output can keep going.
    env.set("SDL_DISKAUDIOFILE", dir / "out.raw");
    const uint64_t at = mavel_player_pos_ms(p.get());
    EXPECT_EQ(mavel_player_play(p.get()), 1);
    EXPECT_EQ(p->device_stopped.load(), 0);
    EXPECT_TRUE(wait_until([&] { return mavel_player_pos_ms(p.get()) > at + 100; }));
    // Closes the player while SIGPIPE is still ignored, before the old handler is put back.
    p.reset();
  }
  sigaction(SIGPIPE, &old_pipe, nullptr);
}

TEST(Player, device_that_cannot_be_reopened_makes_play_fail_and_stay_paused) {
  TempDir dir;
  ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "disk");
  env.set("SDL_DISKAUDIODELAY", "0");
  env.set("SDL_DISKAUDIOFILE", dir / "out.raw");
  write_wav(dir / "long.wav", sine(16000, 1, 3.0), 16000);
  PlayerPtr p(mavel_player_open((dir / "long.wav").c_str()));
  ASSERT_TRUE(p);
  const mavel_device_notification stopped{&p->device, MAVEL_DEVICE_NOTIFICATION_STOPPED};
  // The stop reaches a player that was never started, so the first play already has to open the
  // device anew.
  mavel_player_notify(&stopped);
  // The driver does not create missing folders, so opening this output fails.
  env.set("SDL_DISKAUDIOFILE", dir / "no-such-folder" / "out.raw");
  EXPECT_EQ(mavel_player_play(p.get()), 0);
  EXPECT_EQ(mavel_player_paused(p.get()), 1);
  // The second attempt checks that a failure leaves the need to reopen in place; otherwise this
  // play would report success with no device behind it.
  EXPECT_EQ(mavel_player_play(p.get()), 0);
  env.set("SDL_DISKAUDIOFILE", dir / "again.raw");
  EXPECT_EQ(mavel_player_play(p.get()), 1) << "works again once the output can be opened";
}

TEST(Player, open_failures_have_their_messages) {
  TempDir dir;
  write_file(dir / "empty.wav", {});
  write_file(dir / "junk.wav", std::vector<uint8_t>(1000, 0x41));
  write_wav(dir / "ok.wav", sine(16000, 1, 0.2), 16000);
  // In UTF-8 the byte c3 must be followed by one from 80 to bf, and the bracket is 28. The file
  // itself is a valid WAV, so the name alone is at fault.
  const fs::path not_utf8 = dir.path() / std::string("\xc3(.wav");
  write_wav(not_utf8, sine(16000, 1, 0.2), 16000);
  const std::string cannot = "放不了这段音频：文件读不出来，或这台电脑没有可用的声音输出。";
  struct Case {
    fs::path file;
    std::string message;
  };
  for (const Case& c :
       {Case{dir / "empty.wav", "音频为空"},
        Case{dir / "gone.wav", "无法读取音频文件: No such file or directory"},
        Case{not_utf8, "音频路径含非法字符（需 UTF-8）"}, Case{dir / "junk.wav", cannot}}) {
    const auto p = player::Player::open(c.file);
    ASSERT_FALSE(p) << c.file;
    EXPECT_EQ(p.error().text, c.message) << c.file;
  }
  // No output device at all.
  ScopedEnv env;
  // Set only after the loop, so the cases above ran with a usable driver. The file is valid here,
  // yet the text matches the junk file's, as one message covers both causes.
  env.set("SDL_AUDIODRIVER", "no-such-driver");
  const auto p = player::Player::open(dir / "ok.wav");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text, cannot);
}

TEST(Player, leaves_the_process_signal_handlers_alone) {
  // Compared with what the process had before, which need not be the default: a program started
  // in the background of a shell ignores SIGINT.
  const std::array signals{SIGINT, SIGTERM};
  // SDL can install its own SIGINT and SIGTERM handlers when it starts, which would take Ctrl-C
  // away from the program. With a null new action, sigaction only reads the current one.
  std::array<struct sigaction, signals.size()> before{};
  for (size_t i = 0; i < signals.size(); ++i)
    ASSERT_EQ(sigaction(signals[i], nullptr, &before[i]), 0);
  TempDir dir;
  write_wav(dir / "a.wav", sine(16000, 1, 0.2), 16000);
  auto p = player::Player::open(dir / "a.wav");
  ASSERT_TRUE(p);
  // Checked while the player is still open, since handlers put back on closing would otherwise go
  // unnoticed.
  for (size_t i = 0; i < signals.size(); ++i) {
    struct sigaction current {};
    ASSERT_EQ(sigaction(signals[i], nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, before[i].sa_handler) << signals[i];
  }
}

TEST(Player, device_receives_the_file_as_float_frames_and_nothing_after_drop) {
  TempDir dir;
  ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "disk");
  env.set("SDL_DISKAUDIOFILE", dir / "out.raw");
  auto samples = sine(8000, 2, 0.4);
  // A sine starts at zero in both channels and could not be told from the silence before it. With
  // the shift the first frame is 100 in each channel, and the peak of 12100 still fits 16 bits.
  for (auto& v : samples) v = static_cast<int16_t>(v + 100);  // no silent first frame
  write_wav(dir / "a.wav", samples, 8000, 2);
  {
    auto p = player::Player::open(dir / "a.wav");
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->play());
    // Leaving this scope destroys the player, so the output is complete and closed before it is
    // read back.
    ASSERT_TRUE(wait_until([&] { return p->is_finished(); }));
  }
  const auto bytes = read_file(dir / "out.raw");
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  size_t first = 0;
  while (first < out.size() && out[first] == 0.0f) ++first;
  // Zeros before the audio are silence written while the player was still paused. Rounding down to
  // an even index keeps left and right in their places should the search stop on a right sample.
  first -= first % 2;  // frame aligned
  ASSERT_GE(out.size() - first, samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Full scale is 32768, so 16384 would become 0.5. Comparing sample by sample also shows that
    // the device runs at the file's own rate and channel count, with no conversion between.
    ASSERT_NEAR(out[first + i], samples[i] / 32768.0f, 1e-6) << "sample " << i;
  }
  for (size_t i = first + samples.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
}

TEST(Player, dropping_a_playing_player_stops_the_output_at_once) {
  TempDir dir;
  ScopedEnv env;
  env.set("SDL_AUDIODRIVER", "disk");
  env.set("SDL_DISKAUDIOFILE", dir / "out.raw");
  write_wav(dir / "long.wav", sine(16000, 1, 5.0), 16000);
  {
    auto p = player::Player::open(dir / "long.wav");
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->play());
    ASSERT_TRUE(wait_until([&] { return p->position() >= 200ms; }));
    EXPECT_TRUE(p->is_playing());
  }
  // Measured right after the player is destroyed; any later growth would mean that its device is
  // still writing.
  const auto size_after = fs::file_size(dir / "out.raw");
  // The whole clip would be 5 s of 16000 mono floats, 320000 bytes, so a smaller file shows that
  // dropping the player did not play out the rest.
  EXPECT_LT(size_after, 5u * 16000u * 4u);
  // Another player's device serves several periods of its own meanwhile: a device the dropped
  // player left running would have written some too.
  env.set("SDL_DISKAUDIOFILE", dir / "clock.raw");
  auto other = player::Player::open(dir / "long.wav");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->play());
  // The second player serves as the clock: its progress proves that time for several periods has
  // passed, which a fixed sleep could not guarantee on a busy machine.
  ASSERT_TRUE(wait_until([&] { return other->position() >= 100ms; }));
  EXPECT_EQ(fs::file_size(dir / "out.raw"), size_after);
}

}  // namespace

// The update error sentences and the mappings from file-system and curl failures.
#include <gtest/gtest.h>

#include <chrono>

#include "helpers.h"
#include "updater/download.h"
#include "updater/error.h"
#include "updater/fetch.h"

namespace {

using dessaro_core::tool::ToolError;
using dessaro_update::error::UpdateError;
using Kind = UpdateError::Kind;

// Pins down how failures become update errors and what the user reads. The first test fixes the
// index and sentence of each kind, the next two feed file-system error codes and curl failures
// through from_io and from_curl and compare kind and payload. The last one joins both ends: the
// index picks the headline and the sentence becomes the detail. The tests are table driven where
// there are many cases and share no state.
TEST(UpdateErrors, every_kind_has_its_index_and_sentence) {
  // The rows run from 0 to 18 without a gap, so a kind inserted in the middle shifts the indices
  // after it and fails here. Kinds without a payload end their sentence without the "：".
  const struct {
    UpdateError e;
    int index;
    std::string sentence;
  } cases[] = {
      {UpdateError(Kind::NotBundled), 0, "开发版不自动升级"},
      {UpdateError(Kind::FromDmg), 1, "请先把应用拖进「应用程序」文件夹，再从那里打开"},
      {UpdateError(Kind::NoPermission, "/opt/app"), 2,
       "没有权限更新 /opt/app，请用安装它的账号更新"},
      {UpdateError(Kind::Unsigned, "m"), 3,
       "这份应用没有有效签名，不能自动更新，请到官网重新下载：m"},
      {UpdateError(Kind::InProgress), 4, "更新已在进行（另一个窗口）"},
      {UpdateError(Kind::Aborted), 5, "更新已中止"},
      {UpdateError(Kind::NoDataDir, "找不到家目录"), 6, "找不到数据目录：找不到家目录"},
      {UpdateError(Kind::Network, "m"), 7, "连不上更新服务器：m"},
      {UpdateError(Kind::ServerError, "m"), 8, "更新服务器回了错误：m"},
      {UpdateError(Kind::BadManifest, "m"), 9, "更新信息读不懂：m"},
      {UpdateError(Kind::InsecureUrl, "u"), 10, "更新地址不安全，已拒绝：u"},
      {UpdateError(Kind::Checksum), 11, "下载的安装包校验不通过，已丢弃"},
      {UpdateError(Kind::BadPackage, "m"), 12, "安装包不对，已放弃：m"},
      {UpdateError::mount("/p", "m"), 13, "安装包挂载失败（安装包在 /p）：m"},
      {UpdateError(Kind::InstallFailed, "m"), 14, "更新没装上，原来的版本照常可用：m"},
      {UpdateError(Kind::DiskFull, "m"), 15, "磁盘空间不够，更新没装上：m"},
      {UpdateError(Kind::WriteDenied, "m"), 16, "没有写入权限，更新没装上：m"},
      {UpdateError(Kind::ReadOnly, "m"), 17, "磁盘只读，更新没装上：m"},
      {UpdateError(Kind::NotAppImage), 18, "这份应用不自己换新版，要到官网下载安装包"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.index(), c.index);
    EXPECT_EQ(c.e.display(), c.sentence);
  }
}

TEST(UpdateErrors, file_system_errors_map_by_category_with_their_context) {
  // Expected texts are built from the library's own messages, so the test does not depend on how
  // the platform words them.
  const auto text = [](std::errc e) { return std::make_error_code(e).message(); };
  const struct {
    std::errc err;
    std::string context;
    Kind kind;
    std::string payload;
  } cases[] = {
      {std::errc::permission_denied, "置可执行位", Kind::WriteDenied,
       "置可执行位：" + text(std::errc::permission_denied)},
      {std::errc::operation_not_permitted, "", Kind::WriteDenied,
       text(std::errc::operation_not_permitted)},
      {std::errc::read_only_file_system, "", Kind::ReadOnly,
       text(std::errc::read_only_file_system)},
      {std::errc::no_space_on_device, "c", Kind::DiskFull,
       "c：" + text(std::errc::no_space_on_device)},
      {std::errc::no_such_file_or_directory, "", Kind::InstallFailed,
       text(std::errc::no_such_file_or_directory)},
  };
  for (const auto& c : cases) {
    // A context is put before the message with "：", as in "c：" plus the text for a full disk. An
    // empty context must leave no separator behind.
    const auto e = dessaro_update::download::from_io(std::make_error_code(c.err), c.context);
    EXPECT_EQ(e.kind(), c.kind) << c.payload;
    EXPECT_EQ(e.payload(), c.payload);
  }
  // std::errc has no member for an exceeded quota, so the code is built from the raw errno value.
  // It also brings in the system category, where the rows above use the generic one; both have to
  // be understood.
  const auto quota =
      dessaro_update::download::from_io(std::error_code(EDQUOT, std::system_category()), "");
  EXPECT_EQ(quota.kind(), Kind::DiskFull);
}

TEST(UpdateErrors, curl_failures_map_on_the_innermost_error_with_the_whole_text) {
  using namespace std::chrono_literals;
  const ToolError timed = ToolError::TimedOut{20s};
  // With its fail option curl exits with 22 when the server answers with an HTTP error. The server
  // was reached, so this is ServerError, while exit code 7, a failed connection, is Network.
  const ToolError http = ToolError::Exited{22, "curl: (22) The requested URL returned error: 404"};
  // A leftover process wraps another error, and the wrapped one decides the kind: a cancelled run
  // stays Aborted with an empty payload, while a timeout stays Network and keeps the full text,
  // leftover included.
  const struct {
    ToolError e;
    Kind kind;
    std::string payload;
  } cases[] = {
      {timed, Kind::Network, "curl 20 秒内没有返回，已停止"},
      {http, Kind::ServerError, "退出码 22：curl: (22) The requested URL returned error: 404"},
      {ToolError::Exited{7, "curl: (7) refused"}, Kind::Network, "退出码 7：curl: (7) refused"},
      {ToolError::Exited{std::nullopt, ""}, Kind::Network, "被系统终止："},
      {ToolError::Cancelled{}, Kind::Aborted, ""},
      {ToolError::AppQuitting{}, Kind::Aborted, ""},
      {ToolError::with_leftover(ToolError::Cancelled{}, "EPERM"), Kind::Aborted, ""},
      {ToolError::with_leftover(timed, "EPERM"), Kind::Network,
       "curl 20 秒内没有返回，已停止；另外，没能结束它留下的进程：EPERM"},
      {ToolError::StoppedBeforeStart{}, Kind::InstallFailed, "还没启动就停下了"},
      {ToolError::CannotStart{"/usr/bin/curl", "gone"}, Kind::InstallFailed,
       "无法启动 /usr/bin/curl：gone"},
      {ToolError::OutputTooLarge{}, Kind::InstallFailed, "返回内容超过 16 MB，已放弃"},
      {ToolError::Io{"x"}, Kind::InstallFailed, "与命令行通信出错：x"},
  };
  for (const auto& c : cases) {
    const auto e = dessaro_update::fetch::from_curl(c.e);
    EXPECT_EQ(e.kind(), c.kind) << c.e.display();
    EXPECT_EQ(e.payload(), c.payload);
  }
}

TEST(UpdateErrors, said_gives_the_host_headline_then_the_sentence) {
  const updater_test::TestWords words;
  // Checksum has index 11, which TestWords turns into "headline 11".
  const auto [headline, detail] = words.said(UpdateError(Kind::Checksum));
  EXPECT_EQ(headline, "headline 11");
  EXPECT_EQ(detail, "下载的安装包校验不通过，已丢弃");
}

}  // namespace

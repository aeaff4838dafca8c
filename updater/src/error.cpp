/*
 * Turns each error kind into the one sentence the user reads, filling in the payload where the
 * kind has a detail to show. Wording::detail returns this text unless a host overrides it.
 */
#include "updater/error.h"

#include <fmt/format.h>

namespace dessaro_update::error {

std::string UpdateError::display() const {
  using K = Kind;
  // There is no default label, so a compiler that checks switches over enums can point out a new
  // Kind without a sentence; the empty string after the switch serves values outside the enum.
  switch (kind_) {
    case K::NotBundled:
      return "开发版不自动升级";
    case K::FromDmg:
      return "请先把应用拖进「应用程序」文件夹，再从那里打开";
    case K::NoPermission:
      return fmt::format("没有权限更新 {}，请用安装它的账号更新", payload_);
    case K::Unsigned:
      return fmt::format("这份应用没有有效签名，不能自动更新，请到官网重新下载：{}", payload_);
    case K::InProgress:
      return "更新已在进行（另一个窗口）";
    case K::Aborted:
      return "更新已中止";
    case K::NoDataDir:
      return fmt::format("找不到数据目录：{}", payload_);
    case K::Network:
      return fmt::format("连不上更新服务器：{}", payload_);
    case K::ServerError:
      return fmt::format("更新服务器回了错误：{}", payload_);
    case K::BadManifest:
      return fmt::format("更新信息读不懂：{}", payload_);
    case K::InsecureUrl:
      return fmt::format("更新地址不安全，已拒绝：{}", payload_);
    case K::Checksum:
      return "下载的安装包校验不通过，已丢弃";
    case K::BadPackage:
      return fmt::format("安装包不对，已放弃：{}", payload_);
    case K::Mount:
      // The only sentence with two details: `payload_` is where the package lies, `second_` why
      // mounting failed.
      return fmt::format("安装包挂载失败（安装包在 {}）：{}", payload_, second_);
    case K::InstallFailed:
      return fmt::format("更新没装上，原来的版本照常可用：{}", payload_);
    case K::DiskFull:
      return fmt::format("磁盘空间不够，更新没装上：{}", payload_);
    case K::WriteDenied:
      return fmt::format("没有写入权限，更新没装上：{}", payload_);
    case K::ReadOnly:
      return fmt::format("磁盘只读，更新没装上：{}", payload_);
    case K::NotAppImage:
      return "这份应用不自己换新版，要到官网下载安装包";
  }
  return {};
}

}  // namespace dessaro_update::error

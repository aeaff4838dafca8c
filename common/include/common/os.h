// Operating-system helpers for the features: revealing a folder with xdg-open (argument vector,
// never a shell; refusing control characters and URLs; a file shows the folder that holds it) and
// the machine facts shown on the engine page. `hardware` reads slow system sources: call it off the
// UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestral_desktop::os {

// Opens the folder `path` names, or the folder holding the file it names, with xdg-open, fire and
// forget; refused texts and missing paths do nothing.
// Whether the opener was started.
bool reveal_path(std::string_view path);

struct Hardware {
  std::string host_name;
  std::string summary;  // "<cpu brand> · 16G · 2.0T"
};

std::optional<Hardware> hardware();

// Tests give the machine facts `hardware` answers (a long host or processor name); an empty
// function gives the machine's own back. Safe to call while readers run on other threads.
void set_hardware_for_tests(std::function<std::optional<Hardware>()> reader);

// "16G" below 1000 GiB (whole GiB, halves away from zero), "{:.1}T" from 1000 GiB on.
std::string size_form(uint64_t bytes);

struct Disk {
  std::filesystem::path mount_point;
  uint64_t total_bytes = 0;
};

// The disk whose mount point is the longest path prefix of `home` (the later one of equals).
std::optional<Disk> disk_of(const std::filesystem::path& home, const std::vector<Disk>& disks);

}  // namespace vestral_desktop::os

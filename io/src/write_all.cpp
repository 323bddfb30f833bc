#include "mirvane/io/write_all.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "mirvane/io/file_write.h"

namespace mirvane::host {
namespace {

namespace fs = std::filesystem;

fs::path toPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string toText(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string uniqueSuffix() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [] {
    std::random_device rd;
    return (uint64_t{rd()} << 32) ^ rd();
  }();
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%llx", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(counter.fetch_add(1)));
  return text;
}

fs::path besideTarget(const fs::path& target, std::string_view tag) {
  std::string name = ".";
  name += toText(target.filename());
  name += '.';
  name += tag;
  name += '-';
  name += uniqueSuffix();
  return target.parent_path() / toPath(name);
}

}  // namespace

Status writeAllOrNothing(const std::vector<FileData>& files) {
  // 1. Every check made and every replacement complete in a temporary beside its target; a
  // failure here has changed nothing.
  std::vector<StagedWrite> staged;
  auto discardAll = [&] {
    for (StagedWrite& w : staged) discardWrite(w);
  };
  for (const FileData& f : files) {
    auto w = stageWrite(f.path, {f.data, static_cast<size_t>(f.size)});
    if (!w) {
      discardAll();
      return Status::failure("failed to write " + f.path + ": " + w.error);
    }
    staged.push_back(std::move(*w));
  }

  // 2. The renames first, each earlier file kept under a second name until all are in, so that a
  // failure can put them back; the files written in place last, since nothing undoes those.
  std::vector<size_t> order(staged.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_partition(order.begin(), order.end(),
                        [&](size_t i) { return !staged[i].temp.empty(); });
  struct Done {
    fs::path target;
    fs::path backup;  // the earlier file's second name; empty when there was none
    bool created = false;
  };
  std::vector<Done> done;
  std::error_code ec;
  for (size_t i : order) {
    StagedWrite& w = staged[i];
    Done d{toPath(w.target), {}, !w.existed};
    if (!w.temp.empty() && w.existed) {
      d.backup = besideTarget(d.target, "mirvane-old");
      fs::create_hard_link(d.target, d.backup, ec);
      if (ec) fs::copy_file(d.target, d.backup, ec);
      if (ec) d.backup.clear();
    }
    if (Status st = commitWrite(w); !st.ok()) {
      if (!d.backup.empty()) fs::remove(d.backup, ec);
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        if (it->created) fs::remove(it->target, ec);
        if (!it->backup.empty()) fs::rename(it->backup, it->target, ec);
      }
      discardAll();
      return Status::failure("failed to write " + files[i].path + ": " + st.error);
    }
    done.push_back(std::move(d));
  }
  for (const Done& d : done) {
    if (!d.backup.empty()) fs::remove(d.backup, ec);
  }
  return Status::success();
}

}  // namespace mirvane::host

// The layering of the tree, read off the #include lines: every library folder may include its own
// headers and those of the layers below it, nothing else. A dependency against these rules fails here
// before it is linked in anywhere.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tarsel {
namespace {

namespace fs = std::filesystem;

// What each layer names directly: folders (the whole layer below) or single headers. Whatever a named
// layer may include, the layer may include too.
const std::map<std::string, std::vector<std::string>>& Rules() {
  static const std::map<std::string, std::vector<std::string>> rules = {
      {"framepick", {}},
      {"hires", {}},
      {"usbcam", {}},
      {"platform/gst", {}},
      {"platform", {"platform/gst"}},
      {"skin", {"platform"}},
      {"imaging", {"skin", "framepick", "hires"}},
      {"album", {"imaging", "skin", "platform"}},
      // Plain rules: Qt Core and nothing of ours, but for the descriptor holder, a Qt-free header
      // that links nothing.
      {"capture/logic", {"platform/unique_fd.h"}},
      {"capture/devices", {"capture/logic", "platform"}},
      {"capture/engine", {"capture/devices", "capture/logic", "platform", "skin/profile.h", "skin/translate.h"}},
      {"capture/service", {"capture/engine", "capture/logic"}},
      {"capture/ui", {"capture/engine", "capture/devices", "skin", "usbcam"}},
      {"app", {"album", "capture/ui", "capture/service", "imaging", "skin", "platform"}},
  };
  return rules;
}

// The layer a path of the tree belongs to: the longest rule folder it lies in ("" for none).
std::string LayerOf(const std::string& path) {
  std::string best;
  for (const auto& [layer, deps] : Rules())
    if (path.compare(0, layer.size() + 1, layer + "/") == 0 && layer.size() > best.size()) best = layer;
  return best;
}

// Every folder and header `layer` may include: itself, what it names, and what those may include.
std::set<std::string> Allowed(const std::string& layer) {
  std::set<std::string> out{layer};
  std::vector<std::string> todo{layer};
  while (!todo.empty()) {
    const std::string l = todo.back();
    todo.pop_back();
    const auto it = Rules().find(l);
    if (it == Rules().end()) continue;
    for (const std::string& dep : it->second)
      if (out.insert(dep).second) todo.push_back(dep);
  }
  return out;
}

// Why `file` may not include `included` (both relative to the tree's root); nothing when it may.
// Includes that name no layer of ours (Qt, generated headers, a moc file) are not judged.
std::optional<std::string> Violation(const std::string& file, const std::string& included) {
  const std::string from = LayerOf(file);
  const std::string to = LayerOf(included);
  if (from.empty() || to.empty()) return std::nullopt;
  const std::set<std::string> allowed = Allowed(from);
  if (allowed.count(to) || allowed.count(included)) return std::nullopt;
  return file + " includes " + included + ": " + from + " may not depend on " + to;
}

TEST(IncludeRules, JudgeEachDependencyByTheLayering) {
  struct Case {
    const char* file;
    const char* included;
    bool allowed;
  };
  const Case cases[] = {
      // The album asks for the webcam through a hook; it never includes the capture code.
      {"album/dsc_view.cpp", "capture/devices/device_discovery.h", false},
      {"album/dsc_view.cpp", "capture/ui/live_view.h", false},
      {"album/dsc_view.cpp", "imaging/thumbnail_grid.h", true},
      {"album/dsc_view.cpp", "platform/drives.h", true},
      {"album/dsc_view.cpp", "app/main_frame.h", false},
      {"imaging/thumbnail_grid.cpp", "album/dsc_view.h", false},
      {"capture/logic/format_table.h", "capture/engine/capture_engine.h", false},
      {"capture/logic/capture_logic.cpp", "platform/drives.h", false},
      {"capture/logic/avi_repair.cpp", "platform/unique_fd.h", true},
      {"capture/logic/sound_clock.cpp", "capture/logic/sound_clock.h", true},
      {"capture/devices/device_discovery.cpp", "skin/profile.h", false},
      {"capture/devices/device_discovery.cpp", "platform/gst/bus_watch.h", true},
      {"capture/devices/device_formats.cpp", "capture/engine/capture_engine.h", false},
      {"capture/engine/capture_engine.cpp", "skin/profile.h", true},
      {"capture/engine/capture_engine.cpp", "skin/translate.h", true},
      {"capture/engine/capture_engine.cpp", "skin/skin_button.h", false},
      {"capture/engine/capture_engine.cpp", "capture/ui/live_view.h", false},
      {"capture/engine/capture_engine.cpp", "capture/service/orderly_exit.h", false},
      {"capture/engine/capture_engine.cpp", "usbcam/usbcam.h", false},
      {"capture/service/orderly_exit.cpp", "capture/engine/capture_engine.h", true},
      {"capture/service/recording_repair.cpp", "skin/translate.h", true},
      {"capture/service/recording_repair.cpp", "capture/ui/live_view.h", false},
      {"capture/ui/live_view.cpp", "capture/service/recording_repair.h", false},
      {"capture/ui/live_view.cpp", "skin/skin_button.h", true},
      {"capture/ui/capture_dialogs.cpp", "usbcam/usbcam.h", true},
      {"capture/ui/live_view.cpp", "album/dsc_view.h", false},
      {"capture/ui/live_view.cpp", "app/main_frame.h", false},
      {"platform/sound.cpp", "platform/gst/gst_ptr.h", true},
      {"platform/gst/bus_watch.cpp", "platform/paths.h", false},
      {"platform/drives.cpp", "skin/profile.h", false},
      {"framepick/framepick.cpp", "platform/paths.h", false},
      {"app/tarsel_app.cpp", "capture/ui/live_view.h", true},
      {"app/tarsel_app.cpp", "capture/devices/device_discovery.h", true},
      {"app/tarsel_app.cpp", "album/dsc_view.h", true},
      // Outside the libraries nothing is judged; outside our folders neither.
      {"tools/camsim/camsim.cpp", "platform/gst/gst_ptr.h", true},
      {"capture/ui/live_view.cpp", "live_view.moc", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(!Violation(c.file, c.included).has_value(), c.allowed) << c.file << " -> " << c.included;
}

// The files a layer's rules cover: its sources and headers, and the album's tests (which must build
// without the capture code). Other tests, tools and benchmarks may reach across.
bool Judged(const std::string& rel) {
  if (LayerOf(rel).empty()) return false;
  const bool isTest = rel.find("/tests/") != std::string::npos || rel.find("/fuzz/") != std::string::npos;
  return !isTest || rel.rfind("album/tests/", 0) == 0;
}

TEST(IncludeRules, TheTreeKeepsToTheLayering) {
  const fs::path root = TARSEL_SOURCE_ROOT;
  const std::regex includeLine(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> violations;
  int judged = 0;
  for (const auto& [layer, deps] : Rules()) {
    if (layer.find('/') != std::string::npos) continue;  // walked with its top folder
    if (!fs::is_directory(root / layer)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
      const std::string rel = fs::relative(entry.path(), root).generic_string();
      if (!Judged(rel)) continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, includeLine)) continue;
        ++judged;
        if (auto why = Violation(rel, m[1].str())) violations.push_back(*why);
      }
    }
  }
  // The walk found the tree: the capture engine's own includes alone are a few dozen.
  EXPECT_GT(judged, 300);
  for (const std::string& v : violations) ADD_FAILURE() << v;
}

}  // namespace
}  // namespace tarsel

/*
 * Turns INI text into settings in one pass over its lines, without touching files or keeping state
 * between calls. ParseIni tracks whether it is inside the device section and passes each value to
 * a small parser, which gives an empty result for unreadable text. It then checks the range, and
 * either stores the value or lists the key as malformed and leaves the default.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "usbcam/usbcam_internal.h"

namespace tarsel::usbcam {
namespace {

// Returns a view into the caller's text, not a copy. It also removes the '\r' left by CRLF line
// ends. The casts matter because isspace is undefined for negative char values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The whole text must be used up: "7A53Z" stops at the Z and is rejected. A minus sign or a number
// too large for the type gives no value either.
std::optional<unsigned long> ParseNumber(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  unsigned long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A bare "0x" does not count as a prefix, so it reaches the number parser whole and fails at the
// x.
bool HasHexPrefix(std::string_view s) { return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

// USB ids are hexadecimal, written as lsusb shows them ("0c41") or with a 0x prefix.
std::optional<uint16_t> ParseId(std::string_view s) {
  if (HasHexPrefix(s)) s.remove_prefix(2);
  // Four hexadecimal digits always fit 16 bits, which makes the cast below lossless.
  if (s.size() > 4) return std::nullopt;
  const auto v = ParseNumber(s, 16);
  if (!v) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

// Interface, endpoint and time-out: decimal, or hexadecimal with a 0x prefix.
std::optional<unsigned long> ParseCount(std::string_view s) {
  if (HasHexPrefix(s)) return ParseNumber(s.substr(2), 16);
  return ParseNumber(s, 10);
}

}  // namespace

ParsedIni ParseIni(std::string_view text) {
  ParsedIni out;
  std::vector<std::string> seen;
  bool inDevice = false;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    // A last line without a line end leaves the text empty, which ends the loop.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // Every header line decides anew. One without its closing bracket switches the section off,
      // so the keys after it are ignored.
      inDevice = close != std::string_view::npos && Lower(Trim(line.substr(1, close - 1))) == "device";
      continue;
    }
    const size_t eq = line.find('=');
    if (!inDevice || eq == std::string_view::npos) continue;
    const std::string key = Lower(Trim(line.substr(0, eq)));
    std::string_view value = Trim(line.substr(eq + 1));
    // The length check keeps a single quote character from being taken as both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    // Noted before the value is looked at, so an empty or malformed first occurrence also blocks
    // later ones, and no key is listed as malformed twice.
    seen.push_back(key);
    if (value.empty()) continue;  // an empty value means "use the default"

    Config& c = out.config;
    bool ok = true;
    if (key == "vid") {
      const auto v = ParseId(value);
      ok = v.has_value();
      if (ok) c.vendorId = *v;
    } else if (key == "pid") {
      const auto v = ParseId(value);
      ok = v.has_value();
      if (ok) c.productId = *v;
    } else if (key == "interface") {
      const auto v = ParseCount(value);
      // Checked before the cast, which would turn 256 into 0.
      ok = v && *v <= 255;
      if (ok) c.interfaceNumber = static_cast<uint8_t>(*v);
    } else if (key == "endpoint") {
      // An OUT endpoint: number 1 to 15, direction bit clear.
      const auto v = ParseCount(value);
      ok = v && *v >= 1 && *v <= 15;
      if (ok) c.endpoint = static_cast<uint8_t>(*v);
    } else if (key == "transport") {
      const std::string t = Lower(value);
      ok = t == "control" || t == "bulk";
      if (ok) c.transport = t == "bulk" ? TransportKind::kBulk : TransportKind::kControl;
    } else if (key == "timeoutms") {
      const auto v = ParseCount(value);
      // Zero is refused because libusb takes it as waiting without limit.
      ok = v && *v >= 1 && *v <= 60000;
      if (ok) c.timeoutMs = static_cast<unsigned>(*v);
    } else {
      continue;  // unknown keys are left for other readers
    }
    if (!ok) out.malformedKeys.push_back(key);
  }
  return out;
}

}  // namespace tarsel::usbcam

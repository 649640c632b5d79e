// InputNumber's conversion (and the drop file's numbers) against a second,
// plainly written reading of the rule: leading blanks, an optional sign,
// decimal digits or "$" and hex digits; anything else, nothing at all or a
// value outside 32 bits gives 0.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/terminal.h"
#include "fuzz/fuzz_support.h"

namespace {
std::optional<int32_t> Expected(std::string_view s) {
  std::size_t i = s.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  s.remove_prefix(i);
  int sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  const std::string_view digits = base == 10 ? "0123456789" : "0123456789abcdefABCDEF";
  if (s.find_first_not_of(digits) != std::string_view::npos) return std::nullopt;
  // Leading zeros may be many; the value is what counts.
  std::size_t nz = s.find_first_not_of('0');
  std::string_view sig = nz == std::string_view::npos ? std::string_view("0") : s.substr(nz);
  if (sig.size() > 10) return std::nullopt;
  int64_t v = 0;
  for (char c : sig) {
    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * base + d;
  }
  v *= sign;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<int32_t> want = Expected(text);
  int32_t parsed = -1;
  bool ok = ParseNumber(text, parsed);
  int32_t converted = ConvertNumber(text);
  if (ok != want.has_value()) Finding("ParseNumber says " + std::string(ok ? "number" : "no number") + " for \"" + std::string(text) + "\"");
  if (converted != want.value_or(0))
    Finding("ConvertNumber(\"" + std::string(text) + "\") = " + std::to_string(converted) + ", not " +
            std::to_string(want.value_or(0)));
  if (ok && parsed != converted) Finding("ParseNumber and ConvertNumber differ");
  return 0;
}

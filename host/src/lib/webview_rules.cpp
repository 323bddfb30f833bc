/*
 * Decides, as functions of their arguments alone, what the web view may load, what its context
 * menu keeps and how page text is converted. In judgeNavigation a request for a new window is
 * weighed by opensInSystemHandler, any other by allowsNavigation, which defers to isAppUri. No
 * state is kept between calls, so they may come in any order.
 */
#include "webview_rules.h"

#include <array>
#include <cstddef>
#include <optional>

#include "bridge.h"
#include "mirvane/io/json_read.h"

namespace mirvane::host {
namespace {

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string assetResponseHeaders(std::string_view mediaType) {
  return "Content-Type: " + std::string(mediaType);
}

bool allowsNavigation(std::string_view uri) {
  return isAppUri(uri);
}

bool opensInSystemHandler(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = uri.substr(0, colon);
  constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "mailto", "tel"};
  for (std::string_view s : kSchemes) {
    if (equalsIgnoringCase(scheme, s)) return true;
  }
  return false;
}

NavigationVerdict judgeNavigation(const NavigationRequest& request) {
  // Tested first, so that even an address of the app's own origin is refused when it asks for a
  // new window.
  if (request.newTarget || request.ctrl || request.shift) {
    return request.byUser && opensInSystemHandler(request.uri) ? NavigationVerdict::OpenInSystem
                                                               : NavigationVerdict::Refuse;
  }
  return allowsNavigation(request.uri) ? NavigationVerdict::Show : NavigationVerdict::Refuse;
}

bool keepsContextMenuEntry(std::string_view name) {
  constexpr std::array<std::string_view, 13> kEditing = {"undo",
                                                         "redo",
                                                         "cut",
                                                         "copy",
                                                         "paste",
                                                         "pasteAsPlainText",
                                                         "pasteAndMatchStyle",
                                                         "delete",
                                                         "selectAll",
                                                         "emoji",
                                                         "spellCheck",
                                                         "inputMethods",
                                                         "unicodeControlCharacter"};
  for (std::string_view e : kEditing) {
    if (name == e) return true;
  }
  return false;
}

std::vector<bool> keptMenuEntries(const std::vector<bool>& isSeparator) {
  std::vector<bool> kept(isSeparator.size(), true);
  bool afterSeparator = true;  // a separator first in the menu counts as doubled
  std::optional<size_t> lastKept;
  // For separator, entry, separator, separator, entry, separator the loop drops the first and the
  // fourth; the last is kept at first and only dropped after the loop, when no entry has followed
  // it.
  for (size_t i = 0; i < isSeparator.size(); ++i) {
    if (isSeparator[i] && afterSeparator) {
      kept[i] = false;
      continue;
    }
    afterSeparator = isSeparator[i];
    lastKept = i;
  }
  if (lastKept && afterSeparator) kept[*lastKept] = false;
  return kept;
}

std::string pageTextToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u < 0xD800 || u > 0xDFFF) {
      appendUtf8(out, u);
    } else if (u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is then
      // skipped, or the next round would take it for a lone surrogate and add a NUL.
      appendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
      ++i;
    } else {
      out += '\0';
    }
  }
  return out;
}

}  // namespace mirvane::host

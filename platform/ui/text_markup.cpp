/*
 * Scans the string once, keeping a stack of colours whose top applies to the text being read. Text
 * gathers from plainStart and is flushed through Append only when a valid tag or the end of the
 * string is reached.
 */
#include "platform/ui/text_markup.h"

#include <array>

namespace platform {

namespace {

constexpr std::string_view kOpen = "<color=#";
constexpr std::string_view kClose = "</color>";
// Runs deeper than this are read as plain text rather than grow a stack.
constexpr size_t kMaxDepth = 16;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads "RRGGBB>" or "RRGGBBAA>" at the start of `s`; returns the characters used, 0 if none.
size_t ReadColor(std::string_view s, Color& color) {
  const size_t end = s.find('>');
  // Six or eight characters before the bracket also guarantee whole digit pairs for the loop
  // below; a missing bracket gives npos and fails here too.
  if (end != 6 && end != 8) return 0;
  float channels[4] = {0.f, 0.f, 0.f, 1.f};
  for (size_t i = 0; i < end; i += 2) {
    const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return 0;
    channels[i / 2] = static_cast<float>(hi * 16 + lo) / 255.f;
  }
  color = Color(channels[0], channels[1], channels[2], channels[3]);
  return end + 1;
}

void Append(std::vector<TextRun>& out, size_t& used, std::string_view piece, const Color& color) {
  if (piece.empty()) return;
  if (used > 0 && out[used - 1].color == color) {
    out[used - 1].text.append(piece);
    return;
  }
  // Grows only when no old entry is left; otherwise assign overwrites the stale text of an earlier
  // call.
  if (used == out.size()) out.emplace_back();
  out[used].text.assign(piece);
  out[used].color = color;
  ++used;
}

}  // namespace

size_t ParseColorMarkup(std::string_view markup, const Color& baseColor, std::vector<TextRun>& out) {
  // One slot more than the depth limit, since slot 0 holds the base colour and is never popped.
  std::array<Color, kMaxDepth + 1> stack;
  size_t depth = 0;
  stack[0] = baseColor;
  size_t used = 0;
  size_t plainStart = 0;
  size_t i = 0;
  while (i < markup.size()) {
    if (markup[i] != '<') {
      ++i;
      continue;
    }
    const std::string_view rest = markup.substr(i);
    Color color;
    size_t tag = 0;
    bool opens = false;
    if (rest.starts_with(kOpen) && depth < kMaxDepth) {
      const size_t len = ReadColor(rest.substr(kOpen.size()), color);
      if (len > 0) {
        tag = kOpen.size() + len;
        opens = true;
      }
    } else if (rest.starts_with(kClose) && depth > 0) {
      tag = kClose.size();
    }
    if (tag == 0) {
      // Not a usable tag: plainStart stays put, so this bracket becomes part of the surrounding
      // text.
      ++i;
      continue;
    }
    // Must run before depth changes, because the text ahead of the tag still has the outgoing
    // colour.
    Append(out, used, markup.substr(plainStart, i - plainStart), stack[depth]);
    if (opens) {
      stack[++depth] = color;
    } else {
      --depth;
    }
    i += tag;
    plainStart = i;
  }
  Append(out, used, markup.substr(plainStart), stack[depth]);
  return used;
}

}  // namespace platform

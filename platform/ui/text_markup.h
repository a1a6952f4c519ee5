// Colour markup of texts: "<color=#RRGGBB>" (or "#RRGGBBAA") opens a coloured run and
// "</color>" closes it; runs nest. Splits a string into runs of one colour each, for drawing
// and for tests. Anything that is not well-formed markup stays visible as plain text, so a
// player name containing "<" is shown as typed. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/math.h"

namespace platform {

struct TextRun {
  std::string text;  // may hold line breaks
  Color color{1.f};
};

// Writes the runs of `markup` to the front of `out` and returns how many there are; outside
// any run the colour is `baseColor`. Neighbouring pieces of one colour are merged and empty
// runs dropped. Entries past the count are left as they were, so a buffer kept across frames
// stops allocating once it has grown.
size_t ParseColorMarkup(std::string_view markup, const Color& baseColor, std::vector<TextRun>& out);

}  // namespace platform

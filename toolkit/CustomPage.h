// The custom page text: one line per control of a user's own page, each a
// copy of an existing parameter control.  Line syntax (every part
// optional, blanks around parts ignored), in this order:
//   "!" n ","    CurrentNumber := n (a first character "!"; text that is no
//                number keeps the old value; the rest after the first ","
//                is a normal line)
//   y ","        vertical position tokens
//   x ","        horizontal position tokens
//   marks        any of "[" "]" "(" ")": page lists that get the control
//   key          a registered parameter key
//   "*" caption  the caption of the copy (split at the first "*")
// With two or more commas the first field is y and the second x; with one
// only y; without one the whole line is the entry.
//
// Position tokens, read left to right with a running sign S (0 absolute):
//   "+" S := +1, "-" S := -1;
//   "^" the last control's height (y) or width (x);
//   "#" half a column, "@" one column (x only);
//   anything else: the rest is a decimal integer (0 when it is none).
// "^", "#", "@" make S := +1 when S is 0.  Each value V applies at once:
// S = 0 sets the coordinate to V, else it grows by S x V.
#pragma once

#include <cstdint>
#include <string>

// Which page list marks an entry carries.
enum : uint8_t { MarkPrimary = 1, MarkWavetable = 2, MarkMultiHidden = 4, MarkMulti = 8 };

struct TCustomPageLine {
  bool HasNumber = false;  // the line starts with "!" and a valid number
  bool NumberLine = false;  // the line starts with "!"
  int32_t Number = 0;
  bool HasY = false, HasX = false;
  std::string YPart, XPart;
  uint8_t Marks = 0;
  std::string Entry;  // key and caption, for AddClone
};

// Splits one line (trimmed of blanks and control characters).
TCustomPageLine ParseCustomPageLine(const std::string& line);

// Applies one position part to coord.  extent: the last control's height
// (y part) or width (x part); column: the column width metric, or 0 for a
// y part (where "#" and "@" are not tokens).
void ApplyPositionPart(const std::string& part, int32_t& coord, int32_t extent, int32_t column,
                       bool xPart);

// Trims blanks and control characters (codes below 33) at both ends.
std::string TrimEntry(const std::string& s);

// Whether the painted texts of a control tree fit their controls.
//
// Every control under a root is painted (shown or not) on a canvas that
// draws nothing and measures with the platform's measuring canvas, so the
// extents are those of the fonts the window would show.  A text misfits
// when its extent leaves the area its control clips it to (it is cut), or
// when it reaches into another control of the same parent that paints a
// text of its own (a caption running into its value).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Controls.h"

struct TTextMisfit {
  TControl* Control = nullptr;
  std::string Text;
  TFontSpec Font;
  TRect TextRect;  // the text's extent, in the root's coordinates
  TRect Room;      // where it had to stay, in the root's coordinates
  TControl* Into = nullptr;  // the text control it reaches into, if any
  TRect IntoRect;            // that control's box, in the root's coordinates
};

// Puts the widest text each control of the tree can show into it: a value
// text shows the wider of its range's ends, a combo its widest item (in
// the control's own font), so that the check measures the worst case.
void ShowWidestTexts(TWinControl& root);

// Every misfitting text of the controls under root (root included).
std::vector<TTextMisfit> TextMisfits(TWinControl& root);

// One line per misfit: the text, its font size, its extent and its room.
std::string DescribeMisfit(const TTextMisfit& misfit);

// True when the misfit's control is drawn in a font of the settings: the
// edit font at editFontSize (value texts and edits), or the font at
// fontSize or one point below (labels, buttons, headings, combos); texts
// of sizes of their own (an about text) do not follow the settings.
bool FollowsFontSizes(const TTextMisfit& misfit, int32_t fontSize, int32_t editFontSize);

// Points by which the font sizes of the settings must come down so that
// every misfitting text fits: the largest cut that one control needs, for
// the controls drawn in the edit font (value texts and edits, from
// EditFontSize) and for all others (from FontSize) apart.  A control that
// does not fit even when its font is cut to minSize asks for the cut to
// minSize.
struct TFontCuts {
  int32_t Font = 0;
  int32_t Edit = 0;
};
TFontCuts FontCutsFor(TWinControl& root, const std::vector<TTextMisfit>& misfits, int32_t minSize);

// The editor's page contents: the item lists the page builders use.
//
// Item texts are in the combo item syntax of the binders (ParamBinders.h):
// items separated by "\r", "#v" gives an item's stored value, an item
// without one continues from the previous value, a leading "_" drops the
// item.  Texts that carry ComboPad or ComboItemText padding depend on the
// [Editor] ComboSort setting at the time they are made.
#pragma once

#include <string>

struct TPageItems {
  std::string FilterTypes;    // values 0..8
  std::string FMInputs;       // None, Osc1..Osc4 = 5..8
  std::string SampleFilters;  // 0..3
  std::string Channels;       // "1".."16" = 0..15
  std::string Declicker;      // 0..4
  std::string LfoShapes;      // 25 items, 0..24
  std::string EnvCurves;      // 22 items, 0..21
  std::string EnvStages;      // 0..5
  std::string Sources;        // "None#0" and the modulation sources
  std::string Destinations;   // the modulation destinations
};

// The twenty Log1 .. Log10, Exp1 .. Exp10 curve items (with ComboPad).
std::string LogExpCurveItems();
// The modulation sources without the leading "None" item.
std::string ModulationSourceItems();
std::string ModulationDestinationItems();
// Every list, made with the current settings.
TPageItems MakePageItems();

// The two about lines under the version labels of page 0: the about text
// (kept scrambled) up to its first "/" and the rest.
void AboutLines(std::string& first, std::string& second);

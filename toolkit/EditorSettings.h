// Process-wide look and behaviour settings of the toolkit.
//
// Every value below starts at its default when the program starts and is
// overwritten once per process by ReadInterfaceSettings, from the section
// "Editor.DAW" of the configuration file when the file has that section,
// else from "Editor".  Afterwards the settings are only read (GUI thread),
// so no lock guards them; nothing writes them back to the file.
//
// Colours are 32-bit values in the toolkit's order: red in the low byte,
// then green, then blue (top byte 0).
//
// Sizes scale by truncation toward zero, never by rounding:
//   ScaleSize(n)     = trunc(n * Scale)
//   ScaleFontSize(n) = trunc(n * Scale * FontScale)
// computed in single precision, so with Scale 1.5 a column of 151 becomes
// 226 (226.5 truncated) and a 9-point font 13.
//
// Values that overflow or cannot be drawn are replaced by the nearest
// usable one, and one warning on standard error names every such key:
// a Scale at which the editor window (624 x 540 pixels at scale 1, and the
// window manager's frame round it) would be larger than the work area
// takes the largest that fits (never less than 1); a scaled FontSize or
// EditFontSize below 6 points, or above the points of the scaled control
// height (12 at scale 1), is held to that range, and then, where a
// program measures its texts (FontFitCheck), to the largest size at which
// they fit their controls; an integer key whose text is not a whole number
// keeps its default.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"
#include "toolkit/ParamTypes.h"

class TCustomIniFile;

// The toolkit's configuration file name (InterfaceForm.h).
extern std::string InterfaceIniPath;

// Font style bits: bit 0 bold, bit 1 italic (the bits of "EditFontStyle").
using TFontStyles = uint8_t;
constexpr TFontStyles FontBold = 1;
constexpr TFontStyles FontItalic = 2;

// How a slider binder converts its value for its second target.  Scoped,
// because the engine's rate variable is named SampleRate too and the editor
// includes both.
enum class TScaleType : int32_t { OversampleRate = 0, SampleRate = 1 };

// Behaviour keys.
extern int32_t AutoPatchSave;      // < 0 discard, 0 ask, > 0 save a modified patch
extern bool BottomButtons;         // page buttons at the bottom of the form
extern bool ComboSort;             // combo lists sorted by text
extern bool Detach;                // "Detach" as read; the default of "Detached"
extern bool Detached;              // separate, stay-on-top editor window
extern int32_t ModMatrix;          // ms of the external-knob timer, 0 = off
extern bool ExternalControl;       // external MIDI controller control
extern bool ExternalAutoFocus;     // a clicked control becomes the external target
extern int32_t FlatSliders;        // slider paint style (0..7, +8 inset)
extern int32_t KnobSensitivity;    // ms of silence that start a new knob gesture
extern int32_t ScrollSensitivity;  // ms within which scroll messages are dropped
extern bool LegacyParams;          // parameter names without the section prefix
extern float Microscope;           // fraction of the range per width, fine mode
extern bool MouseAutoFocus;        // drop-down lists follow the pointer
extern bool ParamHints;            // parameter keys shown as hints
extern bool Randomizer;            // randomizer pages and range edits
extern int32_t SearchBounce;       // ms after an accepted search key to ignore keys
extern int32_t SearchTime;         // ms after which a list search starts anew
extern bool Shortcuts;             // editor function keys F2, F3, F9
extern int32_t WheelBounce;        // ms: older changes start a new undo entry
extern int32_t WheelResolution;    // slider wheel step; < 1 = range / (width - 2)
extern std::string EditMask;       // number format of value texts and edits

// Fonts.  FontSize and EditFontSize hold the scaled sizes after reading.
extern std::string Font;
extern int32_t FontSize;
extern std::string EditFont;
extern int32_t EditFontSize;
extern TFontStyles EditFontStyle;
// Font sizes (points) that can show text in the controls: at least 6
// points (8 pixels), and no more than the controls' height (a font of more
// pixels than its control is high shows no whole line in it).
constexpr int32_t MinFontSize = 6;
extern std::string FixedFont;

// Colours.
extern TColor EditColor;
extern TColor FontColor;
extern TColor FrameColor;
extern TColor FocusColor;
extern TColor OverflowColor;
extern TColor SlideColor;
extern TColor SliderColor;
extern TColor SectionColor;
extern TColor HiddenColor;
extern TColor AltHiddenColor;
extern TColor ValueColor;
extern TColor WindowColor;

// Derived scale factors (see the rule in ReadInterfaceSettings).
extern float Scale;
extern float FontScale;

// Layout metrics in pixels, scaled after reading (heights by ScaleSize2,
// widths by ScaleSize, ColumnWidth2 = ColumnWidth div 2).
extern int32_t ButtonHeight;
extern int32_t ComboHeight;
extern int32_t SectionHeight;
extern int32_t SliderHeight;
extern int32_t EditHeight;
extern int32_t EditWidth;
extern int32_t LabelHeight;
extern int32_t LabelWidth;
extern int32_t ColumnWidth;
extern int32_t ColumnWidth2;

// Toolkit defaults not read from the file; other units may change them
// before the controls are built.
extern bool DualStoreDefault;
extern TScaleType ScaleTypeDefault;
// External-control switch: nothing in the delivered programs turns it on.
// While it is off "ModMatrix", "ExternalControl" and "ExternalAutoFocus"
// are not read (ModMatrix stays 0, the other two false).
extern bool ExternalControlEnabled;
extern std::string ComboPad;  // one backquote when ComboSort is on
extern std::string PatchFilter;

// The largest font sizes at which a program's window shows its texts
// whole, for a program whose window holds texts in controls of fixed size
// (the editor).  Called while the settings are read, after the layout
// metrics are scaled and with FontSize and EditFontSize set to the sizes
// held so far, when either is larger than the default's size at this
// scale; it lowers the two sizes to the largest at which its texts fit
// their controls (the reading keeps them within 6 .. the sizes it gave).
// The program sets it before the settings are read; none set, only the
// range above holds.  ResetInterfaceSettings leaves it.
using TFontFitCheck = void (*)(int32_t& fontSize, int32_t& editFontSize);
extern TFontFitCheck FontFitCheck;

// The program's build text: a build date, "/" and a build number.
extern const char* const BuildText;

// Reads the settings from the configuration file the first time it is
// called in the process; later calls do nothing.  The first call also
// fills NotePitch (InitNotePitch).  Scale 0 uses the screen width of the
// platform layer.
void ReadInterfaceSettings(const TCustomIniFile& ini);
// The same on a configuration file given by name; a missing or unreadable
// file leaves the defaults (the settings still count as read).  The first
// call also makes the name the forms' InterfaceIniPath when none is set.
void ReadInterfaceSettings(const std::string& iniFileName);
// True once the settings were read in this process.
bool InterfaceSettingsRead();

int32_t ScaleSize(int32_t n);
int32_t ScaleSize2(int32_t n);
int32_t ScaleFontSize(int32_t n);

// S := decimal text of N, padded in front with backquotes (character 96)
// up to Width characters when ComboSort is on.
void ComboItemText(std::string& s, int32_t n, int32_t width);

// Writes Text unchanged (no line end added) to the file.  The file is
// written under a temporary name and renamed over the old one, so a failed
// write leaves the old file intact; failures throw std::runtime_error.
void SaveTextFile(const std::string& fileName, const std::string& text);

// Lets the application process its pending GUI messages once (one
// application pass of the platform layer).
void ProcessGuiMessages();

// Test support: puts every setting back to its start-up default and marks
// the settings as not read.
void ResetInterfaceSettings();

#include "toolkit/EditorSettings.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "platform/Platform.h"

namespace {

// Start-up defaults: ResetInterfaceSettings puts these back.
constexpr int32_t BaseButtonHeight = 16;
constexpr int32_t BaseComboHeight = 16;
constexpr int32_t BaseSectionHeight = 16;
constexpr int32_t BaseSliderHeight = 16;
constexpr int32_t BaseEditHeight = 14;
constexpr int32_t BaseEditWidth = 68;
constexpr int32_t BaseLabelHeight = 14;
constexpr int32_t BaseLabelWidth = 87;
constexpr int32_t BaseColumnWidth = 151;
constexpr const char* DefaultPatchFilter = "Nurvamont Patch Files (*.nv)|*.nv|All Files (*.*)|*.*";
constexpr const char* ButtonItemText = "Off\rOn";

bool SettingsRead = false;

// The largest window the toolkit builds, at scale 1: the synthesizer
// editor (four columns of 151 pixels plus margins, its pages' height).
// Scales at which it would be larger than the screen are not usable.
constexpr double LargestLayoutWidth = 4 * BaseColumnWidth + 20;
constexpr double LargestLayoutHeight = 540;

// Settings read but replaced by the nearest usable value, each named in
// one line; reported together, once, after reading.
std::vector<std::string> SettingComplaints;

// "Scale" = n: n < 0 gives 1; 0 the desktop width / 1280 when wider than
// 1280 pixels, else 1; 1..10 gives 0.1 (not percentages); above 10 n / 100.
float ScaleFromSetting(int32_t n) {
  if (n < 0) return 1.0f;
  if (n == 0) {
    const int32_t width = Platform().ScreenSize().X;
    return width > 1280 ? float(width) / 1280.0f : 1.0f;
  }
  if (n <= 10) return 0.1f;
  return float(n) / 100.0f;
}

// "FontScale" = n: n < 0 gives 1; 0..10 gives 0.1; above 10 n / 100.
float FontScaleFromSetting(int32_t n) {
  if (n < 0) return 1.0f;
  if (n <= 10) return 0.1f;
  return float(n) / 100.0f;
}

// The window manager's frame round a window of the editor's kind (a
// titled window of fixed size), asked on a window made for the question
// and never shown: a window manager that follows the desktop hints tells
// it before the first map.  No window manager, or one that does not tell:
// no frame.
TRect EditorWindowFrame() {
  std::unique_ptr<TPlatformWindow> probe = Platform().CreateWindow(nullptr);
  if (!probe) return TRect{};
  probe->SetBorderStyle(TBorderStyle::bsSingle);
  const TRect frame = probe->FrameExtents();
  return TRect{std::max(frame.Left, 0), std::max(frame.Top, 0), std::max(frame.Right, 0),
               std::max(frame.Bottom, 0)};
}

// The scale at which the largest layout and the frame round it just fill
// the work area, in whole percent.
double FittingScale(const TDesktopArea& area, const TRect& frame) {
  const double width = double(area.Width) - frame.Left - frame.Right;
  const double height = double(area.Height) - frame.Top - frame.Bottom;
  return std::floor(std::min(width / LargestLayoutWidth, height / LargestLayoutHeight) * 100.0) / 100.0;
}

// No window manager's frame is wider than this: a scale that fits the
// work area with this much room to spare needs no question for the real
// frame.
constexpr TRect FrameAllowance{50, 100, 50, 50};

// Scale held to the largest usable one: the whole editor window, the
// window manager's frame included, within the work area (the desktop less
// the panels), but never below 1 (the default always stands).
float UsableScale(float wanted) {
  if (wanted <= 1.0f) return wanted;
  const TDesktopArea area = Platform().DesktopArea();
  if (double(wanted) <= FittingScale(area, FrameAllowance)) return wanted;
  const double fit = FittingScale(area, EditorWindowFrame());
  return std::min(wanted, std::max(1.0f, float(fit)));
}

class TSettingsReader {
 public:
  TSettingsReader(const TCustomIniFile& ini, std::string section)
      : FIni(ini), FSection(std::move(section)) {}
  void Read(const char* key, bool& value) const { value = FIni.ReadBool(FSection, key, value); }
  void Read(const char* key, int32_t& value) const {
    value = FIni.ReadInteger(FSection, key, value);
  }
  // An integer key whose text is not a whole number (it keeps the
  // default: the two reads differ) is reported; an empty one is not.
  void ReadWhole(const char* key, int32_t& value) const {
    const std::string text = FIni.ReadString(FSection, key, "");
    if (!text.empty() && FIni.ReadInteger(FSection, key, 0) != FIni.ReadInteger(FSection, key, 1))
      SettingComplaints.push_back(std::string(key) + "=" + text + " is not a whole number: " +
                                  std::to_string(value) + " used");
    Read(key, value);
  }
  void Read(const char* key, float& value) const {
    value = float(FIni.ReadFloat(FSection, key, value));
  }
  void Read(const char* key, std::string& value) const {
    value = FIni.ReadString(FSection, key, value);
  }
  void ReadColor(const char* key, TColor& value) const {
    value = ReadIniColor(FIni, FSection, key, value);
  }

 private:
  const TCustomIniFile& FIni;
  std::string FSection;
};

void ReadBehaviour(const TSettingsReader& r) {
  r.Read("AutoPatchSave", AutoPatchSave);
  r.Read("BottomButtons", BottomButtons);
  r.Read("ComboSort", ComboSort);
  if (ComboSort) ComboPad = "`";
  r.Read("Detach", Detach);
  Detached = Detach;
  r.Read("Detached", Detached);
  if (ExternalControlEnabled) {
    ModMatrix = 10;
    r.Read("ModMatrix", ModMatrix);
    r.Read("ExternalControl", ExternalControl);
  } else {
    ExternalControl = false;
  }
  if (ExternalControl) {
    ExternalAutoFocus = true;
    r.Read("ExternalAutoFocus", ExternalAutoFocus);
  } else {
    ExternalAutoFocus = false;
  }
  r.Read("FlatSliders", FlatSliders);
  r.Read("KnobSensitivity", KnobSensitivity);
  r.Read("ScrollSensitivity", ScrollSensitivity);
  r.Read("LegacyParams", LegacyParams);
  r.Read("Microscope", Microscope);
  r.Read("MouseAutoFocus", MouseAutoFocus);
  r.Read("ParamHints", ParamHints);
  r.Read("Randomizer", Randomizer);
  int32_t scale = 100;
  int32_t fontScale = 100;
  r.ReadWhole("Scale", scale);
  r.ReadWhole("FontScale", fontScale);
  Scale = ScaleFromSetting(scale);
  FontScale = FontScaleFromSetting(fontScale);
  const float wanted = Scale;
  Scale = UsableScale(wanted);
  if (Scale != wanted) {
    const TDesktopArea area = Platform().DesktopArea();
    SettingComplaints.push_back("Scale=" + std::to_string(scale) +
                                " makes the editor window larger than the " + std::to_string(area.Width) +
                                " x " + std::to_string(area.Height) + " desktop: " +
                                std::to_string(std::lround(Scale * 100.0)) + " used");
  }
  r.Read("SearchBounce", SearchBounce);
  r.Read("SearchTime", SearchTime);
  r.Read("Shortcuts", Shortcuts);
  r.Read("WheelBounce", WheelBounce);
  r.Read("WheelResolution", WheelResolution);
}

void ReadLook(const TSettingsReader& r) {
  r.ReadColor("EditColor", EditColor);
  r.Read("EditMask", EditMask);
  r.Read("Font", Font);
  r.ReadColor("FontColor", FontColor);
  r.ReadWhole("FontSize", FontSize);
  EditFont = Font;
  r.Read("EditFont", EditFont);
  r.ReadWhole("EditFontSize", EditFontSize);
  int32_t style = EditFontStyle;
  r.Read("EditFontStyle", style);
  EditFontStyle = TFontStyles(style & (FontBold | FontItalic));
  r.Read("FixedFont", FixedFont);
  r.ReadColor("FrameColor", FrameColor);
  r.ReadColor("FocusColor", FocusColor);
  r.ReadColor("OverflowColor", OverflowColor);
  r.ReadColor("SlideColor", SlideColor);
  r.ReadColor("SliderColor", SliderColor);
  r.ReadColor("SectionColor", SectionColor);
  r.ReadColor("HiddenColor", HiddenColor);
  r.ReadColor("AltHiddenColor", AltHiddenColor);
  r.ReadColor("ValueColor", ValueColor);
  r.ReadColor("WindowColor", WindowColor);
}

// A font size key as read and the size it gives.
struct TFontSetting {
  const char* Key;
  int32_t Asked;     // the key's value
  int32_t Size;      // the size used
  bool Held;         // moved into MinFontSize .. the control height
};

// ScaleFontSize of a font size key, held to MinFontSize .. the points of
// the scaled control height (computed in double, so that no size
// overflows).
TFontSetting HeldFontSize(const char* key, int32_t size) {
  const double largest = std::max(double(MinFontSize), std::floor(ScaleSize2(BaseButtonHeight) * 72.0 / 96.0));
  const double scaled = double(size) * Scale * FontScale;
  if (scaled >= MinFontSize && scaled < largest + 1.0) return TFontSetting{key, size, ScaleFontSize(size), false};
  return TFontSetting{key, size, int32_t(std::clamp(scaled, double(MinFontSize), largest)), true};
}

// A size that was held or lowered to fit is reported.
void ReportFontSize(const TFontSetting& f, bool fitted) {
  if (!f.Held && !fitted) return;
  std::string text = std::string(f.Key) + "=" + std::to_string(f.Asked);
  if (FontScale != 1.0f) text += " at FontScale " + std::to_string(std::lround(FontScale * 100.0));
  const std::string scale = std::to_string(std::lround(Scale * 100.0));
  if (fitted)
    text += " gives text larger than the editor's controls at Scale " + scale + ": font size " +
            std::to_string(f.Size) + " used, the largest at which every text fits its control";
  else
    text += " gives text that cannot be read at Scale " + scale + ": font size " + std::to_string(f.Size) + " used";
  SettingComplaints.push_back(text);
}

// The font sizes from FontFitCheck, never above the held ones, never
// below MinFontSize; true for each size it lowered.
void FitFontSizes(TFontSetting& font, TFontSetting& edit, bool& fontFitted, bool& editFitted) {
  fontFitted = editFitted = false;
  // Sizes up to the default's at this scale are the sizes the layout is
  // made for: only larger ones are measured.
  const int32_t plain = ScaleFontSize(9);
  if (!FontFitCheck || (font.Size <= plain && edit.Size <= plain)) return;
  int32_t f = font.Size, e = edit.Size;
  try {
    FontFitCheck(f, e);
  } catch (const std::exception&) {
    return;  // not measured: the held sizes stand
  }
  f = std::clamp(f, MinFontSize, font.Size);
  e = std::clamp(e, MinFontSize, edit.Size);
  fontFitted = f < font.Size;
  editFitted = e < edit.Size;
  font.Size = f;
  edit.Size = e;
}

void ScaleMetrics() {
  TFontSetting edit = HeldFontSize("EditFontSize", EditFontSize);
  TFontSetting font = HeldFontSize("FontSize", FontSize);
  EditFontSize = edit.Size;
  FontSize = font.Size;
  ButtonHeight = ScaleSize2(ButtonHeight);
  ComboHeight = ScaleSize2(ComboHeight);
  SectionHeight = ScaleSize2(SectionHeight);
  SliderHeight = ScaleSize2(SliderHeight);
  EditHeight = ScaleSize2(EditHeight);
  LabelHeight = ScaleSize2(LabelHeight);
  EditWidth = ScaleSize(EditWidth);
  LabelWidth = ScaleSize(LabelWidth);
  ColumnWidth = ScaleSize(ColumnWidth);
  ColumnWidth2 = ColumnWidth / 2;
  bool fontFitted = false, editFitted = false;
  FitFontSizes(font, edit, fontFitted, editFitted);
  EditFontSize = edit.Size;
  FontSize = font.Size;
  ReportFontSize(edit, editFitted);
  ReportFontSize(font, fontFitted);
}

// Marks the settings read and does the work that does not depend on the
// file; false when they were read before.
bool BeginReading() {
  if (SettingsRead) return false;
  SettingsRead = true;
  InitNotePitch();
  ButtonParamInfo.Text = ButtonItemText;
  return true;
}

}  // namespace

TParamProperties ButtonParamInfo = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, nullptr, nullptr};

int32_t AutoPatchSave;
bool BottomButtons;
bool ComboSort;
bool Detach;
bool Detached;
int32_t ModMatrix;
bool ExternalControl;
bool ExternalAutoFocus;
int32_t FlatSliders;
int32_t KnobSensitivity;
int32_t ScrollSensitivity;
bool LegacyParams;
float Microscope;
bool MouseAutoFocus;
bool ParamHints;
bool Randomizer;
int32_t SearchBounce;
int32_t SearchTime;
bool Shortcuts;
int32_t WheelBounce;
int32_t WheelResolution;
std::string EditMask;

std::string Font;
int32_t FontSize;
std::string EditFont;
int32_t EditFontSize;
TFontStyles EditFontStyle;
std::string FixedFont;

TColor EditColor;
TColor FontColor;
TColor FrameColor;
TColor FocusColor;
TColor OverflowColor;
TColor SlideColor;
TColor SliderColor;
TColor SectionColor;
TColor HiddenColor;
TColor AltHiddenColor;
TColor ValueColor;
TColor WindowColor;

float Scale;
float FontScale;

int32_t ButtonHeight;
int32_t ComboHeight;
int32_t SectionHeight;
int32_t SliderHeight;
int32_t EditHeight;
int32_t EditWidth;
int32_t LabelHeight;
int32_t LabelWidth;
int32_t ColumnWidth;
int32_t ColumnWidth2;

bool DualStoreDefault;
TScaleType ScaleTypeDefault;
bool ExternalControlEnabled;
std::string ComboPad;
std::string PatchFilter;
TFontFitCheck FontFitCheck = nullptr;

const char* const BuildText = "2026.12.15/1";

void ResetInterfaceSettings() {
  SettingsRead = false;
  AutoPatchSave = 0;
  BottomButtons = false;
  ComboSort = false;
  Detach = false;
  Detached = false;
  ModMatrix = 0;
  ExternalControl = false;
  ExternalAutoFocus = true;
  FlatSliders = 0;
  KnobSensitivity = 500;
  ScrollSensitivity = 10;
  LegacyParams = false;
  Microscope = 0.01f;
  MouseAutoFocus = true;
  ParamHints = false;
  Randomizer = false;
  SearchBounce = 50;
  SearchTime = 2000;
  Shortcuts = false;
  WheelBounce = 200;
  WheelResolution = 0;
  EditMask = "####0.######";
  Font = "Arial";
  FontSize = 9;
  EditFont = "Arial";
  EditFontSize = 9;
  EditFontStyle = FontBold;
  FixedFont = "Courier New";
  EditColor = 0x22D6F6;
  FontColor = 0x12EA40;
  FrameColor = 0x505050;
  FocusColor = 0xC02080;
  OverflowColor = 0x0000FF;
  SlideColor = 0x20D080;
  SliderColor = 0xFF4040;
  SectionColor = 0x12EA40;
  HiddenColor = 0xF09090;
  AltHiddenColor = 0x909090;
  ValueColor = 0x22D6F6;
  WindowColor = 0x000000;
  Scale = 1.0f;
  FontScale = 1.0f;
  ButtonHeight = BaseButtonHeight;
  ComboHeight = BaseComboHeight;
  SectionHeight = BaseSectionHeight;
  SliderHeight = BaseSliderHeight;
  EditHeight = BaseEditHeight;
  EditWidth = BaseEditWidth;
  LabelHeight = BaseLabelHeight;
  LabelWidth = BaseLabelWidth;
  ColumnWidth = BaseColumnWidth;
  ColumnWidth2 = BaseColumnWidth / 2;
  DualStoreDefault = false;
  ScaleTypeDefault = TScaleType::OversampleRate;
  ExternalControlEnabled = false;
  ComboPad.clear();
  PatchFilter = DefaultPatchFilter;
}

namespace {
// Fills the defaults during static initialisation of this unit; every
// global above is defined before this object in the same unit.
struct TSettingsDefaults {
  TSettingsDefaults() { ResetInterfaceSettings(); }
} SettingsDefaults;
}  // namespace

void ReadInterfaceSettings(const TCustomIniFile& ini) {
  if (!BeginReading()) return;
  const std::string section = ini.SectionExists("Editor.DAW") ? "Editor.DAW" : "Editor";
  const TSettingsReader reader(ini, section);
  SettingComplaints.clear();
  ReadBehaviour(reader);
  ReadLook(reader);
  // Accelerator underlines: the painted controls draw their own texts and
  // show no accelerators, so the widget set is not asked for them.
  ScaleMetrics();
  if (!SettingComplaints.empty()) {
    std::string text;
    for (const std::string& line : SettingComplaints) text += (text.empty() ? "" : "\r") + ("[" + section + "] " + line);
    WriteConsoleMessage("Warning", text);
  }
  SettingComplaints.clear();
}

void ReadInterfaceSettings(const std::string& iniFileName) {
  if (SettingsRead) return;
  // The forms keep their positions and find the custom page next to the
  // configuration file the settings come from, unless a program named one.
  if (InterfaceIniPath.empty()) InterfaceIniPath = iniFileName;
  std::unique_ptr<XIniFile> ini;
  try {
    ini = std::make_unique<XIniFile>(iniFileName);
  } catch (const std::exception&) {
    ini.reset();
  }
  if (ini) {
    ReadInterfaceSettings(*ini);
    return;
  }
  // No readable file: defaults, but everything else of a first read.
  BeginReading();
  Scale = ScaleFromSetting(100);
  ScaleMetrics();
}

bool InterfaceSettingsRead() { return SettingsRead; }

int32_t ScaleSize(int32_t n) { return TruncSingle(float(n) * Scale); }

int32_t ScaleSize2(int32_t n) { return TruncSingle(float(n) * Scale); }

int32_t ScaleFontSize(int32_t n) { return TruncSingle(float(n) * Scale * FontScale); }

void ComboItemText(std::string& s, int32_t n, int32_t width) {
  s = std::to_string(n);
  if (ComboSort && int32_t(s.size()) < width) s.insert(0, std::size_t(width) - s.size(), '`');
}

void SaveTextFile(const std::string& fileName, const std::string& text) {
  WriteFileAtomic(fileName, text);
}

void ProcessGuiMessages() { Platform().ProcessMessages(); }

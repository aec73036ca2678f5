// The editor form base TInterfaceForm: the base window of every toolkit
// window (the synthesizer editor's form, the device dialog).
//
// Pages.  A form has LastPage + 1 pages (SetPageCount).  Each page keeps
// four control lists that decide its layout:
//   PrimaryLists      shown in the primary layout, hidden in the others;
//   WavetableLists    hidden in the primary layout, shown in the others;
//   MultiHiddenLists  hidden again in layout mode 2;
//   MultiLists        hidden in the primary layout, shown in mode 2.
// LayoutMode (0 primary, 1 alternative, 2 alternative with the multi
// group) is applied per page by UpdatePageLayout; a control in several
// lists ends in the state of the last list that touches it.
//
// Keys.  Every control a builder makes is registered under a key in the
// owning editor object's lists (XInterface, InterfaceUnit.h): a heading as
// "*" + MakeParamIdent(caption), a parameter as its section's key (or a
// fixed prefix) + "." + MakeParamIdent(caption).  Key group 0 (patch) goes
// to Params, 1 (wavetable) to WavetableParams, 2 (multi) to MultiParams;
// MergeParamLists appends the two group lists to Params.
//
// Building.  While Building is set (from SetPageCount or BeginBuild until
// EndBuild or the form is first shown) window input, closing, the glide
// timer and the knob timer that reach the half-built form are ignored.
//
// Threads: GUI thread only, except QueueKnobOperation/QueueMidiData (one
// producer at a time, see KnobRing.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "toolkit/KnobRing.h"
#include "toolkit/PaintedControls.h"
#include "toolkit/ParamTypes.h"
#include "toolkit/ParamBinders.h"
#include "toolkit/SliderControl.h"

class TMemIniFile;
class IEngineChanged;
class XInterface;
class XSlider;
class XParamSlider;
class XParamCombo;
class XParamButton;
class XParamEdit;
class XRandomEdit;
class XScrollBox;
class XBrowseButton;

// A key code of the host's editor key events, laid out as VST 2's
// VstKeyCode: the character, the virtual key and the modifier bits.
struct XKeyCode {
  int32_t character = 0;
  uint8_t virt = 0;
  uint8_t modifier = 0;
  uint8_t reserved[2] = {};
};
static_assert(sizeof(XKeyCode) == 8);

// What the editor base and its forms ask of the effect that owns them
// (the programs adapt their effect object to it).
class IInterfaceEffect {
 public:
  virtual ~IInterfaceEffect() = default;
  // The effect name and the vendor text; empty when the effect gives none.
  virtual std::string InterfaceEffectName() = 0;
  virtual std::string InterfaceVendor() = 0;
  // The modal-dialog flag that the plug-in answers to the host's "Close"
  // question: 1 while a modal dialog of the toolkit runs, else 0.
  virtual void SetModalDialogOpen(int32_t value) = 0;
  // The effect's editor := editor (and its has-editor flag where it has
  // one).
  virtual void SetInterfaceEditor(XInterface* editor) = 0;
};

// The main loop's single-byte flag: set when the form shown as the
// program's main window closes.  Programs hand it to the main loop
// (SetMainFormClosedHook of the audio back ends).
extern std::atomic<uint8_t> MainFormClosed;

// Toolkit-wide values of the external control (one per program).
extern float KnobSmoothing;     // 0.0 at start
extern float KnobAcceleration;  // 1.0 at start
extern const float SmoothingTable[4];

// Key identifier of a caption: leading and trailing characters below code
// 33 removed, then only 0-9, A-Z, a-z and "_" kept, every "(" turned into
// "_", everything else dropped.
std::string MakeParamIdent(const std::string& caption);

// Shows or hides a parameter's controls in the normal view and its
// randomizer companions alike (IParam.SetVisible for both values of its
// Randomizer argument).
void SetVisibleInBothViews(IParam& param, bool value);

enum class TWindowState : int32_t { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

using TInterfacePage = int32_t;  // 0..31

// The builder variants: the base builder, and the ones that keep the row
// (Beside), key the control into the wavetable or multi group, or share it
// between layouts.  Their rules are the table in ControlBuilders.cpp.
enum class TBuildVariant : uint8_t { Base, Beside, Wavetable, WavetableBeside, Shared, Multi };

// Extent of a built control for the custom page cursor: a slider's or a
// combo's row height and width, a button's or heading's height and width;
// 0 for none.
int32_t LastControlHeight(TComponent* control);
int32_t LastControlWidth(TComponent* control);
using TControlList = std::vector<TComponent*>;

constexpr int32_t KnobBankCount = 32;
constexpr int32_t KnobCount = 24;  // knobs 1..24 of a bank

class TInterfaceForm : public TForm, public IExternalFocusForm, public IInterfaceForm {
 public:
  explicit TInterfaceForm(TComponent* owner);
  ~TInterfaceForm() override;

  TPanel* PagePanel = nullptr;
  TPanel* PagesPanel = nullptr;

  uint8_t* DataBase = nullptr;
  bool RandomizerOn = false;
  bool RandomizerShown = false;
  bool PositionRead = false;
  bool PositionWritten = false;  // SavePosition ran (the destructor writes no second time)
  int32_t CurrentNumber = 0;
  // The layout cursor.  Positions from a custom page text are held to
  // +-CursorLimit pixels (far past any screen), so that the sums of a
  // control's geometry stay inside 32 bits.
  static constexpr int32_t CursorLimit = 1 << 24;
  int32_t CursorX = 0;
  int32_t CursorY = 0;
  int32_t CursorBottom = 0;
  int32_t CurrentPage = 0;
  int32_t SectionCount = 0;
  int32_t PatchSection = 0;
  int32_t GroupSection = 0;
  int32_t SavedLeft = 0, SavedTop = 0, SavedWidth = 0, SavedHeight = 0;
  TControl* NameControl = nullptr;
  uint8_t LayoutMode = 0;
  uint8_t KeyGroup = 0;
  std::vector<uint8_t> PageModes;
  std::vector<TControlList> PrimaryLists;
  std::vector<TControlList> WavetableLists;
  std::vector<TControlList> MultiHiddenLists;
  std::vector<TControlList> MultiLists;
  TTimer* KnobTimer = nullptr;
  TTimer* GlideTimer = nullptr;
  TKnobRing KnobRing;
  std::unique_ptr<std::vector<std::string>> PageText;  // the custom page text
  XParamSlider* GlidingSlider = nullptr;
  XParamSlider* LastSlider = nullptr;
  XParamButton* LastButton = nullptr;
  XParamCombo* LastCombo = nullptr;
  XParamCombo* DropDownCombo = nullptr;
  std::array<XSection*, 3> CurrentSections{};
  std::array<std::string, 3> SectionPrefixes;

  // External controller state.
  bool ExtListMode = false;
  bool ExtContextMode = false;
  bool ExtEditMode = false;
  bool ExtShift = false;
  bool ExtExtendedRange = false;
  bool ExternalLocked = false;
  bool RefreshLocked = false;
  bool ExtKnobPressed = false;
  bool ExtKnobTurned = false;
  float ExtFixedStep = 0;
  float ExtResolution = 1.0f;
  std::array<bool, 32> GestureStart{};
  std::array<int32_t, 32> LastKnobTime{};
  // [bank][knob 1..24] (index 0 unused).  The candidate lists are made by
  // the owner with new and belong to the form (freed with it).
  std::array<std::array<std::vector<TComponent*>*, KnobCount + 1>, KnobBankCount> KnobCandidates{};
  std::array<std::array<int32_t, KnobCount + 1>, KnobBankCount> KnobIndex{};
  std::array<std::array<std::array<TComponent*, 4>, KnobCount + 1>, KnobBankCount> KnobTargets{};

  TMemIniFile* PositionIni = nullptr;
  XSlider* ActiveSlider = nullptr;
  XInterface* EditorObject = nullptr;
  bool ForceClose = false;
  bool Shown = false;
  bool ForeignWindow = true;
  bool RegisterKeys = true;
  bool KeepSize = false;
  bool MainWindow = false;
  std::string CloseQuestion;
  std::string PositionSuffix;
  int32_t CustomPageIndex = 0;
  int32_t LastPage = -1;
  TWinControl* Container = nullptr;
  IInterfaceEffect* Effect = nullptr;
  // What the builders give every bound control for its change rule: the
  // part's Modified flag and the engine to notify (set by the owner).
  bool* ModifiedFlag = nullptr;
  IEngineChanged* Engine = nullptr;
  TWindowState WindowState = TWindowState::wsNormal;
  // Input and timers are ignored while the pages are being built.
  bool Building = false;

  // ------------------------------------------------------------ virtual
  virtual void ControlAdded(TComponent* control, int32_t flag);
  virtual void BeforeCustomPage() {}
  virtual void RegisterParam(std::string& key, uint8_t group, const std::string& caption,
                             TComponent* control, bool isSection);
  virtual void CheckPending();
  virtual void SpareHook() {}
  virtual uint8_t BankIndex() { return 0; }
  virtual bool KeyDownHook(const XKeyCode& key);
  virtual bool KeyUpHook(const XKeyCode& key);
  virtual bool LoadPosition();
  virtual bool SavePosition();
  virtual void PositionLoaded() {}
  virtual void PositionSaved() {}
  virtual void FocusParam();
  virtual void KnobTimerTick();
  virtual void ProcessKnobOperations();
  virtual void RunKnobOperation(PKnobOperation op);
  virtual void ExternalControlData(const uint8_t* midi);
  virtual void ModifiedChanged() {}
  virtual void QueueMidiData(const uint8_t* message);
  virtual void ShowWithPosition();

  // Overrides of the window class.
  void SetFocus() override;
  void ShowForm() override;  // DoShow: a negative Left or Top becomes 0
  int ShowModal() override;
  bool CloseQuery() override;
  // Window input, ignored while Building.
  void WindowMouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void WindowMouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void WindowMouseMove(TShiftState shift, int x, int y) override;
  void WindowDblClick(TShiftState shift, int x, int y) override;
  void WindowMouseWheel(TShiftState shift, int delta, int x, int y) override;
  void WindowKeyDown(uint16_t& key, TShiftState shift) override;
  void WindowKeyUp(uint16_t& key, TShiftState shift) override;
  void WindowKeyPress(std::string& character) override;

  // ------------------------------------------------------------ pages
  void SetPageCount(int32_t n);
  void UpdatePageLayout(TInterfacePage page);
  void ShowAltLayout(TInterfacePage page);
  void ShowPrimaryLayout(TInterfacePage page);
  void MergeParamLists();
  void SetSectionPrefixes(const std::string& patch, const std::string& wavetable,
                          const std::string& multi);
  void SectionToggled(XSection* section, bool toggle);
  void StartGlide(XParamSlider* slider) override;
  void SetActiveSlider(XSlider* slider) override;
  bool ExternalModifierHeld() const override { return ExtShift; }
  void LockRefresh();
  void UnlockRefresh();
  void CopyToClipboard();
  // Building guard for owners that build outside SetPageCount ..
  // MergeParamLists.
  void BeginBuild() { Building = true; }
  void EndBuild() { Building = false; }

  // ------------------------------------------------------------ position
  void RestoreBounds();
  void RememberBounds();
  int32_t ReadPositionValue(const std::string& key, int32_t defaultValue);
  void WritePositionValue(const std::string& key, int32_t value);
  // The position file: the configuration file name + PositionSuffix.
  std::string PositionFileName() const;
  // The permission rule shared by reading and writing.
  bool PositionPermitted() const;

  // ------------------------------------------------------------ knobs
  void QueueKnobOperation(TKnobKind kind, int32_t value, TComponent* target,
                          int32_t dataLength, const void* data);
  void RunKnobOperationNow(TKnobKind kind, int32_t value, TComponent* target,
                           int32_t dataLength, const void* data);
  void StartKnobTimer();
  void SelectExternalTarget(TComponent* control);
  void AssignExternalKnob(int32_t bank, int32_t knob, int32_t minTop);
  void ReleaseExternalKnob(int32_t bank, int32_t knob);
  int32_t NextExternalCandidate(int32_t bank, int32_t knob, int32_t index);
  int32_t PrevExternalCandidate(int32_t bank, int32_t knob, int32_t index);
  void StepExternalKnob(int32_t bank, int32_t knob, int32_t direction);
  void ExternalButton(XParamButton* button, int32_t number, int32_t delta);
  void ExternalCombo(XParamCombo* combo, int32_t number, int32_t delta);
  void ExternalSlider(XParamSlider* slider, int32_t number, int32_t delta);
  void ExternalBrowse(XBrowseButton* button, int32_t number, int32_t delta);
  void ComboListMode(XParamCombo* combo, int32_t number, int32_t delta, bool gesture);
  void CloseDropDown();
  void LockedKey(int32_t key, int32_t value);
  // The key-code hook of LockedKey: does nothing in the system.
  virtual void ExternalKeyCode(uint16_t /*key*/, TShiftState /*shift*/) {}
  // IExternalFocusForm: posts the focus-parameter message (carries the
  // control's id, never its pointer).
  void PostFocusParameter(TComponent* param) override;
  void ExternalFocusMessage(TComponent* control);

  // ------------------------------------------------------------ close
  void FormCloseQuery(bool& canClose);
  void FormClose(TCloseAction& action);
  void FormKeyPress(std::string&) {}

  // ------------------------------------------------------------ builders
  // (ControlBuilders.cpp).  Data is the address of the bound field inside
  // the record at DataBase, or null for an unbound control.  Every variant
  // is its base builder run through BuildVariant with the variant's rule.
  XSection* AddSection(const std::string& caption, uint8_t mode);
  XLabel* AddLabel(const std::string& text);
  XLabel* AddLabelShort(const std::string& text) { return AddLabel(text); }
  XParamButton* AddButtonAs(TBuildVariant variant, TParamKind kind, void* data,
                            const std::string& caption, int32_t width, int32_t height);
  XParamCombo* AddComboAs(TBuildVariant variant, TParamKind kind, void* data,
                          const std::string& caption, const std::string& items, bool noCaption,
                          const std::string& labelText, int32_t width, PXParamCombo shared,
                          bool listMode);
  // Single kinds (SingleSingle, SingleInteger).
  XParamSlider* AddSingleSliderAs(TBuildVariant variant, TParamKind kind, void* data,
                                  const std::string& caption, const std::string& labelText,
                                  void* secondData, double min, double max, double extMin,
                                  double extMax);
  // Integer kinds (IntegerInteger, IntegerByte, IntegerShort).
  XParamSlider* AddIntegerSliderAs(TBuildVariant variant, TParamKind kind, void* data,
                                   const std::string& caption, int32_t min, int32_t max,
                                   int32_t extMin, int32_t extMax, const std::string& labelText,
                                   bool plain);
  XSection* AddSectionAs(TBuildVariant variant, const std::string& caption, uint8_t mode);
  XParamSlider* AddSliderAs(TBuildVariant variant, TParamKind kind, void* data,
                            const std::string& caption, const std::string& labelText,
                            void* secondData, double min, double max, double extMin, double extMax,
                            bool plain);
  XParamSlider* AddPanelSlider(void* data, const std::string& caption, const std::string& labelText,
                               void* secondData, double min, double max, double extMin, double extMax);
  XParamEdit* AddEdit(void* data, const std::string& caption, const std::string& labelText,
                      double min, double max);
  void AddRandomEdits(TComponent* param, TWinControl* panel, TControl* mainControl,
                      XLabel* captionLabel, XLabel*& panelCaption, double min, double max,
                      double extMin, double extMax, XRandomEdit*& minEdit, XRandomEdit*& maxEdit,
                      uint8_t kind, bool plain);
  // True when randomizer companions are made on this page.
  TPanel* RandomizerPanel() const;

#define MORLIX_SECTION_BUILDER(name, variant) \
  XSection* name(const std::string& c, uint8_t m) { return AddSectionAs(TBuildVariant::variant, c, m); }
#define MORLIX_BUTTON_BUILDER(name, variant, kind)                                              \
  XParamButton* name(void* d, const std::string& c, int32_t w = 0, int32_t h = 0) {             \
    return AddButtonAs(TBuildVariant::variant, kind, d, c, w, h);                               \
  }
#define MORLIX_COMBO_BUILDER(name, variant, kind)                                               \
  XParamCombo* name(void* d, const std::string& c, const std::string& items, bool noCaption = false, \
                    const std::string& label = std::string(), int32_t w = 0,                     \
                    PXParamCombo shared = nullptr, bool listMode = false) {                      \
    return AddComboAs(TBuildVariant::variant, kind, d, c, items, noCaption, label, w, shared,   \
                      listMode);                                                                 \
  }
#define MORLIX_SINGLE_SLIDER_BUILDER(name, variant, kind)                                       \
  XParamSlider* name(void* d, const std::string& c, const std::string& label, void* second,    \
                     double min, double max, double extMin = 1e9, double extMax = 1e9) {        \
    return AddSingleSliderAs(TBuildVariant::variant, kind, d, c, label, second, min, max, extMin, \
                             extMax);                                                            \
  }
#define MORLIX_INTEGER_SLIDER_BUILDER(name, variant, kind)                                      \
  XParamSlider* name(void* d, const std::string& c, int32_t min, int32_t max,                   \
                     int32_t extMin = 1000000000, int32_t extMax = 1000000000,                  \
                     const std::string& label = std::string(), bool plain = false) {            \
    return AddIntegerSliderAs(TBuildVariant::variant, kind, d, c, min, max, extMin, extMax, label, \
                              plain);                                                            \
  }
  // The family, one line a member: name, variant, storage kind.
  MORLIX_SECTION_BUILDER(AddSectionBeside, Beside)
  MORLIX_SECTION_BUILDER(AddSectionWavetable, Wavetable)
  MORLIX_SECTION_BUILDER(AddSectionWavetableBeside, WavetableBeside)
  MORLIX_SECTION_BUILDER(AddSectionShared, Shared)
  MORLIX_SECTION_BUILDER(AddSectionMulti, Multi)
  MORLIX_BUTTON_BUILDER(AddButton, Base, IntegerInteger)
  MORLIX_BUTTON_BUILDER(AddByteButton, Base, IntegerByte)
  MORLIX_BUTTON_BUILDER(AddShortButton, Base, IntegerShort)
  MORLIX_BUTTON_BUILDER(AddButtonBeside, Beside, IntegerInteger)
  MORLIX_BUTTON_BUILDER(AddByteButtonBeside, Beside, IntegerByte)
  MORLIX_BUTTON_BUILDER(AddShortButtonBeside, Beside, IntegerShort)
  MORLIX_BUTTON_BUILDER(AddButtonWavetable, Wavetable, IntegerInteger)
  MORLIX_BUTTON_BUILDER(AddByteButtonWavetable, Wavetable, IntegerByte)
  MORLIX_BUTTON_BUILDER(AddShortButtonWavetable, Wavetable, IntegerShort)
  MORLIX_BUTTON_BUILDER(AddButtonWavetableBeside, WavetableBeside, IntegerInteger)
  MORLIX_BUTTON_BUILDER(AddButtonShared, Shared, IntegerInteger)
  MORLIX_BUTTON_BUILDER(AddButtonMulti, Multi, IntegerInteger)
  MORLIX_COMBO_BUILDER(AddCombo, Base, IntegerInteger)
  MORLIX_COMBO_BUILDER(AddByteCombo, Base, IntegerByte)
  MORLIX_COMBO_BUILDER(AddShortCombo, Base, IntegerShort)
  MORLIX_COMBO_BUILDER(AddComboBeside, Beside, IntegerInteger)
  MORLIX_COMBO_BUILDER(AddByteComboBeside, Beside, IntegerByte)
  MORLIX_COMBO_BUILDER(AddShortComboBeside, Beside, IntegerShort)
  MORLIX_COMBO_BUILDER(AddComboWavetable, Wavetable, IntegerInteger)
  MORLIX_COMBO_BUILDER(AddByteComboWavetable, Wavetable, IntegerByte)
  MORLIX_COMBO_BUILDER(AddShortComboWavetable, Wavetable, IntegerShort)
  MORLIX_COMBO_BUILDER(AddComboWavetableBeside, WavetableBeside, IntegerInteger)
  MORLIX_COMBO_BUILDER(AddByteComboWavetableBeside, WavetableBeside, IntegerByte)
  MORLIX_COMBO_BUILDER(AddShortComboWavetableBeside, WavetableBeside, IntegerShort)
  MORLIX_COMBO_BUILDER(AddComboShared, Shared, IntegerInteger)
  MORLIX_COMBO_BUILDER(AddComboMulti, Multi, IntegerInteger)
  MORLIX_COMBO_BUILDER(AddByteComboMulti, Multi, IntegerByte)
  MORLIX_COMBO_BUILDER(AddShortComboMulti, Multi, IntegerShort)
  MORLIX_SINGLE_SLIDER_BUILDER(AddSingleSlider, Base, SingleSingle)
  MORLIX_SINGLE_SLIDER_BUILDER(AddSingleIntSlider, Base, SingleInteger)
  MORLIX_SINGLE_SLIDER_BUILDER(AddSingleSliderBeside, Beside, SingleSingle)
  MORLIX_SINGLE_SLIDER_BUILDER(AddSingleIntSliderBeside, Beside, SingleInteger)
  MORLIX_SINGLE_SLIDER_BUILDER(AddSingleSliderWavetable, Wavetable, SingleSingle)
  MORLIX_SINGLE_SLIDER_BUILDER(AddSingleSliderWavetableBeside, WavetableBeside, SingleSingle)
  MORLIX_SINGLE_SLIDER_BUILDER(AddSingleSliderShared, Shared, SingleSingle)
  MORLIX_SINGLE_SLIDER_BUILDER(AddSingleSliderMulti, Multi, SingleSingle)
  MORLIX_SINGLE_SLIDER_BUILDER(AddSingleIntSliderWavetable, Wavetable, SingleInteger)
  MORLIX_SINGLE_SLIDER_BUILDER(AddSingleIntSliderWavetableBeside, WavetableBeside, SingleInteger)
  MORLIX_SINGLE_SLIDER_BUILDER(AddSingleIntSliderMulti, Multi, SingleInteger)
  MORLIX_INTEGER_SLIDER_BUILDER(AddIntegerSlider, Base, IntegerInteger)
  MORLIX_INTEGER_SLIDER_BUILDER(AddByteSlider, Base, IntegerByte)
  MORLIX_INTEGER_SLIDER_BUILDER(AddShortSlider, Base, IntegerShort)
  MORLIX_INTEGER_SLIDER_BUILDER(AddIntegerSliderBeside, Beside, IntegerInteger)
  MORLIX_INTEGER_SLIDER_BUILDER(AddByteSliderBeside, Beside, IntegerByte)
  MORLIX_INTEGER_SLIDER_BUILDER(AddShortSliderBeside, Beside, IntegerShort)
  MORLIX_INTEGER_SLIDER_BUILDER(AddIntegerSliderWavetable, Wavetable, IntegerInteger)
  MORLIX_INTEGER_SLIDER_BUILDER(AddIntegerSliderWavetableBeside, WavetableBeside, IntegerInteger)
  MORLIX_INTEGER_SLIDER_BUILDER(AddIntegerSliderShared, Shared, IntegerInteger)
  MORLIX_INTEGER_SLIDER_BUILDER(AddIntegerSliderMulti, Multi, IntegerInteger)
  MORLIX_INTEGER_SLIDER_BUILDER(AddByteSliderWavetable, Wavetable, IntegerByte)
  MORLIX_INTEGER_SLIDER_BUILDER(AddShortSliderWavetable, Wavetable, IntegerShort)
#undef MORLIX_SECTION_BUILDER
#undef MORLIX_BUTTON_BUILDER
#undef MORLIX_COMBO_BUILDER
#undef MORLIX_SINGLE_SLIDER_BUILDER
#undef MORLIX_INTEGER_SLIDER_BUILDER

  // ------------------------------------------------------------ custom page
  // (CustomPage.cpp)
  void BuildCustomPage(const std::vector<std::string>& lines);
  TComponent* AddClone(const std::string& text);

  // Test support: the id of this form in the registry of live forms.
  uint32_t FormId() const { return FFormId; }

 protected:
  // Dispatches one knob message to its target by the target's class.
  virtual void ExternalTarget(TComponent* target, int32_t number, int32_t delta);
  // One member of a page list hidden or shown (IParam members honour
  // their section's open state).
  void ShowListMember(TComponent* control, bool hidden);
  void ShowList(const TControlList& list, bool hidden);
  // Row advance: CursorY += height, held to +-CursorLimit; CursorBottom.
  void AdvanceRow(int32_t height);
  // The one body of the builder variants: runs base with the variant's
  // key group, keeps or advances the row, hides and files the control.
  TComponent* BuildVariant(TBuildVariant variant, const std::function<TComponent*()>& base);
  void HideAtCreation(TComponent* control);
  // The heading's twin on the randomizer panel, when companions are made.
  void MakeSectionTwin(XSection* heading);

 private:
  uint32_t FFormId = 0;
  bool Destroying = false;
  void KnobControllerMessage(int32_t number, int32_t value, bool shift);
  int32_t VisibleCandidate(int32_t bank, int32_t knob, int32_t index, int32_t step);
  void FunctionKey(int32_t number, int32_t value, bool shift);
};

// Centres the form on the screen (6 pixels of frame are counted in its
// width), raised to 0 when negative, then keeps it on the desktop.
void CenterOnScreen(TForm& form);

// The toolkit's configuration file name (IniPath of the programs): set by
// a program at start-up, or else by the first ReadInterfaceSettings with a
// file name.  Used for the position file and the custom page file; without
// it no position is read or written.
extern std::string InterfaceIniPath;
// The custom page file of a configuration file: its extension replaced by
// ".cp".
std::string CustomPageFileName(const std::string& iniPath);

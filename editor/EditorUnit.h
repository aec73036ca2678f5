// The synthesizer editor: the editor object XEditor (made by the engine
// through its editor class), its window TEditorForm with the five pages,
// the patch actions, the browser and the engine-load display, and the page
// selector button XPageButton.
//
// Everything here runs on the GUI thread.  Every change the editor makes to
// the patch, the part or the voices outside a parameter control's own store
// runs between Lock and Unlock (the engine lock); errors found under the
// lock are shown after Unlock, so audio keeps running while a box is up.
//
// The form's members are defined in four sources: EditorUnit.cpp (object
// and window actions), EditorPages.cpp (building the pages),
// EditorHooks.cpp (the parameter change hooks) and PatchBrowser.cpp (the
// browser page).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/SynthUnit.h"
#include "toolkit/InterfaceForm.h"
#include "toolkit/InterfaceUnit.h"
#include "toolkit/PaintedControls.h"
#include "toolkit/ParamBinders.h"
#include "toolkit/TextFit.h"

class TEditorForm;
class XEditor;

enum TPage : uint8_t { OscPage = 0, FilterPage = 1, EnvPage = 2, ModPage = 3, BrowserPage = 4 };

constexpr int32_t BrowserRows = 28;
constexpr int32_t BrowserColumns = 4;

// A page selector.  Clicking the button of the page already shown toggles
// the form's layout; clicking another shows its page.
class XPageButton : public XButton {
 public:
  XPageButton(TComponent* owner, TEditorForm* form, int32_t pageIndex);

  int32_t PageIndex = 0;
  TEditorForm* EditorForm = nullptr;

  void Click() override;
};

class TEditorForm : public TInterfaceForm {
 public:
  TEditorForm(TComponent* owner, XSynthesizer* engine);
  ~TEditorForm() override;

  XSynthesizer* Synth = nullptr;  // the engine (not owned)

  // ------------------------------------------------------------ fields
  int32_t BrowserIndex = -1;
  TPage ShownPage = OscPage;
  std::array<XParamSlider*, 5> Pole1InitSliders{};  // [1..4]
  XButton* BrowseButton = nullptr;
  XButton* InitButton = nullptr;
  XButton* LoadButton = nullptr;
  XButton* SaveButton = nullptr;
  std::array<XSection*, 5> OscSections{};  // [1..4]
  XSection* PatchHeading = nullptr;
  XSection* PatchNameField = nullptr;  // the form's title section, the patch-name field
  std::array<XPageButton*, 5> PageButtons{};  // [0..3]; [4] stays empty
  std::array<XScrollBox*, 5> PageBoxes{};
  std::array<TControlList, 5> PageControls;
  std::string BrowseFolder;
  std::vector<std::string> BrowserList;
  XParamSlider* RandomizatorSlider = nullptr;
  TLabel* BrowserTitle = nullptr;
  int32_t LastKey = 0;
  int32_t BrowserOffset = 0;
  bool FocusDone = false;
  bool BrowseBusy = false;
  bool Initialized = false;  // initialized and not saved since
  XBrowseButton* CurrentBrowseButton = nullptr;
  std::array<std::array<XBrowseButton*, BrowserColumns>, BrowserRows> BrowseButtons{};
  XMulti* Part = nullptr;
  XPatch* Patch = nullptr;

  // ------------------------------------------------------------ object and window actions
  void Lock();
  void Unlock();
  void BindPatch(XPatch* patch);
  void InitPart(XMulti* part, const std::string& fileName);
  void LoadPatchFile(XMulti* part, const std::string& fileName, bool withRandomizer, bool refresh);
  void LoadSampleFile(XMulti* part, int32_t oscillator, const std::string& fileName);
  bool QuerySavePatch(TComponent* sender);
  void ShowModified();
  void SelectPage(XPageButton* button);
  void ShowSampleNames();
  void RandomizePatch(bool storeOnly);
  void InitClick(TComponent* sender);
  void LoadClick(TComponent* sender);
  void SaveClick(TComponent* sender);
  void OscClick(TComponent* sender);
  void PatchSectionClick(TComponent* sender);
  void EditorHook() {}
  // The save of SaveClick; false when the user cancelled the save dialog
  // (nothing saved: whatever asked for the save must not go on).
  bool SavePatchFile(TComponent* sender);
  // The engine-load display of the "Patch" heading (XEditor.Idle).
  void ShowEngineLoad(double load);

  // The builders' change notification: XSynthesizer.Changed of Synth.
  class TEngineChanged : public IEngineChanged {
   public:
    explicit TEngineChanged(TEditorForm& form) : Form(form) {}
    void Changed() override;

   private:
    TEditorForm& Form;
  };
  TEngineChanged EngineChanged{*this};
  int32_t LockDepth = 0;  // Lock calls not yet matched by Unlock
  // Engine messages raised under the lock, shown after the last Unlock.
  std::unique_ptr<TDeferredEngineMessages> LockMessages;

  void ControlAdded(TComponent* control, int32_t flag) override;  // AddToPage
  void RegisterParam(std::string& key, uint8_t group, const std::string& caption,
                     TComponent* control, bool isSection) override;  // AddParam
  void ModifiedChanged() override { ShowModified(); }
  void WindowKeyDown(uint16_t& key, TShiftState shift) override;
  void WindowKeyUp(uint16_t& key, TShiftState shift) override;
  // Losing the focus forgets the held key: its release goes to the window
  // that took the focus (the save dialog that F2 opened).
  void WindowFocus(bool focused) override;

  // ------------------------------------------------------------ pages (EditorPages.cpp)
  void BuildPages();

  // ------------------------------------------------------------ change hooks (EditorHooks.cpp)
  // Engine locks the change hooks have taken (each held for one hook only).
  int32_t HookLocks = 0;
  void PitchChanged(XParamSlider* sender);
  void FixedFreqChanged(XParamSlider* sender);
  void OscRangeChanged(XParamSlider* sender);
  void OscCenterChanged(XParamSlider* sender);
  void PitchExpChanged(XParamButton* sender);
  void FMInputChanged(XParamCombo* sender);
  void FilterTypeChanged(XParamCombo* sender);
  void FilterRangeChanged(XParamSlider* sender);
  void FilterTrackChanged(XParamSlider* sender);
  void LfoRateChanged(XParamSlider* sender);
  void LfoClockedChanged(XParamButton* sender);
  void LfoShapeChanged(XParamCombo* sender);
  void QuantizeLoaded(XParamSlider* sender);
  void QuantizeChanged(XParamSlider* sender);
  void SampleLoopChanged(XParamButton* sender);
  void EnvTimeChanged(XParamSlider* sender);
  void EnvStepLoaded(XParamCombo* sender);
  void EnvStepChanged(XParamCombo* sender);
  void EnvCurveChanged(XParamCombo* sender);
  void SourceLoaded(XParamCombo* sender);
  void SourceChanged(XParamCombo* sender);
  void AmpSourceChanged(XParamCombo* sender);
  void DestChanged(XParamCombo* sender);
  void MidiDestChanged(XParamCombo* sender);
  void PlayNoteChanged(XParamSlider* sender);
  void ChannelLoaded(XParamCombo* sender);
  void ChannelChanged(XParamCombo* sender);
  void PolyphonyLoaded(XParamSlider* sender);
  void PolyphonyChanged(XParamSlider* sender);
  void OversampleChanged(XParamButton* sender);
  void UpsampleChanged(XParamSlider* sender);
  void SampleFilterChanged(XParamCombo* sender);
  void DelayChanged(XParamSlider* sender);
  void DelayClockedChanged(XParamButton* sender);
  void SerialLoaded(XParamButton* sender);
  void SerialChanged(XParamButton* sender);
  void DelaySectionClick(TComponent* sender);

  // ------------------------------------------------------------ browser (PatchBrowser.cpp)
  void ScanPatchFolder();
  void ShowBrowser(TComponent* sender);
  void BrowseClick(TComponent* sender);
  void NextClick(TComponent* sender);
  void PriorClick(TComponent* sender);
  // Builds page 4's buttons once (BuildPages' last page); makes the page
  // box when it does not exist yet.
  void BuildBrowserPage();
};

// The editor object.  The engine makes it (EditorClass) and keeps it in its
// editor field; it owns its form through the editor base's Form.
class XEditor : public XEngineEditor, public XInterface {
 public:
  explicit XEditor(XSynthesizer* effect);
  ~XEditor() override;

  int64_t LastLoadTime = 0;  // microsecond clock of the last load display
  XSynthesizer* Synth = nullptr;
  bool Opened = false;  // the first Open has run

  TEditorForm* EditorForm() const { return static_cast<TEditorForm*>(Form); }

  // The editor operations (both bases).
  int32_t Open(void* parentWindow) override;
  void Close() override { XInterface::Close(); }
  void Idle() override;
  void Update() override;
  void Setup() override;
  void Hide() override { XInterface::Hide(); }
  void ShowAt(int32_t x, int32_t y) override { ShowAt(x, y, false); }
  // Builds the pages first (server mode), so that centring knows the size.
  void ShowAt(int32_t x, int32_t y, bool mainWindow) override;
  int32_t GetRect(Reduced::ERect** rect) override;
  int32_t GetRect(XEditorRect** rect) override { return XInterface::GetRect(rect); }
  void SetEditorRect(const Reduced::ERect& rect) override;

  // What the engine and the embedding functions reach.
  void ShowModified() override;
  void SelectPart(int32_t n) override;
  void InitPart(int32_t n, const std::string& fileName) override;
  void LoadPatchFile(int32_t n, const std::string& fileName, bool randomizer, bool refresh) override;
  void LoadSampleFile(int32_t n, int32_t oscillator, const std::string& fileName) override;
  void EditorHook() override;
  std::string GetParameterNames() override { return XInterface::GetParameterNames(); }
  int32_t IndexOfParameter(const std::string& name) override { return XInterface::IndexOfParameter(name); }
  const TParamProperties* GetParameterInfo(int32_t index) override { return XInterface::GetParameterInfo(index); }
  const TParamProperties* GetParameterInfoByName(const std::string& name) override {
    return XInterface::GetParameterInfoByName(name);
  }
  int32_t GetParameterInt(int32_t index) override { return XInterface::GetParameterInt(index); }
  int32_t GetParameterIntByName(const std::string& name) override { return XInterface::GetParameterIntByName(name); }
  float GetParameterFloat(int32_t index) override { return XInterface::GetParameterFloat(index); }
  float GetParameterFloatByName(const std::string& name) override {
    return XInterface::GetParameterFloatByName(name);
  }
  void SetParameterInt(int32_t index, int32_t value) override { XInterface::SetParameterInt(index, value); }
  void SetParameterIntByName(const std::string& name, int32_t value) override {
    XInterface::SetParameterIntByName(name, value);
  }
  void SetParameterFloat(int32_t index, float value) override { XInterface::SetParameterFloat(index, value); }
  void SetParameterFloatByName(const std::string& name, float value) override {
    XInterface::SetParameterFloatByName(name, value);
  }
  void AutomateParameterInt(int32_t index, int32_t value) override { XInterface::AutomateParameterInt(index, value); }
  void AutomateParameterIntByName(const std::string& name, int32_t value) override {
    XInterface::AutomateParameterIntByName(name, value);
  }
  void AutomateParameterFloat(int32_t index, float value) override {
    XInterface::AutomateParameterFloat(index, value);
  }
  void AutomateParameterFloatByName(const std::string& name, float value) override {
    XInterface::AutomateParameterFloatByName(name, value);
  }

 private:
  // What the editor base asks of its effect: the engine's names.
  class TEffectLink : public IInterfaceEffect {
   public:
    explicit TEffectLink(XSynthesizer* synth) : Synth(synth) {}
    std::string InterfaceEffectName() override;
    std::string InterfaceVendor() override;
    void SetModalDialogOpen(int32_t) override {}
    void SetInterfaceEditor(XInterface*) override {}

   private:
    XSynthesizer* Synth;
  };
  TEffectLink EffectLink;
  // Embedded as the engine side set it (EmbedCreate, EmbedAttachEditor).
  void TakeEmbedded();
  void ShowForm();
};

// The engine load in percent from the load counters: the rendering time
// (microseconds) over the real time of the frames rendered; 0 without
// frames.
double EngineLoad(int32_t frames, int64_t renderMicros, float sampleRate);
// The display colour of a load: red above 95, yellow above 80, else the
// section colour.
TColor EngineLoadColor(double load);

// What the program around the editor tells it: the engine-server mode of
// the standalone program, and the PortAudio back end's reset (the "Patch"
// heading's double click).  Unset: normal mode, no PortAudio.
struct TEditorProgramHooks {
  bool ServerMode = false;
  bool (*PortAudioInUse)() = nullptr;
  void (*ResetPortAudio)() = nullptr;
};
extern TEditorProgramHooks EditorProgramHooks;

// The editor class for the engine (EditorClass).
XEngineEditor* CreateEditor(XSynthesizer* effect);

// Runs once at program start before any settings are read.
void EditorUnitInit();

// The texts of the editor's pages (0..3) and page buttons drawn in the
// settings' fonts (FollowsFontSizes) that misfit their controls
// (toolkit/TextFit.h) with the current settings: the pages
// built on a form of their own, measured and dropped (so the misfits name
// no controls: Control and Into are null).
std::vector<TTextMisfit> EditorTextMisfits();
// FontFitCheck of the editor: the font sizes cut until every text of its
// pages fits, each cut measured on pages built at the sizes it gives.
void FitEditorFonts(int32_t& fontSize, int32_t& editFontSize);

/*
 * Builds and runs the PortAudio device dialog, which picks the audio output, audio input and MIDI
 * input devices and switches oversampling. InstallDeviceDialog registers RunDeviceDialog as the
 * device-dialog hook. RunDeviceDialog saves the four settings and shows a TDeviceForm modally. The
 * form's combos and switch write straight into those unit-level settings, so the dialog's result
 * decides whether they are kept and saved to the configuration file or put back as they were.
 */
#include "audio/DeviceUnit.h"

#include <exception>

#include "audio/AudioUnit.h"
#include "audio/PortUnit.h"
#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/ParamBinders.h"

namespace {

constexpr const char* kNone = "-";
constexpr int32_t kMargin = 4;

// Lists only devices with at least two channels in the wanted direction, so mono devices never
// appear. A nil entry (a failed Pa_GetDeviceInfo) is skipped.
std::vector<std::string> DeviceItems(const std::vector<const PaDeviceInfo*>& devices, bool output) {
  std::vector<std::string> items;
  for (const PaDeviceInfo* info : devices) {
    if (!info) continue;
    if ((output ? info->maxOutputChannels : info->maxInputChannels) > 1) items.push_back(TrimDeviceName(info->name));
  }
  return items;
}

// The items as the combo's list, each valued by its position; the texts
// are taken as they stand.
TListItems ListItems(const std::vector<std::string>& texts) {
  TListItems items;
  for (std::size_t i = 0; i < texts.size(); ++i) items.push_back(TListItem{texts[i], int32_t(i)});
  return items;
}

// The show routine of a device combo: the setting's item, else item 0;
// the setting then takes the item's text.
void ShowDevice(XParamCombo* combo, std::string& setting) {
  // Keeps the setting and the combo in step: a name that matches an item, ignoring case, takes
  // that item's spelling. An unmatched or empty name falls back to item 0 and is overwritten with
  // its text, so OK stores that item.
  const TListItems& items = combo->Items();
  if (items.empty()) return;
  std::size_t index = 0;
  if (NamesDevice(setting))
    for (std::size_t i = 0; i < items.size(); ++i)
      if (SameText(items[i].Text, setting)) {
        index = i;
        break;
      }
  combo->Value = items[index].Value;
  setting = items[index].Text;
}

}  // namespace

std::vector<std::string> OutputDeviceItems(const std::vector<const PaDeviceInfo*>& devices) {
  std::vector<std::string> items = DeviceItems(devices, true);
  // Output always has a real device when one exists; the "-" item appears only when the list would
  // otherwise be empty. This lets the combo show something.
  if (items.empty()) items.push_back(kNone);
  return items;
}

std::vector<std::string> InputDeviceItems(const std::vector<const PaDeviceInfo*>& devices) {
  // Input may be left unused, so "-" is always offered first and is item 0, the fallback for an
  // unknown name.
  std::vector<std::string> items = {kNone};
  for (std::string& name : DeviceItems(devices, false)) items.push_back(std::move(name));
  return items;
}

std::vector<std::string> MidiDeviceItems(const std::vector<const char*>& inputNames) {
  std::vector<std::string> items = {kNone};
  for (const char* name : inputNames)
    if (name) items.push_back(TrimDeviceName(name));
  return items;
}

std::vector<const PaDeviceInfo*> PortAudioDeviceInfos() {
  std::vector<const PaDeviceInfo*> devices;
  // Without the PortAudio library there are no devices; the lists then hold only "-". A negative
  // count from Pa_GetDeviceCount (an error) likewise runs no iteration.
  if (!PaLoaded()) return devices;
  const PaDeviceIndex count = PaApi.Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) devices.push_back(PaApi.Pa_GetDeviceInfo(i));
  return devices;
}

// ---------------------------------------------------------------- form

TDeviceForm::TDeviceForm(TComponent* owner) : TInterfaceForm(owner) {
  BeginBuild();
  Name = "DeviceForm";
  SetCaption("Devices");
  SetBorderStyle(TBorderStyle::bsDialog);
  Position = TFormPosition::poScreenCenter;
  // A dialog of its own: the window manager may close it (as Cancel).
  ForeignWindow = false;
  RegisterKeys = false;
  // No pages: the controls sit on the page area, which fills the form.
  PagePanel->SetVisible(false);
  Container = PagesPanel;
  Realign();
  CursorX = kMargin;
  CursorY = kMargin;

  const std::vector<const PaDeviceInfo*> devices = PortAudioDeviceInfos();
  const std::vector<std::string> midi = MidiDeviceItems(PortMidiInputNames());
  if (midi.size() > 1) PortMidiDevice = midi[1];

  // The extra 8 pixels widen each combo past the label and value columns. The client width adds a
  // margin on each side.
  const int32_t comboWidth = LabelWidth + ColumnWidth + 8;
  OutputCombo = AddDeviceCombo("Audio Output Device", OutputDeviceItems(devices), PortAudioDevice, comboWidth);
  InputCombo = AddDeviceCombo("Audio Input Device", InputDeviceItems(devices), PortInputDevice, comboWidth);
  MidiCombo = AddDeviceCombo("MIDI Input Device", midi, PortMidiDevice, comboWidth);

  CursorY += kMargin;
  const int32_t row = CursorY;
  OversampleSwitch = AddButton(nullptr, "Oversample", LabelWidth, ButtonHeight);
  OversampleSwitch->OnLoad = [this](XParamButton* button) { GetOversample(button); };
  OversampleSwitch->OnChange = [this](XParamButton*, bool& value) { SetOversample(value); };
  OversampleSwitch->Load();

  // OK and Cancel close the row at the right edge of the combos.
  const int32_t clientWidth = comboWidth + 2 * kMargin;
  // Cancel's right edge lines up with the combos' right edge (kMargin + comboWidth). OK sits one
  // margin to its left, on the same row as the Oversample switch.
  const int32_t cancelLeft = kMargin + comboWidth - ColumnWidth2;
  CancelButton = AddPushButton("Cancel", cancelLeft, row, &TDeviceForm::CancelClick);
  OkButton = AddPushButton("OK", cancelLeft - kMargin - ColumnWidth2, row, &TDeviceForm::OkClick);

  SetBounds(Left, Top, clientWidth, CursorY + kMargin);
  Realign();
  EndBuild();
}

XParamCombo* TDeviceForm::AddDeviceCombo(const std::string& caption, const std::vector<std::string>& items,
                                         std::string& setting, int32_t width) {
  XParamCombo* combo = AddCombo(nullptr, caption, std::string(), false, std::string(), width);
  combo->Combo->Items = ListItems(items);
  combo->NoAlarm = true;
  // The setting is captured by reference, so it must outlive the combo. The callers pass the
  // unit-level PortAudio settings.
  combo->OnLoad = [&setting](XParamCombo* c) { ShowDevice(c, setting); };
  combo->OnStore = [&setting](XParamCombo* c) { setting = c->Combo->Text; };
  combo->Load();
  return combo;
}

XButton* TDeviceForm::AddPushButton(const std::string& caption, int32_t left, int32_t top,
                                    void (TDeviceForm::*click)()) {
  auto* button = new XButton(this, Container, left, top);
  button->SetBounds(left, top, ColumnWidth2, ButtonHeight);
  button->Caption = caption;
  // The member-function pointer is bound to this form, so one helper serves both OK and Cancel.
  button->OnClick = [this, click](TComponent*) { (this->*click)(); };
  return button;
}

void TDeviceForm::GetOversample(XParamButton* button) { button->IsOn = OversampleOn != 0; }

void TDeviceForm::SetOversample(bool value) { OversampleOn = value ? 1 : 0; }

// ---------------------------------------------------------------- dialog

namespace {

// Writes the confirmed choice; a changed Oversample also gives the engine
// its new rate at once.
void StoreDeviceChoice(bool oversampleChanged) {
  // The rate changes at once, even when there is no configuration file. For example, a device rate
  // of 44100 with oversampling on gives the engine 88200.
  if (oversampleChanged) ApplyEngineSampleRate(EngineSampleRate(DeviceSampleRate));
  if (PortConfigFile.empty()) return;
  try {
    TMemIniFile file(PortConfigFile);
    // Oversample is written only when it changed; the three device names are always written.
    if (oversampleChanged) file.WriteInteger("Audio", "Oversample", OversampleOn);
    file.WriteString("PortAudio", "AudioDevice", PortAudioDevice);
    file.WriteString("PortAudio", "InputDevice", PortInputDevice);
    file.WriteString("PortAudio", "MidiDevice", PortMidiDevice);
    file.UpdateFile();
  } catch (const std::exception& e) {
    ShowAudioFileError(e);
  }
}

}  // namespace

bool RunDeviceDialog() {
  // The controls change the globals while the dialog is open. These copies are what Cancel, a
  // window-manager close or an exception puts back.
  const int32_t oversample = OversampleOn;
  const std::string output = PortAudioDevice;
  const std::string input = PortInputDevice;
  const std::string midi = PortMidiDevice;
  int result = mrCancel;
  try {
    TDeviceForm form(nullptr);
    result = form.ShowModal();
  } catch (const std::exception& e) {
    ShowAudioError(e.what());
    result = mrCancel;
  }
  if (result != mrOk) {
    OversampleOn = oversample;
    PortAudioDevice = output;
    PortInputDevice = input;
    PortMidiDevice = midi;
    return false;
  }
  // Passing whether oversampling differs from the saved value ensures an unchanged rate is not
  // re-applied to the engine.
  StoreDeviceChoice(OversampleOn != oversample);
  return true;
}

void InstallDeviceDialog() { SetDeviceDialogHook(RunDeviceDialog); }

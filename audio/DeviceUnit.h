// The device dialog of the PortAudio back end: the modal form in which the
// user picks the PortAudio output and input devices, the PortMidi input
// device and the Oversample switch.  The PortAudio back end shows it
// (through SetDeviceDialogHook, PortUnit.h) before it opens its stream when
// a device key is missing or a reset was asked for.
//
// The form is built in code on the editor form base with its builders; it
// edits the back end's settings in place (OversampleOn, PortAudioDevice,
// PortInputDevice, PortMidiDevice).  Each combo shows the setting's item
// (names compared without regard to case) or, when the setting names no
// item, its first item, and the setting takes the shown item's text; a
// change in a combo sets the setting to the chosen item's text.  The items
// are the device names themselves (no item marks are read in them).
//
// This unit lives in its own library (morlix_device): the audio library
// stays free of the toolkit.  Without a display the modal loop of the
// headless platform ends at once with Cancel, so the dialog counts as
// cancelled and the configured or default devices are used.
//
// GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "audio/PortApi.h"
#include "toolkit/InterfaceForm.h"

// The combo items.  Outputs: the trimmed names of the devices with more
// than one output channel, in device order, or the single item "-" when
// there is none.  Inputs: "-", then the trimmed names of the devices with
// more than one input channel.  MIDI: "-", then the trimmed names of the
// input devices (nil entries are no input).  Nil device entries are
// skipped.
std::vector<std::string> OutputDeviceItems(const std::vector<const PaDeviceInfo*>& devices);
std::vector<std::string> InputDeviceItems(const std::vector<const PaDeviceInfo*>& devices);
std::vector<std::string> MidiDeviceItems(const std::vector<const char*>& inputNames);
// PortAudio's devices by number (empty while PortAudio is not bound).
std::vector<const PaDeviceInfo*> PortAudioDeviceInfos();

class TDeviceForm : public TInterfaceForm {
 public:
  // Builds the three combos, the switch and the two buttons from the
  // bound libraries' device lists.  While listing the MIDI devices the
  // MidiDevice setting becomes the name of the first MIDI input device.
  explicit TDeviceForm(TComponent* owner);

  XParamCombo* OutputCombo = nullptr;
  XParamCombo* InputCombo = nullptr;
  XParamCombo* MidiCombo = nullptr;
  XParamButton* OversampleSwitch = nullptr;
  XButton* OkButton = nullptr;
  XButton* CancelButton = nullptr;

  void OkClick() { ModalResult = mrOk; }
  void CancelClick() { ModalResult = mrCancel; }
  // The switch shows OversampleOn <> 0; a toggle sets OversampleOn.
  void GetOversample(XParamButton* button);
  void SetOversample(bool value);

 private:
  XParamCombo* AddDeviceCombo(const std::string& caption, const std::vector<std::string>& items,
                              std::string& setting, int32_t width);
  XButton* AddPushButton(const std::string& caption, int32_t left, int32_t top, void (TDeviceForm::*click)());
};

// Shows the dialog modally.  OK: when the Oversample switch changed,
// [Audio] Oversample is written and the engine gets its new rate (the
// device rate, doubled when oversampling, 8192 .. 96000); the three device
// settings are written to [PortAudio] of the configuration file
// (PortConfigFile); true.  Cancel or closed: the four settings are put
// back as they were; false.  A form or file that fails gives the error
// (the settings stay as the dialog left them when only the file failed).
bool RunDeviceDialog();

// Makes RunDeviceDialog the back end's device dialog.
void InstallDeviceDialog();

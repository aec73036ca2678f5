// The device dialog on the headless platform: the item lists, the
// preselection, OK storing and Cancel restoring the choice.  The machine
// has no sound card and no MIDI device, so PortAudio and PortMidi are
// stand-in tables here (the real libraries on a JACK server: the GUI test
// of the program).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/DeviceUnit.h"
#include "audio/PortUnit.h"
#include "common/IniFile.h"
#include "platform/HeadlessPlatform.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/TestHome.h"
#include "toolkit/ParamBinders.h"

namespace {

THeadlessPlatform& Headless() { return static_cast<THeadlessPlatform&>(PlatformInit(false)); }

PaDeviceInfo Device(const char* name, int inputs, int outputs) {
  PaDeviceInfo info{};
  info.structVersion = 2;
  info.name = name;
  info.maxInputChannels = inputs;
  info.maxOutputChannels = outputs;
  return info;
}

// The stand-in libraries' device lists.
std::vector<PaDeviceInfo> AudioDevices;
std::vector<PmDeviceInfo> MidiDevices;
PaDeviceIndex FakeDeviceCount() { return PaDeviceIndex(AudioDevices.size()); }
const PaDeviceInfo* FakeDeviceInfo(PaDeviceIndex i) {
  return i >= 0 && i < FakeDeviceCount() ? &AudioDevices[std::size_t(i)] : nullptr;
}
int FakeMidiCount() { return int(MidiDevices.size()); }
const PmDeviceInfo* FakeMidiInfo(PmDeviceID i) {
  return i >= 0 && i < FakeMidiCount() ? &MidiDevices[std::size_t(i)] : nullptr;
}

void BindStandIns() {
  TPortAudioApi pa{};
  pa.Pa_GetDeviceCount = FakeDeviceCount;
  pa.Pa_GetDeviceInfo = FakeDeviceInfo;
  PaBind(pa);
  TPortMidiApi pm{};
  pm.Pm_CountDevices = FakeMidiCount;
  pm.Pm_GetDeviceInfo = FakeMidiInfo;
  PmBind(pm);
}

std::vector<std::string> Texts(XParamCombo* combo) {
  std::vector<std::string> texts;
  for (const TListItem& item : combo->Items()) texts.push_back(item.Text);
  return texts;
}

// A left click at the centre of a control of the form.
void ClickControl(TForm& form, TControl* control) {
  int x = control->Left + control->Width / 2, y = control->Top + control->Height / 2;
  for (TWinControl* p = control->Parent(); p && p != &form; p = p->Parent()) {
    x += p->Left;
    y += p->Top;
  }
  form.WindowMouseDown(TMouseButton::mbLeft, ssLeft, x, y);
  form.WindowMouseUp(TMouseButton::mbLeft, 0, x, y);
}

// Picks the item with this text from the combo's list.
void Pick(XParamCombo* combo, const std::string& text) {
  const std::vector<std::string> texts = Texts(combo);
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == text) return combo->Combo->Choose(int32_t(i));
  ADD_FAILURE() << "no item " << text;
}

class DeviceUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAudioState();
    Headless().ModalHandler = nullptr;
    AudioDevices = {Device("HDA Intel: Analog (hw:0,0)", 2, 2), Device("Mono Mic", 1, 0),
                    Device(" system ", 2, 2), Device("Out #1_x", 0, 8)};
    MidiDevices = {{1, "ALSA", "Midi Through Port-0", 0, 1, 0}, {1, "ALSA", " USB Keys ", 1, 0, 0}};
    BindStandIns();
    Config = MakeTestDir("device-dialog") + "/Morlix.ini";
    WriteFileAtomic(Config, "[Audio]\r\nDriver=PortAudio\r\n[PortAudio]\r\nAudioDevice=system\r\n");
    PortConfigFile = Config;
    PortAudioDevice = "system";
    PortInputDevice = "";
    PortMidiDevice = "-";
    AudioEngine = &Engine;
    InstallDeviceDialog();
  }
  void TearDown() override {
    Headless().ModalHandler = nullptr;
    SetDeviceDialogHook(nullptr);
    PaUnload();
    PmUnload();
    PortConfigFile.clear();
    ResetAudioState();
  }
  // Runs the dialog; act gets the form while it is up and modal.
  bool Run(const std::function<void(TDeviceForm&)>& act) {
    Headless().ModalHandler = [act](THeadlessWindow& window) {
      auto* form = dynamic_cast<TDeviceForm*>(window.Events());
      EXPECT_NE(form, nullptr);
      if (form) act(*form);
      return true;
    };
    return ShowDeviceDialog();
  }
  std::string FileText() const {
    std::string text;
    EXPECT_TRUE(ReadFileText(Config, text));
    return text;
  }
  TTestEngine Engine;
  std::string Config;
};

TEST(DeviceItems, Lists) {
  const PaDeviceInfo stereo = Device("  Card A (hw:0,0)\t", 2, 2), mono = Device("Mono", 1, 1),
                     inOnly = Device("Line In", 4, 0), outOnly = Device("Out #1", 0, 6);
  const std::vector<const PaDeviceInfo*> devices = {&stereo, nullptr, &mono, &inOnly, &outOnly};
  EXPECT_EQ(OutputDeviceItems(devices), (std::vector<std::string>{"Card A (hw:0,0)", "Out #1"}));
  EXPECT_EQ(InputDeviceItems(devices), (std::vector<std::string>{"-", "Card A (hw:0,0)", "Line In"}));
  // No device with two or more outputs: only "-", the default output.
  EXPECT_EQ(OutputDeviceItems({&mono, &inOnly}), (std::vector<std::string>{"-"}));
  EXPECT_EQ(OutputDeviceItems({}), (std::vector<std::string>{"-"}));
  EXPECT_EQ(InputDeviceItems({&mono}), (std::vector<std::string>{"-"}));
  EXPECT_EQ(MidiDeviceItems({nullptr, " Keys ", "_Pad"}), (std::vector<std::string>{"-", "Keys", "_Pad"}));
  EXPECT_EQ(MidiDeviceItems({}), (std::vector<std::string>{"-"}));
}

// The combos offer the lists (names taken as they stand, "#" and "_"
// included) and preselect the settings' items; a stored MidiDevice "-"
// gives the first MIDI input device.
TEST_F(DeviceUnitTest, FormListsAndPreselection) {
  PortInputDevice = "SYSTEM";
  TDeviceForm form(nullptr);
  EXPECT_EQ(Texts(form.OutputCombo),
            (std::vector<std::string>{"HDA Intel: Analog (hw:0,0)", "system", "Out #1_x"}));
  EXPECT_EQ(Texts(form.InputCombo), (std::vector<std::string>{"-", "HDA Intel: Analog (hw:0,0)", "system"}));
  EXPECT_EQ(Texts(form.MidiCombo), (std::vector<std::string>{"-", "USB Keys"}));
  EXPECT_EQ(form.OutputCombo->Combo->Text, "system");
  EXPECT_EQ(form.InputCombo->Combo->Text, "system");
  EXPECT_EQ(PortInputDevice, "system");
  EXPECT_EQ(form.MidiCombo->Combo->Text, "USB Keys");
  EXPECT_FALSE(form.OversampleSwitch->Down);
  // Layout: client width = combo width + 8; the buttons share the
  // switch's row inside it; the height ends 4 below that row.
  EXPECT_EQ(form.Width, form.OutputCombo->Combo->Width + 8);
  EXPECT_EQ(form.OkButton->Top, form.OversampleSwitch->Top);
  EXPECT_EQ(form.CancelButton->Top, form.OversampleSwitch->Top);
  EXPECT_LE(form.CancelButton->Left + form.CancelButton->Width, form.Width - 4);
  EXPECT_GE(form.OkButton->Left, form.OversampleSwitch->Left + form.OversampleSwitch->Width);
  EXPECT_EQ(form.Height, form.OversampleSwitch->Top + form.OversampleSwitch->Height + 4);
}

// A setting that names no item selects the first item, which confirming
// stores: numbers and bracket names match devices at the start, not here.
TEST_F(DeviceUnitTest, UnknownSettingsSelectTheFirstItem) {
  PortAudioDevice = "2";
  PortInputDevice = "hw:0,0";
  MidiDevices.clear();
  PortMidiDevice = "Keys";
  EXPECT_TRUE(Run([](TDeviceForm& form) { ClickControl(form, form.OkButton); }));
  EXPECT_EQ(PortAudioDevice, "HDA Intel: Analog (hw:0,0)");
  EXPECT_EQ(PortInputDevice, "-");
  EXPECT_EQ(PortMidiDevice, "-");
  const TMemIniFile saved(Config);
  EXPECT_EQ(saved.ReadString("PortAudio", "AudioDevice", ""), "HDA Intel: Analog (hw:0,0)");
  EXPECT_EQ(saved.ReadString("PortAudio", "InputDevice", ""), "-");
  EXPECT_EQ(saved.ReadString("PortAudio", "MidiDevice", ""), "-");
  EXPECT_FALSE(saved.ValueExists("Audio", "Oversample"));
}

// OK with Oversample switched on at 44100: [Audio] Oversample is written
// and the engine runs at 88200; the chosen devices are stored.
TEST_F(DeviceUnitTest, OkStoresTheChoice) {
  EXPECT_TRUE(Run([](TDeviceForm& form) {
    Pick(form.OutputCombo, "Out #1_x");
    Pick(form.InputCombo, "HDA Intel: Analog (hw:0,0)");
    Pick(form.MidiCombo, "-");
    ClickControl(form, form.OversampleSwitch);
    EXPECT_TRUE(form.OversampleSwitch->Down);
    ClickControl(form, form.OkButton);
  }));
  EXPECT_EQ(OversampleOn, 1);
  EXPECT_EQ(Engine.SampleRate.load(), 88200.0f);
  EXPECT_EQ(Engine.DelayLineFrames.load(), 88200);
  const TMemIniFile saved(Config);
  EXPECT_EQ(saved.ReadInteger("Audio", "Oversample", 0), 1);
  EXPECT_EQ(saved.ReadString("Audio", "Driver", ""), "PortAudio");
  EXPECT_EQ(saved.ReadString("PortAudio", "AudioDevice", ""), "Out #1_x");
  EXPECT_EQ(saved.ReadString("PortAudio", "InputDevice", ""), "HDA Intel: Analog (hw:0,0)");
  EXPECT_EQ(saved.ReadString("PortAudio", "MidiDevice", ""), "-");
  EXPECT_EQ(PortAudioDevice, "Out #1_x");
  EXPECT_EQ(PortMidiDevice, "-");
}

// Cancel after changing the devices and the Oversample switch: the
// settings, the engine rate and the file stay as they were.  Without a
// modal answer (no display) the dialog counts as cancelled.
TEST_F(DeviceUnitTest, CancelRestores) {
  const std::string before = FileText();
  EXPECT_FALSE(Run([](TDeviceForm& form) {
    Pick(form.OutputCombo, "Out #1_x");
    ClickControl(form, form.OversampleSwitch);
    EXPECT_EQ(OversampleOn, 1);
    ClickControl(form, form.CancelButton);
  }));
  EXPECT_EQ(OversampleOn, 0);
  EXPECT_EQ(PortAudioDevice, "system");
  EXPECT_EQ(PortInputDevice, "");
  EXPECT_EQ(PortMidiDevice, "-");
  EXPECT_EQ(Engine.SampleRate.load(), 0.0f);
  EXPECT_EQ(FileText(), before);

  Headless().ModalHandler = nullptr;
  EXPECT_FALSE(ShowDeviceDialog());
  EXPECT_EQ(PortAudioDevice, "system");
  EXPECT_EQ(PortMidiDevice, "-");
  EXPECT_EQ(FileText(), before);
}

}  // namespace

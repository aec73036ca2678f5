// The editor's change hooks on a real engine: binders bound to the part's
// patch, user changes through the binders' own set-value operations, and
// the derived values, the voices, the engine lock and the rendered sound
// checked afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "editor/EditorHooks.h"
#include "editor/EditorUnit.h"
#include "engine/DelayUnit.h"
#include "embed/MorlixEmbed.h"
#include "engine/VoiceFilter.h"
#include "platform/HeadlessPlatform.h"
#include "toolkit/EditorSettings.h"

namespace {

// Render works in whole blocks of this size, so the frame counts passed to it here (256 and 4096)
// are exact multiples and its RMS divides by the frames actually rendered.
constexpr int32_t BlockFrames = 256;

// Records the engine's suspend counter whenever a binder notifies it.
class TLockProbe : public IEngineChanged {
 public:
  explicit TLockProbe(XSynthesizer& synth) : Synth(synth) {}
  // Runs when a binder notifies the engine, so a positive SeenCount shows the engine was suspended
  // at that moment; -1 means no notification came.
  void Changed() override { SeenCount = Synth.SuspendCount.load(); }
  XSynthesizer& Synth;
  int32_t SeenCount = -1;
};

// Each test gets a fresh headless platform, an engine at 44100 Hz, its part 1, and a form pointing
// at that part's patch, so hook results are read straight from the engine's own data.
class EditorHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform is installed before anything else is created, and TearDown shuts it down only
    // after the form and engine are gone.
    SetPlatform(std::make_unique<THeadlessPlatform>());
    ResetInterfaceSettings();
    Handle = EmbedCreate("MorlixHooksTest");
    ASSERT_NE(Handle, nullptr);
    EmbedSetSampleRate(Handle, 44100.0f);
    EmbedSetBlockSize(Handle, BlockFrames);
    // The tests rely on the embed handle being the synthesizer object itself.
    Synth = static_cast<XSynthesizer*>(Handle);
    Part = Synth->Part(1);
    ASSERT_NE(Part, nullptr);
    // No suspension at the start, so a later SuspendCount of 0 shows that each hook released the
    // lock it took.
    ASSERT_EQ(Synth->SuspendCount.load(), 0);
    // TearDown deletes the form before closing the engine, so the form never outlives the
    // synthesizer it was given.
    Form = new TEditorForm(nullptr, Synth);
    Form->Part = Part;
    Form->Patch = Part->Patch;
    // Every binder the helpers create is placed on this box.
    Page = new XScrollBox(Form);
    Page->SetParent(Form);
  }
  void TearDown() override {
    delete Form;
    EmbedClose(Handle);
    PlatformShutdown();
  }

  XPatch& P() { return *Part->Patch; }
  XPatchWork& Voice(int i) { return *P().Voices[i]; }

  // Binds a binder to a field of the part's patch as the page builders do.
  template <typename T>
  T* Bind(T* binder, const void* field, TParamKind kind) {
    binder->Data = Part->Patch;
    // The binder's offset is the field's byte distance from the start of the patch.
    binder->Offset = static_cast<int32_t>(static_cast<const uint8_t*>(field) - reinterpret_cast<uint8_t*>(Part->Patch));
    binder->Kind = kind;
    // The lane is the 4-byte word within the field's 16-byte group, plus one: a field at offset 36
    // gives (36 & 15) >> 2 = 1, so lane 2.
    binder->Lane = ((binder->Offset & 15) >> 2) + 1;
    binder->Group = binder->Lane;
    binder->Modified = &Part->Modified;
    // Loading first makes the binder's value match the patch, so the test's first move is a real
    // change.
    binder->Load();
    return binder;
  }
  // The wide default range keeps every value these tests use inside the slider's limits; a null
  // hook leaves OnStore unset.
  XParamSlider* Slider(const void* field, TParamKind kind, void (TEditorForm::*hook)(XParamSlider*),
                       double min = -100000, double max = 100000) {
    auto* s = new XParamSlider(Form, "S", Page, 0, min, max, 1e9, 1e9, 0, "");
    Bind(s, field, kind);
    // The lambda holds the form pointer and the member-function pointer by value, so the hook runs
    // on the fixture's form whenever the slider stores.
    if (hook) s->OnStore = [form = Form, hook](XParamSlider* x) { (form->*hook)(x); };
    return s;
  }
  // Combos are always bound as integers, and the hook is installed without a null check, so
  // callers always pass one.
  XParamCombo* Combo(const void* field, void (TEditorForm::*hook)(XParamCombo*), const std::string& items = "") {
    auto* c = new XParamCombo(Form, "C", Page, 0, 0, items, true, "", nullptr, false);
    Bind(c, field, IntegerInteger);
    c->OnStore = [form = Form, hook](XParamCombo* x) { (form->*hook)(x); };
    return c;
  }
  // OnValue is set before Bind so that the Load inside Bind compares the patch word with it.
  XParamButton* Button(const void* field, void (TEditorForm::*hook)(XParamButton*), uint32_t onValue = 0xFFFFFFFF) {
    auto* b = new XParamButton(Form, "B", Page, 0, 0);
    b->OnValue = onValue;
    Bind(b, field, IntegerInteger);
    b->OnStore = [form = Form, hook](XParamButton* x) { (form->*hook)(x); };
    return b;
  }
  // A user change of a slider (no glide).
  static void Move(XParamSlider* s, float value) { s->SetValueSmooth(value, false, true, 0); }

  // Builds a one-event MIDI list on the stack; ProcessEvents is handed it directly, and each call
  // carries one three-byte message such as 0x90 (note on, channel 1).
  void Midi(uint8_t status, uint8_t data1, uint8_t data2) {
    Reduced::VstMidiEvent event{};
    event.type = Reduced::kVstMidiType;
    event.byteSize = sizeof event;
    event.midiData[0] = status;
    event.midiData[1] = data1;
    event.midiData[2] = data2;
    Reduced::VstEvents list{1, {&event}};
    Synth->ProcessEvents(&list);
  }
  // RMS of the left channel over frames, rendered in blocks.
  double Render(int32_t frames) {
    std::vector<float> left(BlockFrames), right(BlockFrames);
    float* outputs[2] = {left.data(), right.data()};
    double sum = 0;
    for (int32_t done = 0; done < frames; done += BlockFrames) {
      // No input buffers are passed; the synth renders from its voices alone.
      Synth->ProcessAudio(nullptr, outputs, BlockFrames);
      for (float x : left) sum += double(x) * x;
    }
    return std::sqrt(sum / frames);
  }
  // Counts every non-null voice slot whose state is below VoiceIdle, over all slots and not just
  // up to LastVoice.
  int SoundingVoices() {
    int n = 0;
    for (PXPatchWork v : P().Voices)
      if (v && VoiceState(*v) < VoiceIdle) ++n;
    return n;
  }
  // One note held and rendered for a block, so that a voice sounds.
  void Sound(uint8_t note) {
    Midi(0x90, note, 100);
    Render(BlockFrames);
    ASSERT_GT(SoundingVoices(), 0);
  }

  TMorlixHandle Handle = nullptr;
  XSynthesizer* Synth = nullptr;
  XMulti* Part = nullptr;
  TEditorForm* Form = nullptr;
  XScrollBox* Page = nullptr;
};

// Gives the raw bit pattern of a float, so button words holding floats can be compared exactly;
// memcpy copies the four bytes without reinterpreting the pointer.
uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}

// ---------------------------------------------------------------- oscillators

TEST_F(EditorHooksTest, PitchEditsReachTheSoundingVoiceWithoutTheLock) {
  // A sounding voice is needed so that the pitch hooks' effect on a live voice can be read.
  Sound(69);
  XPatchWork& v = Voice(0);
  const float before = v.OscFreq[1];
  XParamSlider* semitone = Slider(&P().AuxOscSemitone[1], SingleSingle, &TEditorForm::PitchChanged);
  XParamSlider* tracking = Slider(&P().AuxOscTracking[1], SingleSingle, &TEditorForm::PitchChanged);
  // Tracking 1 makes the pitch scale 1/12, so 12 semitones then give 12 × 1/12 = one octave, a
  // frequency ratio of 2.
  Move(tracking, 1.0f);
  Move(semitone, 12.0f);
  // The offset combines semitone and detune and subtracts the centre note.
  EXPECT_FLOAT_EQ(P().OscPitchOffset[1], 12.0f + P().AuxOscDetune[1] - P().AuxOscCenter[1]);
  EXPECT_FLOAT_EQ(P().OscPitchScale[1], 1.0f / 12.0f);
  EXPECT_NEAR(v.OscFreq[1] / before, 2.0, 0.02);

  XParamSlider* fixed = Slider(&P().AuxOscFixedFreq[1], SingleSingle, &TEditorForm::FixedFreqChanged);
  // A nonzero fixed frequency clears the key mask, so the voice plays exactly 440 whatever key is
  // held.
  Move(fixed, 440.0f);
  EXPECT_EQ(P().OscKeyMask[1], 0u);
  EXPECT_FLOAT_EQ(v.OscFreq[1], 440.0f);
  Move(fixed, 0.0f);  // the pitch follows the key again
  // Zero restores the all-ones key mask and with it the octave-up ratio.
  EXPECT_EQ(P().OscKeyMask[1], 0xFFFFFFFFu);
  EXPECT_NEAR(v.OscFreq[1] / before, 2.0, 0.02);

  XParamSlider* range = Slider(&P().AuxOscRange[2], SingleSingle, &TEditorForm::OscRangeChanged);
  // Only the extremes are checked: range 0 gives the all-ones mask and range 100 gives 0.
  Move(range, 0.0f);
  EXPECT_EQ(P().OscRangeMask[2], 0xFFFFFFFFu);
  Move(range, 100.0f);
  EXPECT_EQ(P().OscRangeMask[2], 0u);

  XParamSlider* center = Slider(&P().AuxOscCenter[3], SingleInteger, &TEditorForm::OscCenterChanged);
  // The centre is bound as an integer; 72 selects NotePitch[72] and is subtracted in the pitch
  // offset.
  Move(center, 72.0f);
  EXPECT_FLOAT_EQ(P().OscCenterFreq[3], NotePitch[72]);
  EXPECT_FLOAT_EQ(P().OscPitchOffset[3], P().AuxOscSemitone[3] + P().AuxOscDetune[3] - 72.0f);

  // The button's on and off words are float bit patterns; OffValue is set only after Bind has
  // loaded it.
  XParamButton* pitchExp = Button(&P().AuxOscPitchExp[0], &TEditorForm::PitchExpChanged, Bits(0.70710677f));
  pitchExp->OffValue = Bits(1.0f);
  pitchExp->SetValue(true);
  EXPECT_NE(P().OscExpCurve[0], 0.0f);
  pitchExp->SetValue(false);
  EXPECT_EQ(P().OscExpCurve[0], 0.0f);
  // None of the pitch, range or curve hooks took the engine lock.
  EXPECT_EQ(Form->HookLocks, 0);
}

TEST_F(EditorHooksTest, FmInputRoutesEveryVoiceUnderTheLock) {
  // Items carry a value after '#'; SetIndex is given that value, so 6 picks Osc2.
  XParamCombo* input = Combo(&P().AuxOscFMInput1[2], &TEditorForm::FMInputChanged, "None\rOsc1#5\rOsc2#6\rOsc3#7\rOsc4#8");
  // VoiceSlot is the byte offset of OscFMSource[2] inside a voice, where the hook writes each
  // voice's routing.
  input->VoiceSlot = static_cast<int32_t>(offsetof(XPatchWork, OscFMSource) + 2 * sizeof(uint32_t));
  input->SetIndex(6);
  // One lock for the change, and the suspend count back at 0 shows it was released.
  EXPECT_EQ(Form->HookLocks, 1);
  EXPECT_EQ(Synth->SuspendCount.load(), 0);
  EXPECT_EQ(P().AuxOscFMMode, 1u);
  // Every voice up to LastVoice receives the routing for input value 6.
  for (int i = 0; i <= P().LastVoice; ++i) {
    EXPECT_NE(Voice(i).OscFMSource[2], 0u);
    EXPECT_EQ(Voice(i).OscFMSource[2], MultiParamOffset(&Voice(i), 6));
  }
  // Choosing None clears the FM mode and the routing; voice 15 is checked as the last slot.
  input->SetIndex(0);
  EXPECT_EQ(Form->HookLocks, 2);
  EXPECT_EQ(P().AuxOscFMMode, 0u);
  EXPECT_EQ(Voice(15).OscFMSource[2], 0u);
}

// ---------------------------------------------------------------- filters

TEST_F(EditorHooksTest, FilterTypeSetsTheWeightsAndPole1Init) {
  struct TCase {
    uint32_t Type;
    float Weights[5];
    float Pole1Init;
  };
  // Types 8 and 12 share weights, so a type above 8 is covered; Pole1Init is 1 only for types 0 to
  // 2.
  const TCase cases[] = {{0, {0, 0, 0, 0, 1}, 1},   {1, {0, 0, 0, 1, 0}, 1},  {2, {0, 0, 1, 0, 0}, 1},
                         {3, {0, 1, 0, 0, 0}, 0},   {4, {1, -4, 6, -4, 1}, 0}, {5, {0, 0, 2, -4, 2}, 0},
                         {6, {1, -2, 2, 0, 0}, 0},  {7, {0, -1, 0, 0, 1}, 0},  {8, {1, 0, 0, 0, 0}, 0},
                         {12, {1, 0, 0, 0, 0}, 0}};
  // With no items, SetIndex takes the raw type number.
  XParamCombo* type = Combo(&P().FilterType[2], &TEditorForm::FilterTypeChanged);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    type->SetIndex(int32_t(c.Type));
    const float got[5] = {P().FilterPole0[2], P().FilterPole1[2], P().FilterPole2[2], P().FilterPole3[2],
                          P().FilterPole4[2]};
    // Exact comparison is meant: all the weights are small integers.
    for (int w = 0; w < 5; ++w) EXPECT_EQ(got[w], c.Weights[w]);
    EXPECT_EQ(P().FilterPole1Init[2], c.Pole1Init);
  }
  EXPECT_EQ(Form->HookLocks, 0);
}

TEST_F(EditorHooksTest, FilterTypeChangeCanBeUndoneOnThePole1InitSlider) {
  // Written into the patch before binding, so the slider loads 0.25.
  P().FilterPole1Init[1] = 0.25f;
  XParamSlider* pole1Init = Slider(&P().FilterPole1Init[1], SingleSingle, nullptr, -8, 8);
  // Slot 2 is where the type hook finds filter 1's init slider, as the built-page test also shows.
  Form->Pole1InitSliders[2] = pole1Init;
  XParamCombo* type = Combo(&P().FilterType[1], &TEditorForm::FilterTypeChanged);

  type->SetIndex(4);  // "HighPass4"
  // Type 4 gives the weights 1, -4, 6, -4, 1 and clears Pole1Init.
  EXPECT_EQ(P().FilterPole0[1], 1.0f);
  EXPECT_EQ(P().FilterPole2[1], 6.0f);
  EXPECT_EQ(P().FilterPole1Init[1], 0.0f);
  EXPECT_EQ(pole1Init->Value, 0.0f);  // the slider was reloaded
  // The hook records its write on the slider as one undo step, so Undo brings back the user's 0.25
  // and empties the list.
  ASSERT_EQ(pole1Init->UndoList.size(), 1u);
  pole1Init->Undo();
  EXPECT_EQ(P().FilterPole1Init[1], 0.25f);
  EXPECT_TRUE(pole1Init->UndoList.empty());

  type->SetIndex(2);  // "LowPass2"
  EXPECT_EQ(P().FilterPole1Init[1], 1.0f);
  EXPECT_EQ(pole1Init->Value, 1.0f);
}

TEST_F(EditorHooksTest, FilterRangeAndTrackingFollowTheEdit) {
  XParamSlider* range = Slider(&P().FilterRange[0], SingleSingle, &TEditorForm::FilterRangeChanged);
  Move(range, 0.0f);
  EXPECT_EQ(P().FilterRangeMask[0], 0xFFFFFFFFu);
  Move(range, 500.0f);
  EXPECT_EQ(P().FilterRangeMask[0], 0u);

  // With tracking 1 the scale is 1/12, so 84 - 60 = 24 semitones give a key factor of 2^(24/12) =
  // 4; tracking 0 gives 1.
  Sound(84);  // two octaves above the filter centre 60
  XParamSlider* tracking = Slider(&P().FilterTracking[3], SingleSingle, &TEditorForm::FilterTrackChanged);
  Move(tracking, 1.0f);
  EXPECT_FLOAT_EQ(P().FilterTrackScale[3], 1.0f / 12.0f);
  EXPECT_NEAR(Voice(0).FilterKeyFactor[3], 4.0, 0.04);
  Move(tracking, 0.0f);
  EXPECT_NEAR(Voice(0).FilterKeyFactor[3], 1.0, 0.01);
  EXPECT_EQ(Form->HookLocks, 0);
}

// ---------------------------------------------------------------- LFOs

TEST_F(EditorHooksTest, LfoSpeedShapeAndQuantize) {
  XParamSlider* rate = Slider(&P().LfoRate[0], SingleSingle, &TEditorForm::LfoRateChanged);
  XParamButton* clocked = Button(&P().LfoClocked[0], &TEditorForm::LfoClockedChanged);
  // A free LFO's speed equals its rate; clocked, the speed is 1/rate (4 gives 0.25), and rate 0
  // gives speed 0 rather than a division.
  Move(rate, 4.0f);
  EXPECT_FLOAT_EQ(P().LfoSpeed[0], 4.0f);
  clocked->SetValue(true);
  EXPECT_FLOAT_EQ(P().LfoSpeed[0], 0.25f);
  Move(rate, 0.0f);
  EXPECT_EQ(P().LfoSpeed[0], 0.0f);
  EXPECT_EQ(Form->HookLocks, 0);

  XParamCombo* shape = Combo(&P().LfoShape[1], &TEditorForm::LfoShapeChanged);
  shape->SetIndex(3);
  // The shape picks its table from the patch memory; the NE check ensures shape 3 differs from
  // shape 0, so the test proves a change.
  EXPECT_EQ(P().LfoTable[1], uint32_t(P().Memory->LfoShapes[3]));
  EXPECT_NE(P().LfoTable[1], uint32_t(P().Memory->LfoShapes[0]));
  // Only the shape hook took the lock; rate and clocked did not.
  EXPECT_EQ(Form->HookLocks, 1);

  // The slider is inverted: shown value v stores 8191 - v, so 0 stores 8191 (mask 1023) and 8191
  // stores 0 (mask 0).
  XParamSlider* quantize = Slider(&P().LfoQuantize[2], IntegerInteger, &TEditorForm::QuantizeChanged, 0, 8191);
  quantize->OnLoad = [this](XParamSlider* s) { Form->QuantizeLoaded(s); };
  Move(quantize, 0.0f);
  EXPECT_EQ(P().LfoQuantize[2], 8191u);
  EXPECT_EQ(P().LfoQuantizeMask[2], 1023u);
  Move(quantize, 8191.0f);
  EXPECT_EQ(P().LfoQuantize[2], 0u);
  EXPECT_EQ(P().LfoQuantizeMask[2], 0u);
  // Loading through QuantizeLoaded inverts again: 8000 shows as 8191 - 8000 = 191.
  P().LfoQuantize[2] = 8000;
  quantize->Load();
  EXPECT_EQ(quantize->Value, 191.0f);
  EXPECT_EQ(Form->HookLocks, 1);
}

// ---------------------------------------------------------------- envelopes

TEST_F(EditorHooksTest, EnvelopeTimesGiveRates) {
  XParamSlider* time = Slider(&P().EnvTime[1][2], SingleSingle, &TEditorForm::EnvTimeChanged);
  // Time -1 gives rate 0, time 0 gives the 10000 limit instead of a division by zero, and
  // otherwise the rate is 1/time, so 0.5 gives 2.
  Move(time, -1.0f);
  EXPECT_EQ(P().EnvRate[1][2], 0.0f);  // the stage holds
  Move(time, 0.0f);
  EXPECT_FLOAT_EQ(P().EnvRate[1][2], 10000.0f);
  Move(time, 0.5f);
  EXPECT_FLOAT_EQ(P().EnvRate[1][2], 2.0f);
  // Every rate follows its time, whichever slider moved.
  P().EnvTime[3][0] = 0.25f;
  P().EnvTime[5][1] = 1.0f;
  Move(time, 0.5f);
  EXPECT_FLOAT_EQ(P().EnvRate[3][0], 4.0f);
  EXPECT_EQ(P().EnvRate[5][1], 0.0f);
  EXPECT_EQ(Form->HookLocks, 0);
}

TEST_F(EditorHooksTest, EnvelopeStepListsShowTheTargetStage) {
  const std::string stages = "Stage0 [A]\rStage1 [D]\rStage2 [S]\rStage3\rStage4 [R]\rStop/End";
  struct TCase {
    int Stage, Target;
    int32_t Stored;
  };
  // The cases fit Stored = (Target - Stage) × 16: stage 1 to 3 gives 32, and stage 4 to 0 gives
  // -64.
  const TCase cases[] = {{1, 3, 32}, {2, 2, 0}, {4, 0, -64}};
  int locks = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stage);
    XParamCombo* step = Combo(&P().EnvStep[c.Stage][1], &TEditorForm::EnvStepChanged, stages);
    step->OnLoad = [this](XParamCombo* x) { Form->EnvStepLoaded(x); };
    step->SetIndex(c.Target);
    EXPECT_EQ(P().EnvStep[c.Stage][1], c.Stored);
    EXPECT_EQ(Form->HookLocks, ++locks);
    // The value is spoiled first, so the check proves that Load rebuilt the index from the stored
    // step through EnvStepLoaded.
    step->Value = -1;
    step->Load();
    EXPECT_EQ(step->Value, c.Target);
    EXPECT_EQ(step->Combo->Text, step->Items()[std::size_t(c.Target)].Text);
  }
}

TEST_F(EditorHooksTest, EnvelopeCurveTakesItsTable) {
  XParamCombo* curve = Combo(&P().EnvCurve[2][3], &TEditorForm::EnvCurveChanged);
  curve->SetIndex(7);
  EXPECT_EQ(P().EnvTable[2][3], uint32_t(P().Memory->EnvShapes[7]));
  curve->SetIndex(21);
  EXPECT_EQ(P().EnvTable[2][3], uint32_t(P().Memory->EnvShapes[21]));
  // Only the edited stage's table moved; each curve change took the lock once.
  EXPECT_EQ(P().EnvTable[2][2], uint32_t(P().Memory->EnvShapes[P().EnvCurve[2][2]]));  // untouched
  EXPECT_EQ(Form->HookLocks, 2);
}

// ---------------------------------------------------------------- modulation

TEST_F(EditorHooksTest, SourceCodesAndRouting) {
  const int k = 5;
  XParamCombo* source =
      Combo(&P().ModSource[k], &TEditorForm::SourceChanged, "None#0\rLFO4#4\rConstant#65535\rCC000#64\rCC001#65\rPressure#193");
  source->OnLoad = [this](XParamCombo* x) { Form->SourceLoaded(x); };
  source->VoiceSlot = static_cast<int32_t>(offsetof(XPatchWork, ModSrcOffset) + k * sizeof(uint32_t));
  struct TCase {
    int32_t Shown, Stored;
  };
  // Shown codes from 64 up are stored as 63 - code (65 gives -2, 193 gives -130); smaller codes
  // and 65535 are stored unchanged.
  const TCase cases[] = {{65, -2}, {64, -1}, {193, -130}, {65535, 65535}, {4, 4}, {0, 0}};
  int locks = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Shown);
    source->SetIndex(c.Shown);
    EXPECT_EQ(P().ModSource[k], c.Stored);
    EXPECT_EQ(Form->HookLocks, ++locks);
    // Every voice's source offset follows the stored code.
    for (int i = 0; i <= P().LastVoice; ++i) EXPECT_EQ(Voice(i).ModSrcOffset[k], ModSourceOffset(&Voice(i), c.Stored));
    // The value is spoiled so that SourceLoaded must map the stored code back to the shown one.
    source->Value = -7;
    source->Load();
    EXPECT_EQ(source->Value, c.Shown);
  }
  EXPECT_EQ(Synth->SuspendCount.load(), 0);

  XParamCombo* amp = Combo(&P().VolumeModSource, &TEditorForm::AmpSourceChanged);
  // The same coding applies: 63 - 66 = -3; voice 7 is checked as a voice other than the first.
  amp->SetIndex(66);  // controller 2
  EXPECT_EQ(P().VolumeModSource, -3);
  EXPECT_EQ(Voice(7).AmpSource, ModSourceOffset(&Voice(7), -3));
  amp->SetIndex(8);
  EXPECT_EQ(Voice(7).AmpSource, ModSourceOffset(&Voice(7), 8));
  EXPECT_EQ(Form->HookLocks, locks + 2);
}

TEST_F(EditorHooksTest, DestinationsMoveTheContributionAndTheGroups) {
  struct TMatrix {
    int32_t* Dest;
    uint32_t* GroupOn;
    int32_t* LastGroup;
    std::size_t OffsetsAt, OutAt;
    void (TEditorForm::*Hook)(XParamCombo*);
  };
  // Both matrices run through one loop: the field pointers and the byte offsets of the per-voice
  // arrays select which matrix is checked.
  const TMatrix matrices[] = {
      {P().ModDest, P().ModGroupOn, &P().ModLastGroup, offsetof(XPatchWork, ModDstOffset),
       offsetof(XPatchWork, ModOut), &TEditorForm::DestChanged},
      {P().MidiModDest, P().MidiModGroupOn, &P().MidiModLastGroup, offsetof(XPatchWork, MidiDstOffset),
       offsetof(XPatchWork, MidiOut), &TEditorForm::MidiDestChanged}};
  const int k = 9;  // row 3, slot 2
  int locks = 0;
  for (const TMatrix& m : matrices) {
    SCOPED_TRACE(m.OffsetsAt);
    // Clearing every destination and row group makes the group checks start from an empty matrix.
    for (int j = 0; j < ModSlots; ++j) m.Dest[j] = 0;
    for (int g = 0; g < 4; ++g) m.GroupOn[g] = 0;
    // These give a voice's offset and output arrays by byte offset, so one body checks both
    // matrices.
    auto offsets = [&](int i) { return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&Voice(i)) + m.OffsetsAt); };
    auto outs = [&](int i) { return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(&Voice(i)) + m.OutAt); };
    // Voice 4 modulates its pitch through slot k with 0.5.
    XPatchWork& v = Voice(4);
    offsets(4)[k] = ModDestOffset(&v, 73);
    v.PitchMod = 0.75f;
    outs(4)[k] = 0.5f;

    XParamCombo* dest = Combo(&m.Dest[k], m.Hook);
    dest->SetIndex(13);  // Filter1Cutoff
    EXPECT_EQ(Form->HookLocks, ++locks);
    // Retargeting withdraws the slot's old contribution: 0.75 - 0.5 = 0.25, and the slot's output
    // is zeroed.
    EXPECT_FLOAT_EQ(v.PitchMod, 0.25f);
    EXPECT_EQ(outs(4)[k], 0.0f);
    for (int i = 0; i <= P().LastVoice; ++i) EXPECT_EQ(offsets(i)[k], ModDestOffset(&Voice(i), 13));
    // LastGroup is four times the highest row in use: 8 for slot 9 (row 2), 12 once slot 13 (row
    // 3) is used, and 0 when no row is.
    EXPECT_EQ(m.GroupOn[2], 1u);
    EXPECT_EQ(*m.LastGroup, 8);

    m.Dest[13] = 5;  // a slot of row 4, set in the patch
    XParamCombo* other = Combo(&m.Dest[13], m.Hook);
    // The value already in the patch is chosen again; the lock count below shows the hook still
    // ran.
    other->SetIndex(5);
    EXPECT_EQ(*m.LastGroup, 12);
    other->SetIndex(0);
    EXPECT_EQ(m.GroupOn[3], 0u);
    EXPECT_EQ(*m.LastGroup, 8);
    dest->SetIndex(0);
    EXPECT_EQ(m.GroupOn[2], 0u);
    EXPECT_EQ(*m.LastGroup, 0);
    locks += 3;
    EXPECT_EQ(Form->HookLocks, locks);
  }
}

// ---------------------------------------------------------------- voice and part

TEST_F(EditorHooksTest, PlayNoteStartsAndStopsANoteUnderTheLock) {
  XParamSlider* playNote = Slider(&P().PlayNote, IntegerInteger, &TEditorForm::PlayNoteChanged, -1, 127);
  // Value 60 starts a note on voice 0 under the lock, and -1 releases it, taking the lock a second
  // time.
  Move(playNote, 60.0f);
  EXPECT_EQ(Form->HookLocks, 1);
  ASSERT_EQ(SoundingVoices(), 1);
  EXPECT_EQ(Voice(0).Note, 60);
  EXPECT_GT(Render(4096), 0.001);
  Move(playNote, -1.0f);
  EXPECT_EQ(Form->HookLocks, 2);
  EXPECT_GE(VoiceState(Voice(0)), VoiceReleased);
}

TEST_F(EditorHooksTest, PolyphonyChangesWhichNotesSound) {
  // Built by hand, not through Bind: PolyphonyLoaded and PolyphonyChanged map between the shown
  // count and LastVoice, with 16 shown for LastVoice 15.
  auto* polyphony = new XParamSlider(Form, "Polyphony", Page, 0, 0, 16, 1e9, 1e9, 0, "");
  polyphony->Data = Part->Patch;
  polyphony->Kind = IntegerInteger;
  polyphony->KeepUnmodified = true;
  TLockProbe probe(*Synth);
  // The probe stands in as the slider's engine, so its notification records the suspend count.
  polyphony->Engine = &probe;
  polyphony->OnLoad = [this](XParamSlider* s) { Form->PolyphonyLoaded(s); };
  polyphony->OnStore = [this](XParamSlider* s) { Form->PolyphonyChanged(s); };
  polyphony->Load();
  EXPECT_EQ(polyphony->Value, 16.0f);

  Move(polyphony, 0.0f);
  EXPECT_EQ(P().LastVoice, -1);
  EXPECT_EQ(Form->HookLocks, 1);
  EXPECT_GT(probe.SeenCount, 0);  // the slider's change rule ran under the lock
  EXPECT_EQ(Synth->SuspendCount.load(), 0);
  Midi(0x90, 60, 100);
  // Below 1e-6 RMS counts as silence.
  EXPECT_LT(Render(4096), 1e-6);
  EXPECT_EQ(SoundingVoices(), 0);

  Move(polyphony, 1.0f);
  EXPECT_EQ(P().LastVoice, 0);
  // Two keys with one voice: the voice ends on the second key.
  Midi(0x90, 60, 100);
  Midi(0x90, 67, 100);
  EXPECT_GT(Render(4096), 0.001);
  EXPECT_EQ(SoundingVoices(), 1);
  EXPECT_EQ(Voice(0).Note, 67);  // mono: the newer key

  Move(polyphony, 16.0f);
  EXPECT_EQ(P().LastVoice, 15);
  EXPECT_EQ(SoundingVoices(), 0);  // the voices were reset
  Midi(0x90, 60, 100);
  Midi(0x90, 67, 100);
  Render(4096);
  // With the full range each of the two keys gets its own voice.
  EXPECT_EQ(SoundingVoices(), 2);
  polyphony->Load();
  EXPECT_EQ(polyphony->Value, 16.0f);
}

TEST_F(EditorHooksTest, ChannelChangesWhichNotesSound) {
  auto* channel = new XParamCombo(Form, "Channel", Page, 0, 0, "1\r2\r3\r4\r5\r6\r7\r8\r9\r10\r11\r12\r13\r14\r15\r16",
                                  true, "", nullptr, false);
  channel->Data = Part->Patch;
  channel->OnLoad = [this](XParamCombo* c) { Form->ChannelLoaded(c); };
  channel->OnStore = [this](XParamCombo* c) { Form->ChannelChanged(c); };
  // The channel is zero-based: combo index 3 is channel 4, whose note-on status is 0x93.
  Part->Channel = 5;
  channel->Load();
  EXPECT_EQ(channel->Value, 5);

  channel->SetIndex(3);
  EXPECT_EQ(Part->Channel, 3);
  // The channel hook ran without taking the lock.
  EXPECT_EQ(Form->HookLocks, 0);
  Midi(0x90, 60, 100);  // channel 1: not this part's
  EXPECT_LT(Render(4096), 1e-6);
  EXPECT_EQ(SoundingVoices(), 0);
  Midi(0x93, 60, 100);  // channel 4
  EXPECT_GT(Render(4096), 0.001);
  EXPECT_EQ(SoundingVoices(), 1);
}

TEST_F(EditorHooksTest, RatesFollowOversamplingAndUpsampling) {
  P().Oversample = 0;
  // The button stores 1 when on; the engine rate then doubles to 88200 and returns to 44100 when
  // off.
  XParamButton* oversample = Button(&P().Oversample, &TEditorForm::OversampleChanged, 1);
  oversample->SetValue(true);
  EXPECT_EQ(P().Oversample, 1u);
  EXPECT_FLOAT_EQ(P().EngineRate[0], 2 * 44100.0f);
  oversample->SetValue(false);
  EXPECT_FLOAT_EQ(P().EngineRate[0], 44100.0f);

  XParamSlider* upsample = Slider(&P().Upsample, IntegerInteger, &TEditorForm::UpsampleChanged, 1, 32);
  Move(upsample, 8.0f);
  const float gain8 = P().SampleFilterGain[0];
  Move(upsample, 1.0f);
  EXPECT_NE(P().SampleFilterGain[0], gain8);

  XParamCombo* filter = Combo(&P().SampleFilter, &TEditorForm::SampleFilterChanged, "Single\rDual\rTriple\rQuad");
  // Upsample is written straight into the patch, so the equal gain shows that the filter hook
  // recomputed it from Upsample 8.
  P().Upsample = 8;
  filter->SetIndex(2);
  EXPECT_EQ(P().SampleFilter, 2u);
  EXPECT_EQ(P().SampleFilterGain[0], gain8);
  EXPECT_EQ(Form->HookLocks, 0);
}

// ---------------------------------------------------------------- delays

TEST_F(EditorHooksTest, DelayEditsReachTheDelay) {
  XDelay* delay = P().Delay;
  ASSERT_NE(delay, nullptr);
  XParamSlider* wet = Slider(&P().DelayWet, SingleSingle, &TEditorForm::DelayChanged);
  XParamSlider* auxWet = Slider(&P().AuxDelayWet, SingleSingle, &TEditorForm::DelayChanged);
  // With both wet levels at 0 the patch holds no delay object; a nonzero aux wet attaches the
  // part's delay.
  Move(wet, 0.0f);
  Move(auxWet, 0.0f);
  EXPECT_EQ(P().DelayObject, nullptr);  // no delay runs
  Move(auxWet, 0.5f);
  EXPECT_EQ(P().DelayObject, delay);
  EXPECT_FLOAT_EQ(delay->Work->LineWetDirect[2], (1.0f + P().AuxDelayStereoWidth) * 0.5f * 0.5f);

  XParamButton* clocked = Button(&P().DelayClocked[2], &TEditorForm::DelayClockedChanged);
  // Turning on lane 2's clock sets lane 3's word to all ones, and keeps lanes 0 and 1 equal.
  clocked->SetValue(true);
  EXPECT_EQ(P().DelayClocked[3], 0xFFFFFFFFu);
  EXPECT_EQ(P().DelayClocked[1], P().DelayClocked[0]);

  XParamButton* serial = Button(&P().DelayRouting, &TEditorForm::SerialChanged);
  serial->OnLoad = [this](XParamButton* b) { Form->SerialLoaded(b); };
  serial->Load();
  EXPECT_EQ(serial->OnValue, Bits(1.0f));  // the button itself never stores a NaN
  // Without the hook, the button stores its own on word, float 1.0; with the hook, on and off
  // store 1.0 and 0.0.
  serial->OnStore = nullptr;
  serial->SetValue(true);
  EXPECT_EQ(P().DelayRouting, 1.0f);
  serial->OnStore = [this](XParamButton* b) { Form->SerialChanged(b); };
  serial->SetValue(true);
  EXPECT_EQ(P().DelayRouting, 1.0f);
  serial->SetValue(false);
  EXPECT_EQ(P().DelayRouting, 0.0f);
  // A value between 0 and 1 loads as on.
  P().DelayRouting = 0.5f;
  serial->Load();
  EXPECT_TRUE(serial->IsOn);
  EXPECT_EQ(Form->HookLocks, 0);

  P().DelayOut[1] = 0.3f;
  // The section click clears the delay output under the lock and releases it.
  Form->DelaySectionClick(nullptr);
  EXPECT_EQ(P().DelayOut[1], 0.0f);
  EXPECT_EQ(Form->HookLocks, 1);
  EXPECT_EQ(Synth->SuspendCount.load(), 0);
}

// ---------------------------------------------------------------- built pages

// The form's own pages, bound to the part's patch.
class EditorHooksPagesTest : public EditorHooksTest {
 protected:
  // Pages are built and then bound, so every page control carries its offset in the part's patch.
  void SetUp() override {
    EditorHooksTest::SetUp();
    Form->BuildPages();
    Form->BindPatch(Part->Patch);
  }
  // The page control of type T bound to the field.
  template <typename T>
  T* Control(const void* field) {
    // Returns the first component of type T bound at that offset; callers assert on the result,
    // since a miss returns null after recording a failure.
    const auto offset = static_cast<int32_t>(static_cast<const uint8_t*>(field) - reinterpret_cast<uint8_t*>(Part->Patch));
    for (TComponent* c : Form->Components()) {
      auto* binder = dynamic_cast<T*>(c);
      if (binder && binder->Offset == offset) return binder;
    }
    ADD_FAILURE() << "no control at offset " << offset;
    return nullptr;
  }
};

TEST_F(EditorHooksPagesTest, PageControlsRunTheirHooks) {
  // The page's init slider is loaded with 0.5 so that the type hook's undo step restores it.
  P().FilterPole1Init[1] = 0.5f;
  Control<XParamSlider>(&P().FilterPole1Init[1])->Load();
  XParamCombo* type = Control<XParamCombo>(&P().FilterType[1]);
  ASSERT_TRUE(type);
  type->SetIndex(4);  // "HighPass4"
  EXPECT_EQ(P().FilterPole1[1], -4.0f);
  EXPECT_EQ(P().FilterPole1Init[1], 0.0f);
  ASSERT_EQ(Form->Pole1InitSliders[2]->UndoList.size(), 1u);
  Form->Pole1InitSliders[2]->Undo();
  EXPECT_EQ(P().FilterPole1Init[1], 0.5f);

  XParamCombo* step = Control<XParamCombo>(&P().EnvStep[4][0]);
  ASSERT_TRUE(step);
  // SetItemIndex takes the position in the list, not a tagged value; stage 4 to stage 0 stores (0
  // - 4) × 16.
  step->SetItemIndex(0);  // "Stage0 [A]"
  EXPECT_EQ(P().EnvStep[4][0], -64);
  // The filter-type hook took no lock; this is the step hook's lock.
  EXPECT_EQ(Form->HookLocks, 1);
  step->Load();
  EXPECT_EQ(step->Combo->Text, "Stage0 [A]");

  const int k = 6;
  XParamCombo* source = Control<XParamCombo>(&P().MidiModSource[k]);
  ASSERT_TRUE(source);
  // The MIDI matrix codes sources as the main one does: 63 - 65 = -2.
  source->SetIndex(65);  // controller 1
  EXPECT_EQ(P().MidiModSource[k], -2);
  EXPECT_EQ(Voice(3).MidiSrcOffset[k], ModSourceOffset(&Voice(3), -2));
  EXPECT_EQ(Form->HookLocks, 2);
  source->Load();
  EXPECT_EQ(source->Value, 65);

  XParamSlider* quantize = Control<XParamSlider>(&P().LfoQuantize[0]);
  ASSERT_TRUE(quantize);
  // The page's quantize slider is inverted like the hand-built one.
  quantize->SetValueSmooth(0, false, true, 0);
  EXPECT_EQ(P().LfoQuantize[0], 8191u);
  EXPECT_EQ(P().LfoQuantizeMask[0], 1023u);
}

TEST_F(EditorHooksPagesTest, PagePolyphonyChangesWhichNotesSound) {
  XParamSlider* polyphony = nullptr;
  for (TComponent* c : Form->Components()) {
    auto* s = dynamic_cast<XParamSlider*>(c);
    // The polyphony slider is found as the unbound slider with maximum 16; the last match in the
    // component list wins.
    if (s && s->IsUnbound() && s->Max() == 16) polyphony = s;
  }
  ASSERT_TRUE(polyphony);
  EXPECT_EQ(polyphony->Value, 16.0f);
  polyphony->SetValueSmooth(0, false, true, 0);
  EXPECT_EQ(P().LastVoice, -1);
  Midi(0x90, 60, 100);
  EXPECT_LT(Render(4096), 1e-6);
  polyphony->SetValueSmooth(3, false, true, 0);
  EXPECT_EQ(P().LastVoice, 2);
  // Four keys but three voices, so exactly three sound.
  for (uint8_t note : {60, 64, 67, 72}) Midi(0x90, note, 100);
  EXPECT_GT(Render(4096), 0.001);
  EXPECT_EQ(SoundingVoices(), 3);
  // Both polyphony changes took the lock.
  EXPECT_EQ(Form->HookLocks, 2);
}

TEST(EditorHooks, LfoSpeedsOfAllLanes) {
  // Static storage is zero-filled and aligned to 16; UpdateLfoSpeeds works on this raw patch
  // memory without constructing a patch.
  alignas(16) static uint8_t storage[sizeof(XPatch)];
  auto* p = reinterpret_cast<XPatch*>(storage);
  const float rates[4] = {2.0f, 0.0f, 0.5f, 3.0f};
  const uint32_t clocked[4] = {0, 0xFFFFFFFF, 0xFFFFFFFF, 0};
  for (int l = 0; l < 4; ++l) {
    p->LfoRate[l] = rates[l];
    p->LfoClocked[l] = clocked[l];
  }
  UpdateLfoSpeeds(p);
  // Free lanes keep their rate; clocked lane 2 gets 1/0.5 = 2; clocked lane 1 with rate 0 gets 0.
  EXPECT_EQ(p->LfoSpeed[0], 2.0f);
  EXPECT_EQ(p->LfoSpeed[1], 0.0f);
  EXPECT_EQ(p->LfoSpeed[2], 2.0f);
  EXPECT_EQ(p->LfoSpeed[3], 3.0f);
  // A null patch is accepted and changes nothing.
  UpdateLfoSpeeds(nullptr);  // nothing to do
}

}  // namespace

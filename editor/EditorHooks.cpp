#include "editor/EditorHooks.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "common/CommonUnit.h"
#include "editor/EditorUnit.h"
#include "engine/DelayUnit.h"
#include "engine/VoiceFilter.h"
#include "engine/VoiceOscillator.h"

namespace {

constexpr int32_t QuantizeTop = 8191;  // LfoQuantize runs 0..8191
constexpr int32_t LastLfoShape = 24;
constexpr int32_t LastEnvCurve = 21;
constexpr int32_t DefaultEnvCurve = 5;
constexpr float MinEnvTime = 0.0001f;  // seconds; the fastest segment

// Writes one field as a whole value: a block rendered at the same moment
// reads either the old or the new value, never a mixture.
template <typename T>
void StoreWhole(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// The engine lock for the length of one hook, released on every way out
// (an exception included).
class THookLock {
 public:
  explicit THookLock(TEditorForm& form) : Form(form) {
    Form.Lock();
    ++Form.HookLocks;
  }
  ~THookLock() { Form.Unlock(); }
  THookLock(const THookLock&) = delete;
  THookLock& operator=(const THookLock&) = delete;

 private:
  TEditorForm& Form;
};

// The patch a binder is bound to, or null.
PXPatch BoundPatch(const TParamBinding& binder) { return static_cast<PXPatch>(binder.Data); }

// The patch a form-level hook works on: the form's patch, else the binder's.
PXPatch FormPatch(const TEditorForm& form, const TParamBinding& binder) {
  return form.Patch ? form.Patch : BoundPatch(binder);
}

// Lane 0..3 of the binder's field (see EditorHooks.h); an unbound binder
// falls back to its Group (1..4).
int LaneOf(const TParamBinding& binder) {
  if (binder.Offset >= 0) return (binder.Offset & 15) >> 2;
  return std::clamp(binder.Group - 1, 0, 3);
}

// Index of the element that holds the binder's field in an array field of
// the patch (count elements of stride bytes at field); -1 when the binder
// is bound elsewhere.
int ElementOf(const TParamBinding& binder, const XPatch& patch, const void* field, std::size_t stride,
              int count) {
  if (binder.Offset < 0) return -1;
  const auto base = static_cast<std::size_t>(static_cast<const uint8_t*>(field) -
                                             reinterpret_cast<const uint8_t*>(&patch));
  const auto offset = static_cast<std::size_t>(binder.Offset);
  if (offset < base) return -1;
  const std::size_t index = (offset - base) / stride;
  return index < static_cast<std::size_t>(count) ? static_cast<int>(index) : -1;
}

// Envelope row (0..5) of a binder bound to a row field such as EnvStep.
template <typename TRow>
int RowOf(const TParamBinding& binder, const XPatch& patch, const TRow (&rows)[EnvRows]) {
  return ElementOf(binder, patch, rows, sizeof(TRow), EnvRows);
}

// Every voice 0..LastVoice, sounding or not.
template <typename F>
void ForEachVoice(XPatch& patch, F apply) {
  const int32_t last = std::min(patch.LastVoice, PatchVoiceCount - 1);
  for (int32_t i = 0; i <= last; ++i) {
    if (patch.Voices[i]) apply(*patch.Voices[i]);
  }
}

// Every voice that renders (state below idle).  The state is the audio
// thread's; a voice that starts after the test computes its note from the
// patch values already written.
template <typename F>
void ForEachSoundingVoice(XPatch& patch, F apply) {
  ForEachVoice(patch, [&](XPatchWork& voice) {
    if (std::atomic_ref<int32_t>(voice.EnvSegment[3]).load(std::memory_order_relaxed) < VoiceIdle) apply(voice);
  });
}

// A voice's routing field at byte offset slot (the list's VoiceSlot).
void SetVoiceSlot(XPatchWork& voice, int32_t slot, uint32_t offset) {
  if (slot < 0 || slot % 4 != 0 || static_cast<std::size_t>(slot) + 4 > sizeof(XPatchWork)) return;
  std::memcpy(reinterpret_cast<uint8_t*>(&voice) + slot, &offset, sizeof offset);
}

// The routing tables resolve codes against the voice's arena.
bool CanRoute(const XPatch& patch) { return patch.Memory != nullptr; }

// Lane n of a switch mask: all ones where that lane of the value is 0.
void MaskWhereZero(QWord& mask, const QSingle& value, int n) {
  StoreWhole(mask[n], value[n] == 0.0f ? 0xFFFFFFFFu : 0u);
}

// The arena table offsets of the LFO shape and envelope curve lists, the
// codes limited as UpdatePatch limits them.
uint32_t LfoShapeTable(const XPatch& patch, uint32_t shape) {
  if (shape > uint32_t(LastLfoShape)) shape = 0;
  return patch.Memory ? static_cast<uint32_t>(patch.Memory->LfoShapes[shape]) : 0;
}

uint32_t EnvCurveTable(const XPatch& patch, uint32_t curve) {
  if (curve > uint32_t(LastEnvCurve)) curve = DefaultEnvCurve;
  return patch.Memory ? static_cast<uint32_t>(patch.Memory->EnvShapes[curve]) : 0;
}

// The destination side of one modulation matrix.
struct TMatrixFields {
  int32_t (XPatch::*Dest)[ModSlots];
  uint32_t (XPatch::*GroupOn)[4];
  int32_t XPatch::*LastGroup;
  uint32_t (XPatchWork::*DstOffset)[ModSlots];
  float (XPatchWork::*Out)[ModSlots];
};

constexpr TMatrixFields ModMatrixFields{&XPatch::ModDest, &XPatch::ModGroupOn, &XPatch::ModLastGroup,
                                  &XPatchWork::ModDstOffset, &XPatchWork::ModOut};
constexpr TMatrixFields MidiMatrixFields{&XPatch::MidiModDest, &XPatch::MidiModGroupOn, &XPatch::MidiModLastGroup,
                                   &XPatchWork::MidiDstOffset, &XPatchWork::MidiOut};

// Slot k has a new destination: every voice takes the slot's contribution
// back from the old destination and routes the slot to the new one; the
// slot's group (row of four) runs while any of its destinations is set, and
// the matrix runs up to the first slot of its last running group.
void RouteDestination(XPatch& patch, const TParamBinding& binder, const TMatrixFields& m) {
  const int k = ElementOf(binder, patch, patch.*m.Dest, sizeof(int32_t), ModSlots);
  if (k < 0) return;
  const int32_t code = (patch.*m.Dest)[k];
  if (CanRoute(patch)) {
    ForEachVoice(patch, [&](XPatchWork& voice) {
      ApplyModDelta(&patch, (voice.*m.DstOffset)[k], (voice.*m.Out)[k]);
      (voice.*m.DstOffset)[k] = ModDestOffset(&voice, code);
    });
  }
  const int row = k / 4;
  uint32_t on = 0;
  for (int j = 0; j < 4; ++j) {
    if ((patch.*m.Dest)[4 * row + j] != 0) on = 1;
  }
  uint32_t(&groups)[4] = patch.*m.GroupOn;
  groups[row] = on;
  int32_t last = 0;
  for (int g = 3; g >= 1; --g) {
    if (groups[g]) {
      last = 4 * g;
      break;
    }
  }
  patch.*m.LastGroup = last;
}

// A matrix or amplitude source list: codes 64..65534 as shown stand for
// the controllers, stored as 63 - code (-1 controller 0 .. -130 pressure);
// the list's routing field in every voice follows.
void RouteSource(XParamCombo& list) {
  PXPatch patch = BoundPatch(list);
  if (!patch) return;
  int32_t code = list.Value;
  if (code > 63 && code < ModSourceConstant) code = 63 - code;
  list.WriteInteger(static_cast<uint32_t>(code));
  if (list.VoiceSlot < 0 || !CanRoute(*patch)) return;
  ForEachVoice(*patch, [&](XPatchWork& voice) { SetVoiceSlot(voice, list.VoiceSlot, ModSourceOffset(&voice, code)); });
}

// DelayRouting is a Single switched by a button.  The button stores the
// bits of 1.0 and 0.0 themselves (never all ones, a NaN that a block
// starting between the store and this hook would feed into the serial
// delay path), and reads on for any nonzero routing.
void MakeSerialButton(XParamButton& button) {
  constexpr float on = 1.0f;
  uint32_t bits = 0;
  std::memcpy(&bits, &on, sizeof bits);
  button.OnValue = bits;
  button.OffValue = 0;
  button.Inverted = false;
}

}  // namespace

void UpdateLfoSpeeds(PXPatch patch) {
  if (!patch) return;
  XPatch& p = *patch;
  for (int l = 0; l < 4; ++l) {
    const float rate = p.LfoRate[l];
    const float speed = p.LfoClocked[l] == 0 ? rate : (rate == 0.0f ? 0.0f : 1.0f / rate);
    StoreWhole(p.LfoSpeed[l], speed);
  }
}

// ---------------------------------------------------------------- oscillators

void TEditorForm::PitchChanged(XParamSlider* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  const int n = LaneOf(*sender);
  StoreWhole(p->OscPitchOffset[n], p->AuxOscSemitone[n] + p->AuxOscDetune[n] - p->AuxOscCenter[n]);
  StoreWhole(p->OscPitchScale[n], p->AuxOscTracking[n] / 12.0f);
  ForEachSoundingVoice(*p, [](XPatchWork& voice) { UpdateOscillatorPitch(&voice); });
}

void TEditorForm::FixedFreqChanged(XParamSlider* sender) {
  if (PXPatch p = BoundPatch(*sender)) MaskWhereZero(p->OscKeyMask, p->AuxOscFixedFreq, LaneOf(*sender));
  PitchChanged(sender);
}

void TEditorForm::OscRangeChanged(XParamSlider* sender) {
  if (PXPatch p = BoundPatch(*sender)) MaskWhereZero(p->OscRangeMask, p->AuxOscRange, LaneOf(*sender));
  PitchChanged(sender);
}

void TEditorForm::OscCenterChanged(XParamSlider* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  const int n = LaneOf(*sender);
  if (NotePitch[ReferenceNote] == 0.0f) InitNotePitch();
  const int32_t key = std::clamp(TruncSingle(p->AuxOscCenter[n]), 0, NotePitchCount - 1);
  StoreWhole(p->OscCenterFreq[n], NotePitch[key]);
  UpdateSampleSlot(p, n + 1);
  PitchChanged(sender);
}

void TEditorForm::PitchExpChanged(XParamButton* sender) {
  if (PXPatch p = BoundPatch(*sender)) UpdateOscFlags(p);
}

void TEditorForm::FMInputChanged(XParamCombo* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  THookLock lock(*this);
  const int32_t code = sender->Value;
  if (sender->VoiceSlot >= 0 && CanRoute(*p)) {
    ForEachVoice(*p, [&](XPatchWork& voice) { SetVoiceSlot(voice, sender->VoiceSlot, MultiParamOffset(&voice, code)); });
  }
  bool any = false;
  for (int l = 0; l < 4; ++l) any = any || p->AuxOscFMInput1[l] != 0;
  p->AuxOscFMMode = any ? 1 : 0;
}

// ---------------------------------------------------------------- filters

void TEditorForm::FilterTypeChanged(XParamCombo* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  const int n = LaneOf(*sender);
  XParamSlider* pole1Init = Pole1InitSliders[n + 1];
  if (pole1Init) pole1Init->PushHistory();
  const TFilterPreset& preset = FilterTypePreset(p->FilterType[n]);
  QSingle* weights[5] = {&p->FilterPole0, &p->FilterPole1, &p->FilterPole2, &p->FilterPole3, &p->FilterPole4};
  for (int w = 0; w < 5; ++w) StoreWhole((*weights[w])[n], preset.Pole[w]);
  StoreWhole(p->FilterPole1Init[n], preset.Pole1Init);
  if (pole1Init) pole1Init->Load();
  Invalidate();
}

void TEditorForm::FilterRangeChanged(XParamSlider* sender) {
  if (PXPatch p = BoundPatch(*sender)) MaskWhereZero(p->FilterRangeMask, p->FilterRange, LaneOf(*sender));
}

void TEditorForm::FilterTrackChanged(XParamSlider* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  const int n = LaneOf(*sender);
  StoreWhole(p->FilterTrackScale[n], p->FilterTracking[n] / 12.0f);
  ForEachSoundingVoice(*p, [](XPatchWork& voice) { UpdateFilterKeyTrack(&voice); });
}

// ---------------------------------------------------------------- LFOs

void TEditorForm::LfoRateChanged(XParamSlider* sender) { UpdateLfoSpeeds(FormPatch(*this, *sender)); }

void TEditorForm::LfoClockedChanged(XParamButton* sender) { UpdateLfoSpeeds(BoundPatch(*sender)); }

void TEditorForm::LfoShapeChanged(XParamCombo* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  const int n = LaneOf(*sender);
  THookLock lock(*this);
  p->LfoTable[n] = LfoShapeTable(*p, p->LfoShape[n]);
}

// The slider shows 8191 minus what the patch keeps.
void TEditorForm::QuantizeLoaded(XParamSlider* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  sender->Value = float(QuantizeTop - static_cast<int32_t>(p->LfoQuantize[LaneOf(*sender)]));
}

void TEditorForm::QuantizeChanged(XParamSlider* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  const int n = LaneOf(*sender);
  const int32_t shown = std::clamp(TruncSingle(sender->Value), 0, QuantizeTop);
  const auto kept = static_cast<uint32_t>(QuantizeTop - shown);
  StoreWhole(p->LfoQuantize[n], kept);
  StoreWhole(p->LfoQuantizeMask[n], kept >> 3);
}

void TEditorForm::SampleLoopChanged(XParamButton* sender) {
  if (PXPatch p = BoundPatch(*sender)) UpdateSampleSlot(p, LaneOf(*sender) + 1);
}

// ---------------------------------------------------------------- envelopes

// All 24 rates, whichever time changed: a negative time holds its segment
// (rate 0), row 5 (the end) never moves, the shortest time is 0.1 ms.
void TEditorForm::EnvTimeChanged(XParamSlider* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  for (int l = 0; l < 4; ++l) {
    for (int s = 0; s < EnvRows; ++s) {
      const float time = p->EnvTime[s][l];
      const float rate = (s == 5 || time < 0.0f) ? 0.0f : 1.0f / std::max(time, MinEnvTime);
      StoreWhole(p->EnvRate[s][l], rate);
    }
  }
}

// The list of stage s shows the target stage; the patch keeps the jump in
// bytes of a row (16 per stage, negative backwards).
void TEditorForm::EnvStepLoaded(XParamCombo* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  const int s = RowOf(*sender, *p, p->EnvStep);
  if (s < 0) return;
  sender->Value = s + p->EnvStep[s][LaneOf(*sender)] / 16;
}

void TEditorForm::EnvStepChanged(XParamCombo* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  const int s = RowOf(*sender, *p, p->EnvStep);
  if (s < 0) return;
  THookLock lock(*this);
  p->EnvStep[s][LaneOf(*sender)] = (sender->Value - s) * 16;
}

void TEditorForm::EnvCurveChanged(XParamCombo* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  const int s = RowOf(*sender, *p, p->EnvCurve);
  if (s < 0) return;
  const int n = LaneOf(*sender);
  THookLock lock(*this);
  p->EnvTable[s][n] = EnvCurveTable(*p, p->EnvCurve[s][n]);
}

// ---------------------------------------------------------------- modulation

// Controller codes are stored negative and shown as 64 .. 193.  Loading
// changes only what the list shows.
void TEditorForm::SourceLoaded(XParamCombo* sender) {
  if (sender->Value < 0) sender->Value = 63 - sender->Value;
}

void TEditorForm::SourceChanged(XParamCombo* sender) {
  THookLock lock(*this);
  RouteSource(*sender);
}

void TEditorForm::AmpSourceChanged(XParamCombo* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  THookLock lock(*this);
  RouteSource(*sender);
  if (!CanRoute(*p)) return;
  ForEachVoice(*p, [&](XPatchWork& voice) { voice.AmpSource = ModSourceOffset(&voice, p->VolumeModSource); });
}

void TEditorForm::DestChanged(XParamCombo* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  THookLock lock(*this);
  RouteDestination(*p, *sender, ModMatrixFields);
}

void TEditorForm::MidiDestChanged(XParamCombo* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  THookLock lock(*this);
  RouteDestination(*p, *sender, MidiMatrixFields);
}

// ---------------------------------------------------------------- voice and part

void TEditorForm::PlayNoteChanged(XParamSlider* sender) {
  if (!Part) return;
  THookLock lock(*this);
  if (TruncSingle(sender->Value) < 0)
    Part->AllNotesOff();
  else
    Part->PlayNote();
}

void TEditorForm::ChannelLoaded(XParamCombo* sender) { sender->Value = Part ? Part->Channel : 0; }

// One byte, read by the audio thread's channel filter: no lock.
void TEditorForm::ChannelChanged(XParamCombo* sender) {
  if (Part) StoreWhole(Part->Channel, static_cast<uint8_t>(sender->Value & 0xFF));
}

void TEditorForm::PolyphonyLoaded(XParamSlider* sender) {
  if (PXPatch p = FormPatch(*this, *sender)) sender->Value = float(p->LastVoice + 1);
}

// 0 voices (LastVoice -1) silence the part; 16 is the most it has.
void TEditorForm::PolyphonyChanged(XParamSlider* sender) {
  PXPatch p = FormPatch(*this, *sender);
  if (!p) return;
  THookLock lock(*this);
  const int32_t voices = std::clamp(TruncSingle(sender->Value), 0, PatchVoiceCount);
  p->LastVoice = voices - 1;
  sender->SetValue(float(voices), true, true, 0);
  if (Synth)
    Synth->ResetVoices();
  else if (Part)
    Part->ResetVoices();
}

void TEditorForm::OversampleChanged(XParamButton* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  PreparePatchRate(p);
  PreparePatchCoefficients(p);
}

void TEditorForm::UpsampleChanged(XParamSlider* sender) {
  if (PXPatch p = FormPatch(*this, *sender)) PreparePatchRate(p);
}

void TEditorForm::SampleFilterChanged(XParamCombo* sender) {
  if (PXPatch p = BoundPatch(*sender)) PreparePatchRate(p);
}

// ---------------------------------------------------------------- delays

void TEditorForm::DelayChanged(XParamSlider* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  if (p->Delay) p->Delay->UpdateParameters();
  SelectDelayRoutines(p);
}

// Each delay's switch drives both of its lanes.
void TEditorForm::DelayClockedChanged(XParamButton* sender) {
  PXPatch p = BoundPatch(*sender);
  if (!p) return;
  StoreWhole(p->DelayClocked[1], p->DelayClocked[0]);
  StoreWhole(p->DelayClocked[3], p->DelayClocked[2]);
  if (p->Delay) p->Delay->UpdateParameters();
}

void TEditorForm::SerialLoaded(XParamButton* sender) {
  MakeSerialButton(*sender);
  if (PXPatch p = BoundPatch(*sender)) sender->IsOn = p->DelayRouting != 0.0f;
}

void TEditorForm::SerialChanged(XParamButton* sender) {
  MakeSerialButton(*sender);
  if (PXPatch p = BoundPatch(*sender)) StoreWhole(p->DelayRouting, sender->IsOn ? 1.0f : 0.0f);
}

// Both delays' lines cleared.
void TEditorForm::DelaySectionClick(TComponent*) {
  if (!Patch || !Patch->Delay) return;
  THookLock lock(*this);
  Patch->Delay->Reset();
}

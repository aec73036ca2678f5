// XInterface's parameter access by index and by key, and the parameter
// statistics.  See InterfaceUnit.h for the value mappings.
#include <cmath>
#include <cstring>
#include <sstream>

#include "common/CommonUnit.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceUnit.h"
#include "toolkit/ParamBinders.h"

namespace {

float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Rounding to nearest with ties to even (the FPU's default mode).
int32_t RoundEven(double v) { return int32_t(std::nearbyint(v)); }

int32_t ComboCount(XParamCombo* c) { return int32_t(c->Items().size()); }
int32_t ComboIndex(XParamCombo* c) { return c->Combo ? c->Combo->ItemIndex : 0; }

template <class T>
T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// "Set a slider": the value shown and stored (no glide), the slider's
// reference taken from its new position.
void SetSlider(XParamSlider* s, float value) {
  s->SetValue(value, false, true, 0);
  s->Store();
  s->Slider->Reference = s->Slider->Position;
}

// The shortest general decimal text of up to 15 significant digits.
std::string GeneralNumber(double v) { return FloatToStr(v); }

}  // namespace

// ---------------------------------------------------------------- getters

float XInterface::GetParameter(int32_t index) {
  // Index 0 is the "Extended" switch and has no object, so it is answered from the flag before
  // Params is read; every other index reaches the type tests below.
  if (!ValidIndex(index)) return 0;
  if (index == 0) return Extended ? 1.0f : 0.0f;
  TComponent* object = Params[index].Object;
  if (auto* s = dynamic_cast<XParamSlider*>(object)) {
    const float lo = float(Extended ? s->ExtMin() : s->Min());
    const float hi = float(Extended ? s->ExtMax() : s->Max());
    // An empty range answers the raw value and skips the division by zero; otherwise, for example,
    // lo 0, hi 10 and a value of 2.5 give 0.25.
    if (lo == hi) return s->Value;
    return (s->Value - lo) / (hi - lo);
  }
  if (auto* c = dynamic_cast<XParamCombo*>(object)) {
    const int32_t n = ComboCount(c);
    // Fewer than two items answer 0, which avoids dividing by zero; with 5 items, position 3 gives
    // 3 / 4 = 0.75.
    return n < 2 ? 0.0f : float(ComboIndex(c)) / float(n - 1);
  }
  if (auto* b = dynamic_cast<XParamButton*>(object)) return b->Down ? 1.0f : 0.0f;
  return 0;
}

std::string XInterface::GetParameterDisplay(int32_t index) {
  if (!ValidIndex(index)) return std::string();
  if (index == 0) return Extended ? "On" : "Off";
  TComponent* object = Params[index].Object;
  // Only text the controls already show is returned; a slider without a value label or a combo
  // without a box gives an empty string.
  if (auto* s = dynamic_cast<XParamSlider*>(object)) return s->ValueText ? s->ValueText->ShownText : std::string();
  if (auto* c = dynamic_cast<XParamCombo*>(object)) return c->Combo ? c->Combo->Text : std::string();
  if (auto* b = dynamic_cast<XParamButton*>(object)) return b->Down ? "On" : "Off";
  return std::string();
}

int32_t XInterface::GetParameterInt(int32_t index) {
  TComponent* object = EntryObject(index);
  // Truncates toward zero, so -2.7 gives -2 and 2.7 gives 2.
  if (auto* s = dynamic_cast<XParamSlider*>(object)) return int32_t(std::trunc(double(s->Value)));
  if (auto* c = dynamic_cast<XParamCombo*>(object)) return ComboIndex(c);
  if (auto* b = dynamic_cast<XParamButton*>(object)) return b->Down ? 1 : 0;
  return 0;
}

float XInterface::GetParameterFloat(int32_t index) {
  TComponent* object = EntryObject(index);
  if (auto* s = dynamic_cast<XParamSlider*>(object)) return s->Value;
  if (auto* c = dynamic_cast<XParamCombo*>(object)) return float(ComboIndex(c));
  if (auto* b = dynamic_cast<XParamButton*>(object)) return b->Down ? 1.0f : 0.0f;
  return 0;
}

const TParamProperties* XInterface::GetParameterInfo(int32_t index) {
  TComponent* object = EntryObject(index);
  if (auto* s = dynamic_cast<XParamSlider*>(object)) {
    // The properties are cached in the slider's Info, and Kind 0 marks them as not yet filled. The
    // integer ranges are truncated from the same bounds as the float ones.
    TParamProperties& info = s->Slider->Info;
    if (info.Kind == 0) {  // filled on the first request only
      info.Kind = 3;
      info.RangeMin = float(s->Min());
      info.RangeMax = float(s->Max());
      info.RangeExtMin = float(s->ExtMin());
      info.RangeExtMax = float(s->ExtMax());
      info.IntRangeMin = int32_t(std::trunc(s->Min()));
      info.IntRangeMax = int32_t(std::trunc(s->Max()));
      info.IntRangeExtMin = int32_t(std::trunc(s->ExtMin()));
      info.IntRangeExtMax = int32_t(std::trunc(s->ExtMax()));
      info.Text = nullptr;
    }
    return &info;
  }
  if (auto* c = dynamic_cast<XParamCombo*>(object)) {
    if (!c->Combo) return nullptr;
    XCombo* box = c->Combo;
    TParamProperties& info = box->Info;
    if (info.Kind == 0) {
      // With no items, last is -1, so the ranges become 0..-1.
      const int32_t last = ComboCount(c) - 1;
      info.Kind = 2;
      info.RangeMin = info.RangeExtMin = 0;
      info.RangeMax = info.RangeExtMax = float(last);
      info.IntRangeMin = info.IntRangeExtMin = 0;
      info.IntRangeMax = info.IntRangeExtMax = last;
      box->InfoText.clear();
      // Each item text is followed by "\n", so items "A" and "B" give "A\nB\n". Text points into
      // InfoText and is filled only when Kind is 0, so later item changes are not reflected.
      for (const TListItem& item : box->Items) box->InfoText += item.Text + "\n";
      info.TextStore = &box->InfoText;
      info.Text = box->InfoText.c_str();
    }
    return &info;
  }
  // Every button shares one properties record.
  if (dynamic_cast<XParamButton*>(object)) return &ButtonParamInfo;
  return nullptr;
}

// ---------------------------------------------------------------- setters

void XInterface::SetParameter(int32_t index, float value) {
  if (!ValidIndex(index)) return;  // refused (never an exception across a C entry)
  value = Clamp01(value);
  if (index == 0) {
    // Ties round to even, so 0.5 turns Extended off and anything above 0.5 turns it on.
    Extended = RoundEven(value) != 0;
    return;
  }
  TComponent* object = Params[index].Object;
  if (auto* s = dynamic_cast<XParamSlider*>(object)) {
    const float lo = float(Extended ? s->ExtMin() : s->Min());
    const float hi = float(Extended ? s->ExtMax() : s->Max());
    // Maps the clamped 0..1 back onto the active range; for example, lo 0, hi 10 and a value of
    // 0.25 give 2.5.
    SetSlider(s, lo + value * (hi - lo));
  } else if (auto* c = dynamic_cast<XParamCombo*>(object)) {
    // For example, 5 items and a value of 0.6 give round(2.4) = 2. The result goes to SetIndex
    // without a bound check here.
    c->SetIndex(RoundEven(double(ComboCount(c) - 1) * value));
  } else if (auto* b = dynamic_cast<XParamButton*>(object)) {
    b->SetValue(RoundEven(value) != 0);
  }
}

void XInterface::SetParameterEx(int32_t codedIndex, void* value) {
  if (!value) return;
  // Codes below the native flag, including negative ones, are plain normalized values for
  // SetParameter. When both flags are set, the integer flag decides the type.
  if (codedIndex < NativeValueFlag) {
    float v;
    std::memcpy(&v, value, sizeof v);
    SetParameter(codedIndex, v);
    return;
  }
  const bool integer = codedIndex >= IntegerValueFlag;
  // The mask keeps the low 24 bits; for example, 0x2000007 addresses index 7.
  TComponent* object = EntryObject(codedIndex & 0xFFFFFF);
  if (!object) return;  // index 0, headings and invalid indices
  int32_t iv = 0;
  float fv = 0;
  if (integer)
    std::memcpy(&iv, value, sizeof iv);
  else
    std::memcpy(&fv, value, sizeof fv);
  if (auto* s = dynamic_cast<XParamSlider*>(object)) {
    if (integer) {
      // Integer and native slider values are always clamped to the extended range, whatever
      // Extended is. Ordering the bounds with min and max keeps the clamp valid when ExtMin is
      // above ExtMax.
      const int32_t lo = int32_t(std::trunc(s->ExtMin())), hi = int32_t(std::trunc(s->ExtMax()));
      SetSlider(s, float(Clamp(iv, std::min(lo, hi), std::max(lo, hi))));
    } else {
      const float lo = float(s->ExtMin()), hi = float(s->ExtMax());
      // NaN would pass through Clamp, so it is replaced by the lower bound first.
      if (std::isnan(fv)) fv = lo;
      SetSlider(s, Clamp(fv, std::min(lo, hi), std::max(lo, hi)));
    }
  } else if (auto* c = dynamic_cast<XParamCombo*>(object)) {
    // Integer and native values of a list are list positions, as the
    // getters answer them: the item at the position is set (its value
    // stored).
    const int32_t last = std::max(ComboCount(c) - 1, 0);
    int32_t i = iv;
    // The value is truncated and clamped to -1..last + 1 while still a double, so the int
    // conversion cannot overflow. NaN and infinities give position 0; for example, 2.7 gives
    // position 2.
    if (!integer) i = std::isfinite(fv) ? int32_t(Clamp(std::trunc(double(fv)), -1.0, double(last) + 1)) : 0;
    i = Clamp(i, 0, last);
    // With no items, last and i are both 0, so the raw position 0 is passed instead of an item
    // value.
    c->SetIndex(i < ComboCount(c) ? c->Items()[std::size_t(i)].Value : i);
  } else if (auto* b = dynamic_cast<XParamButton*>(object)) {
    // Native values round with ties to even, so 0.5 switches the button off and 1.5 switches it
    // on.
    b->SetValue(integer ? iv != 0 : (std::isfinite(fv) && std::nearbyint(double(fv)) != 0));
  }
}

void XInterface::SetParameterInt(int32_t index, int32_t value) {
  // The object check rejects index 0, headings and indices out of range before the flag is ORed
  // in.
  if (!EntryObject(index)) return;
  SetParameterEx(index | IntegerValueFlag, &value);
}

void XInterface::SetParameterFloat(int32_t index, float value) {
  if (!EntryObject(index)) return;
  SetParameterEx(index | NativeValueFlag, &value);
}

void XInterface::AutomateParameterInt(int32_t index, int32_t value) {
  if (!EntryObject(index)) return;
  // The index is shifted by one, ORed with the flag and negated; for example, index 4 gives -(5 |
  // 0x2000000) = -0x2000005. The base AutomateParameter ignores it.
  AutomateParameter(-((index + 1) | IntegerValueFlag), &value);
}

void XInterface::AutomateParameterFloat(int32_t index, float value) {
  if (!EntryObject(index)) return;
  AutomateParameter(-((index + 1) | NativeValueFlag), &value);
}

int32_t XInterface::GetParameterIntByName(const std::string& key) {
  const int32_t i = ObjectIndex(key);
  // A missing key, or one that names a heading, answers 0 rather than a parameter.
  return i < 0 ? 0 : GetParameterInt(i);
}
float XInterface::GetParameterFloatByName(const std::string& key) {
  const int32_t i = ObjectIndex(key);
  return i < 0 ? 0 : GetParameterFloat(i);
}
void XInterface::SetParameterIntByName(const std::string& key, int32_t value) {
  if (const int32_t i = ObjectIndex(key); i >= 0) SetParameterInt(i, value);
}
void XInterface::SetParameterFloatByName(const std::string& key, float value) {
  if (const int32_t i = ObjectIndex(key); i >= 0) SetParameterFloat(i, value);
}
void XInterface::AutomateParameterIntByName(const std::string& key, int32_t value) {
  if (const int32_t i = ObjectIndex(key); i >= 0) AutomateParameterInt(i, value);
}
void XInterface::AutomateParameterFloatByName(const std::string& key, float value) {
  if (const int32_t i = ObjectIndex(key); i >= 0) AutomateParameterFloat(i, value);
}

// ---------------------------------------------------------------- statistics

// One line per entry from index 1: the key, and for a control ": " and its
// description ("<kind>Slider, min..max" with " (extMin..extMax)" when the
// extended range differs, "Combo, 0..<count - 1>", "Button, 0..1"); "*WT1"
// starts the wavetable group, "*TW1" the multi group.  Then the totals.
std::string XInterface::ParamStatisticsText() {
  // Slot 0 counts the patch group, slot 1 the wavetable group and slot 2 the multi group.
  int32_t sections[3] = {0, 0, 0}, params[3] = {0, 0, 0};
  int group = 0;
  std::string text;
  for (int32_t i = 1; i < Params.Count(); ++i) {
    const TParamList::TEntry& e = Params[i];
    if (!text.empty()) text += "\r\n";
    text += e.Key;
    // The group changes before the entry is counted, so the "*WT1" and "*TW1" headings count as
    // sections of their own group.
    if (e.Key == "*WT1") group = 1;
    if (e.Key == "*TW1") group = 2;
    // An entry without an object is listed by key only and counted as a section.
    if (!e.Object) {
      ++sections[group];
      continue;
    }
    text += ": ";
    // An object that is none of the three control kinds gets ": " with no description and is not
    // counted.
    if (auto* s = dynamic_cast<XParamSlider*>(e.Object)) {
      ++params[group];
      text += s->Kind == SingleSingle ? "Float" : s->Kind == SingleInteger ? "FloatInteger" : "Integer";
      text += "Slider, " + GeneralNumber(s->Min()) + ".." + GeneralNumber(s->Max());
      if (s->ExtMin() != s->Min() || s->ExtMax() != s->Max())
        text += " (" + GeneralNumber(s->ExtMin()) + ".." + GeneralNumber(s->ExtMax()) + ")";
    } else if (auto* c = dynamic_cast<XParamCombo*>(e.Object)) {
      ++params[group];
      text += "Combo, 0.." + std::to_string(ComboCount(c) - 1);
    } else if (dynamic_cast<XParamButton*>(e.Object)) {
      ++params[group];
      text += "Button, 0..1";
    }
  }
  std::ostringstream totals;
  // The totals start on a new line after the last entry and end with CRLF.
  totals << "\r\n*Total:\r\nPatch Sections: " << sections[0] << ", Patch Params: " << params[0]
         << ", Wavetable Sections: " << sections[1] << ", Wavetable Params: " << params[1]
         << ", Multi Sections: " << sections[2] << ", Multi Params: " << params[2] << "\r\n";
  return text + totals.str();
}

void XInterface::WriteParamStatistics(const std::string& fileName) {
  SaveTextFile(fileName, ParamStatisticsText());  // temporary file and rename; errors throw
}

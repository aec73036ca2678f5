// The calculator driven by a key sequence on the range edit it opens for.
// Input: byte 0 picks the edit (kind, hexadecimal mode), bytes 1..8 its two
// limits (whole numbers, either order), the rest are keys: characters, with
// 0x01..0x07 standing for Enter, Escape, Delete, Ctrl+Y, Ctrl+C, Ctrl+V
// and Backspace.  After every key the operand stack holds at most 16
// operands and the entry at most 16 characters and a sign; after the
// calculator closed (OK, Cancel or refused) the edit's text normalises to
// a value inside its limits.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/HeadlessPlatform.h"
#include "toolkit/CalcUnit.h"
#include "toolkit/RandomEdit.h"

namespace {

void Feed(TCalculator& calc, const uint8_t* keys, size_t count) {
  struct TControlKey {
    uint16_t Key;
    TShiftState Shift;
  } static const control[] = {{VK_RETURN, 0}, {VK_ESCAPE, 0}, {VK_DELETE, 0}, {'Y', ssCtrl},
                              {'C', ssCtrl},  {'V', ssCtrl},  {VK_BACK, 0}};
  for (size_t i = 0; i < count && calc.ModalResult == mrNone; ++i) {
    const uint8_t k = keys[i];
    if (k >= 1 && k <= 7) {
      uint16_t key = control[k - 1].Key;
      calc.WindowKeyDown(key, control[k - 1].Shift);
      uint16_t up = control[k - 1].Key;
      calc.WindowKeyUp(up, control[k - 1].Shift);
    } else {
      std::string ch(1, char(k));
      calc.WindowKeyPress(ch);
    }
    FuzzCheck(calc.Depth <= TCalculator::MaxDepth, "more than 16 stacked operands");
    FuzzCheck(calc.Entry.size() <= TCalculator::MaxEntry + 1, "entry longer than 16 characters and a sign");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static THeadlessPlatform& platform = []() -> THeadlessPlatform& {
    FuzzHome();
    return static_cast<THeadlessPlatform&>(PlatformInit(false));
  }();
  TFuzzInput in(data, size);
  const uint8_t pick = in.Byte();
  const int32_t a = in.Int32(), b = in.Int32();
  const uint8_t* keys = in.Here();
  const size_t count = in.Left();

  TForm host(nullptr);
  host.SetBounds(100, 100, 600, 400);
  auto* edit = new XRandomEdit(&host, &host, 40, 60);
  edit->Kind = TParamKind(pick % 5);
  edit->HexMode = (pick & 8) != 0 && edit->Kind != SingleSingle;
  edit->LimitMin = double(std::min(a, b));
  edit->LimitMax = double(std::max(a, b));
  edit->SetText(edit->ValueText(edit->Clamped((pick & 16) ? 127 : 0.1)));
  platform.ModalHandler = [keys, count](THeadlessWindow& w) {
    auto* calc = dynamic_cast<TCalculator*>(w.Events());
    if (!calc) return false;
    Feed(*calc, keys, count);
    if (calc->ModalResult == mrNone) calc->ModalResult = mrOk;
    return true;
  };
  platform.Clipboard = "12.5";
  ShowCalculatorOn(edit);
  platform.ModalHandler = nullptr;
  platform.Dialogs.clear();
  const float v = edit->Normalize(true);
  FuzzCheck(std::isfinite(v), "a written-back value is not finite");
  if (!edit->Text().empty())
    FuzzCheck(v >= float(edit->LimitMin) && v <= float(edit->LimitMax), "a written-back value is outside the limits");
  return 0;
}

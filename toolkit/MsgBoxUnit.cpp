/*
 * Builds the toolkit's message, busy, question, text file and input dialogs, and runs each of them
 * on the GUI thread. OnGuiThread runs a call directly when already there; otherwise it posts the
 * call and blocks the caller until the GUI thread returns a result or an exception. ShowMessageBox
 * instead posts without waiting. Busy boxes are shared state: ShowBusy makes the current one in
 * BusyBox, SetBusyText resizes it for a new text, and HideBusy frees it together with every box it
 * replaced. The input functions all lead to InputValueBox, which works on a copy of the values and
 * writes them back only when OK closes the form.
 */
#include "toolkit/MsgBoxUnit.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>

#include "toolkit/EditorSettings.h"
#include "toolkit/PaintedControls.h"

// The current busy box, owned here; HideBusy deletes it and sets this to null.
TMsgBox* BusyBox = nullptr;
// Pairs of description and pattern separated by '|'; SelectLoadFile picks the first pair.
std::string LoadFilter = "WAV Files (*.wav)|*.wav|All Files (*.*)|*.*";

namespace {

// Busy boxes that a later ShowBusy replaced in BusyBox; HideBusy frees
// them too, so none of them stays on the screen.
std::vector<TMsgBox*> ReplacedBusyBoxes;

// Runs fn on the GUI thread: directly there, else posted and waited for.
template <typename F>
auto OnGuiThread(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  TPlatform& p = Platform();
  // Running directly on the GUI thread avoids waiting for a posted call that could only run after
  // this one returns.
  if (p.IsGuiThread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> future = promise->get_future();
  p.PostToGuiThread([promise, fn]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    } catch (...) {
      // The exception is carried back to the caller, where future.get rethrows it.
      promise->set_exception(std::current_exception());
    }
  });
  // The calling thread blocks until the GUI thread has run fn.
  return future.get();
}

TFontSpec BoxFont(int size) {
  TFontSpec f;
  f.Name = ::Font;
  f.Size = size;
  f.Color = FontColor;
  return f;
}

// The one-pixel frame round a borderless box.
void AddFrame(TMsgBox* box) {
  TShape* shape = new TShape(box);
  shape->Align = TAlign::alClient;
  shape->BrushColor = WindowColor;
  shape->PenColor = FrameColor;
  shape->SetParent(box);
}

XButton* AddButton(TMsgBox* box, const std::string& caption, int left, int top,
                   void (TMsgBox::*handler)(TComponent*)) {
  XButton* b = new XButton(box);
  b->SetParent(box);
  b->SetBounds(left, top, ScaleSize(80), ScaleSize(24));
  b->Font.Size = ScaleFontSize(9);
  b->Caption = caption;
  b->OnClick = [box, handler](TComponent* sender) { (box->*handler)(sender); };
  return b;
}

// One less than the number of lines, e.g. a two-line text gives 1.
int LineBreaks(const std::string& text) { return int(SplitTextLines(text).size()) - 1; }

}  // namespace

// ---------------------------------------------------------------- TMsgBox

TMsgBox::TMsgBox(TComponent* owner, int) : TForm(owner) {
  Color = WindowColor;
  Font = BoxFont(FontSize);
}

void TMsgBox::OKClick(TComponent*) { ModalResult = mrOk; }

void TMsgBox::CancelClick(TComponent*) { ModalResult = mrCancel; }

void TMsgBox::KeyDown(uint16_t& key, TShiftState shift) {
  // Only with KeyPreview do Return and Escape close the box; key is set to 0 so the form does not
  // handle it again, and busy boxes switch KeyPreview off.
  if (KeyPreview && key == VK_RETURN) {
    key = 0;
    OKClick(this);
  } else if (KeyPreview && key == VK_ESCAPE) {
    key = 0;
    CancelClick(this);
  } else {
    TForm::KeyDown(key, shift);
  }
}

// ---------------------------------------------------------------- message

TMsgBox* BuildMessageBox(const std::string& caption, const std::string& text) {
  // The box is held by unique_ptr while it is built, and release hands it to the caller.
  auto box = std::make_unique<TMsgBox>(nullptr);
  box->KeyPreview = true;
  box->SetCaption(caption);
  box->Position = TFormPosition::poScreenCenter;
  box->SetBorderStyle(TBorderStyle::bsNone);
  box->SetBounds(box->Left, box->Top, ScaleSize(320), ScaleSize(128));
  AddFrame(box.get());

  TLabel* label = new TLabel(box.get());
  box->TextLabel = label;
  label->SetParent(box.get());
  label->Font = BoxFont(ScaleFontSize(9));
  label->Color = WindowColor;
  label->Transparent = true;
  label->Alignment = TAlignment::taCenter;
  label->Layout = TTextLayout::tlTop;
  label->ShowAccelChar = false;
  label->SetBounds(2, 2, label->Width, label->Height);
  label->SetCaption("\r" + text);

  // The label is still auto-sized here, so its width is the width of the whole caption.
  if (label->Width > 304) box->SetBounds(box->Left, box->Top, label->Width + 16, box->Height);

  TCanvas& c = label->Canvas();
  int m = 0;
  // The box is also widened to fit the widest single line plus 16.
  for (const std::string& line : SplitTextLines(text)) m = std::max(m, c.TextWidth(line));
  if (box->Width < m + 16) box->SetBounds(box->Left, box->Top, m + 16, box->Height);

  // Lines: the empty first line plus every line of the text.
  int lines = 2 + LineBreaks(text);
  // Each line takes the text height plus 2; the frame (Height - ClientHeight) and 40 for the
  // button area are added, e.g. a two-line text gives 3 lines.
  int h = (c.TextHeight("X") + 2) * lines + (box->Height - box->ClientHeight()) + 40;
  if (box->Height < h) box->SetBounds(box->Left, box->Top, box->Width, h);

  int bw = ScaleSize(80), bh = ScaleSize(24);
  XButton* ok = AddButton(box.get(), "OK", (box->Width - bw) / 2, box->ClientHeight() - bh - 6,
                          &TMsgBox::OKClick);

  label->AutoSize = false;
  // With AutoSize off, the label keeps width m, centred, and reaches down to 6 above the OK
  // button.
  label->SetBounds((box->ClientWidth() - m) / 2, label->Top, m, ok->Top - 6);
  return box.release();
}

void ShowMessageBox(const std::string& caption, const std::string& text) {
  TPlatform& p = Platform();
  if (!p.IsGuiThread()) {
    // Never waits: a server or worker thread goes on at once.
    p.PostToGuiThread([caption, text] { ShowMessageBox(caption, text); });
    return;
  }
  // In headless mode the text also goes to the console, and the box is still built and shown.
  if (p.IsHeadless()) WriteConsoleMessage(caption, text);
  std::unique_ptr<TMsgBox> box(BuildMessageBox(caption, text));
  box->ShowModal();
}

void ShowError(const std::string& text) { ShowMessageBox("Error", text); }
void ShowInformation(const std::string& text) { ShowMessageBox("Information", text); }
void ShowWarning(const std::string& text) { ShowMessageBox("Warning", text); }

// ---------------------------------------------------------------- busy box

TMsgBox* ShowBusy(const std::string& text) {
  return OnGuiThread([text]() -> TMsgBox* {
    auto box = std::make_unique<TMsgBox>(nullptr);
    box->SetCaption("Executing");
    box->KeyPreview = false;
    box->SetBorderStyle(TBorderStyle::bsNone);
    box->Position = TFormPosition::poScreenCenter;
    box->SetBounds(box->Left, box->Top, ScaleSize(256), ScaleSize(128));
    AddFrame(box.get());
    TLabel* label = new TLabel(box.get());
    box->TextLabel = label;
    label->SetParent(box.get());
    label->Font = BoxFont(ScaleFontSize(12));
    label->Color = WindowColor;
    label->Transparent = true;
    label->Alignment = TAlignment::taCenter;
    label->Layout = TTextLayout::tlCenter;
    label->ShowAccelChar = false;
    label->SetBounds(2, 2, label->Width, label->Height);
    // The box is shown without being modal, so ShowBusy returns while it stays on the screen.
    box->ShowForm();
    box->BringFormToFront();
    SetBusyText(box.get(), text);
    // Minimum and maximum are fixed at the size found for the first text, so later texts cannot
    // widen it beyond that width.
    box->MinHeight = box->MaxHeight = box->Height;
    box->MinWidth = box->MaxWidth = box->Width;
    box->ApplySizeLimits();
    // The box replaced is kept rather than deleted, so a pointer a caller still holds stays valid
    // until HideBusy.
    if (BusyBox) ReplacedBusyBoxes.push_back(BusyBox);
    BusyBox = box.release();
    return BusyBox;
  });
}

void SetBusyText(TMsgBox* box, const std::string& text) {
  if (!box) return;
  OnGuiThread([box, text] {
    std::string s = "  " + text + " ...  ";
    TLabel* label = box->TextLabel;
    label->AutoSize = false;
    label->SetCaption(s);
    TCanvas& c = label->Canvas();
    TPoint extent = c.TextExtent(s);
    int w = extent.X + (box->Width - box->ClientWidth());
    // The box is widened only when the text needs more space, and never beyond a set MaxWidth.
    if (box->ClientWidth() < w + 4) {
      int width = w + 4;
      if (box->MaxWidth > 0) width = std::min(width, box->MaxWidth);
      box->SetBounds(box->Left, box->Top, width, box->Height);
    }
    box->CenterOnScreen();
    int h = extent.Y + (label->Height - label->ClientHeight());
    label->SetBounds((box->Width - w) / 2, (box->Height - h) / 2, w, h);
    box->Invalidate();
    // Processing messages lets the new text paint while the calling code stays busy.
    Platform().ProcessMessages();
  });
}

void HideBusy() {
  OnGuiThread([] {
    // Every pointer ShowBusy returned is invalid after this.
    delete BusyBox;
    BusyBox = nullptr;
    for (TMsgBox* box : ReplacedBusyBoxes) delete box;
    ReplacedBusyBoxes.clear();
  });
}

// ---------------------------------------------------------------- questions

bool Confirm(const std::string& text) {
  return OnGuiThread([text] {
    return Platform().MessageDialog("Warning", text, TMsgDlgType::mtWarning, mbYes | mbNo) == mrYes;
  });
}

int AskYesNoCancel(const std::string& text) {
  return OnGuiThread([text] {
    int r =
        Platform().MessageDialog("Warning", text, TMsgDlgType::mtWarning, mbYes | mbNo | mbCancel);
    // Any result other than Yes or No, such as a closed dialog, counts as Cancel.
    return r == mrYes || r == mrNo ? r : int(mrCancel);
  });
}

bool SelectLoadFile(std::string& fileName, const std::string& title) {
  std::string start = fileName;
  std::string chosen;
  // chosen is captured by reference, which holds because OnGuiThread waits; fileName changes only
  // when the dialog succeeds.
  bool ok = OnGuiThread([start, title, &chosen] {
    TFileDialogRequest r;
    r.Save = false;
    r.Title = "Load " + title;
    r.DefaultExt = "wav";
    r.Filter = LoadFilter;
    r.FilterIndex = 1;
    r.Options = ofFileMustExist;
    r.FileName = start;
    if (!Platform().FileDialog(r)) return false;
    chosen = r.FileName;
    return true;
  });
  if (ok) fileName = chosen;
  return ok;
}

// ---------------------------------------------------------------- text file

void ShowTextFile(const std::string& fileName) {
  OnGuiThread([fileName] {
    auto box = std::make_unique<TMsgBox>(nullptr);
    box->SetCaption(fileName);
    box->Position = TFormPosition::poScreenCenter;
    box->SetBorderStyle(TBorderStyle::bsDialog);
    box->SetBounds(box->Left, box->Top, ScaleSize(480), ScaleSize(320));
    AddFrame(box.get());
    TMemo* memo = new TMemo(box.get());
    memo->SetParent(box.get());
    memo->BorderNone = true;
    memo->Color = box->Color;
    memo->Font = box->Font;
    memo->Font.Name = FixedFont;
    memo->Font.Size = ScaleFontSize(11);
    memo->WantReturns = true;
    int bw = ScaleSize(80), bh = ScaleSize(24);
    int top = box->ClientHeight() - bh - 6;
    AddButton(box.get(), "OK", box->ClientWidth() - 2 * bw - 10, top, &TMsgBox::OKClick);
    AddButton(box.get(), "Cancel", box->ClientWidth() - bw - 6, top, &TMsgBox::CancelClick);
    memo->SetBounds(2, 2, box->ClientWidth() - 4, memo->Height);
    // A missing file destroys the built box before the error is shown.
    if (!FileExists(fileName)) {
      box.reset();
      ShowError("File does not exist:\r\r" + fileName);
      return;
    }
    memo->SetBounds(memo->Left, memo->Top, memo->Width, top - 6);
    std::string contents;
    // The exception leaves through OnGuiThread and reaches the caller of ShowTextFile.
    if (!ReadFileText(fileName, contents)) throw std::runtime_error("Cannot read file " + fileName);
    memo->SetText(contents);
    box->SetActiveControl(memo);
    // OK writes the edited text back; Cancel discards it.
    if (box->ShowModal() == mrOk) WriteFileAtomic(fileName, memo->Text());
  });
}

// ---------------------------------------------------------------- input

std::string InputValueText(const TInputValue& value) {
  // The int, double and string alternatives of the variant become text, and any other alternative
  // gives "".
  if (const int32_t* i = std::get_if<int32_t>(&value)) return std::to_string(*i);
  if (const double* d = std::get_if<double>(&value)) return FloatToStr(*d);
  if (const std::string* s = std::get_if<std::string>(&value)) return *s;
  return "";
}

bool InputValueBox(const std::string& caption, const std::vector<std::string>& prompts,
                   const std::vector<std::string>& masks,
                   const std::vector<std::string>& overrideMasks,
                   const std::vector<int>& maxLengths, const std::vector<int>& widths,
                   std::vector<TInputValue>& values, int minWidth) {
  // The values are copied in; the lambda captures by reference, which holds because OnGuiThread
  // waits for it.
  std::vector<TInputValue> in = values;
  std::vector<TInputValue> out;
  bool ok = OnGuiThread([&]() -> bool {
    // Heights are client heights: the window manager adds its caption.
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBorderStyle(TBorderStyle::bsDialog);
    form->Position = TFormPosition::poScreenCenter;
    form->Font = BoxFont(FontSize);
    form->Font.Color = 0;
    form->SetBounds(0, 0, 208, 109);
    if (!caption.empty()) form->SetCaption(caption);
    TCanvas& c = form->Canvas();
    int x = 4, y = 4, r = 0;
    std::vector<TMaskEdit*> edits;
    for (std::size_t i = 0; i < prompts.size(); i++) {
      std::string p = prompts[i];
      // A prompt ending in '_' keeps the next prompt on the same row; the underscore is not shown.
      bool sameRow = !p.empty() && p.back() == '_';
      if (sameRow) p.pop_back();
      int rowTop = y;
      TLabel* label = new TLabel(form.get());
      label->SetParent(form.get());
      label->Font = form->Font;
      label->Font.Style &= ~fsBold;
      label->Transparent = true;
      label->ShowAccelChar = false;
      label->SetBounds(x, y, 0, 0);
      label->SetCaption(p);
      y += c.TextHeight("X") + 2;
      r = std::max(r, label->Left + c.TextWidth(p));
      // A prompt without a value gets only a label and no edit.
      if (i >= in.size()) {
        if (sameRow) {
          x += label->Width + 8;
          y = rowTop;
        } else {
          x = 4;
        }
        continue;
      }
      TMaskEdit* edit = new TMaskEdit(form.get());
      edit->SetParent(form.get());
      edit->Font = form->Font;
      edit->TabOrder = int(i);
      if (i < maxLengths.size() && maxLengths[i] > 0) edit->MaxLength = maxLengths[i];
      if (i < masks.size()) edit->EditMask = masks[i];
      if (i < overrideMasks.size() && !overrideMasks[i].empty()) edit->EditMask = overrideMasks[i];
      std::string text = InputValueText(in[i]);
      edit->SetText(text);
      // The width in characters is the largest of text length, mask length and MaxLength, plus
      // one, e.g. MaxLength 5 with text "12" and no mask measures six X's; the width is at least
      // minWidth and then 2 more.
      int n = std::max({int(text.size()), int(edit->EditMask.size()), edit->MaxLength});
      int w = std::max(c.TextWidth(std::string(std::size_t(n + 1), 'X')), minWidth) + 2;
      if (i < widths.size() && widths[i] > 0) w = widths[i];
      edit->SetBounds(x, y, w, edit->Height);
      r = std::max(r, edit->Left + edit->Width);
      edits.push_back(edit);
      if (sameRow) {
        x += std::max(edit->Width, label->Width) + 12;
        y = rowTop;
      } else {
        x = 4;
        y += edit->Height + 4;
      }
    }
    // The form is at least 208 wide.
    form->SetBounds(form->Left, form->Top, std::max(r + 10, 208), form->Height);
    TButton* okButton = new TButton(form.get());
    okButton->SetParent(form.get());
    okButton->Font = form->Font;
    okButton->Caption = "O&K";
    okButton->Default = true;
    okButton->ModalResult = mrOk;
    // The high tab orders put both buttons after every edit.
    okButton->TabOrder = 32766;
    TButton* cancel = new TButton(form.get());
    cancel->SetParent(form.get());
    cancel->Font = form->Font;
    cancel->Caption = "Cancel";
    cancel->Cancel = true;
    cancel->ModalResult = mrCancel;
    cancel->TabOrder = 32767;
    int okTop = form->ClientHeight() - okButton->Height - 3;
    // The height grows until the buttons sit below the last row, y, and it is at least 128.
    form->SetBounds(form->Left, form->Top, form->Width,
                    std::max(form->Height + y - okTop + 4, 128));
    // Both buttons are anchored to the bottom edge.
    okButton->SetBounds(form->ClientWidth() - 2 * okButton->Width - 8,
                        form->ClientHeight() - okButton->Height - 3, okButton->Width,
                        okButton->Height);
    cancel->SetBounds(form->ClientWidth() - cancel->Width - 4, okButton->Top, cancel->Width,
                      cancel->Height);
    if (!edits.empty()) form->SetActiveControl(edits.front());
    if (form->ShowModal() != mrOk) return false;
    // Only the edits' texts are stored (edit k holds value k); a value
    // that had no prompt, and so no edit, keeps what it held.
    out = in;
    // Each result is the edit's trimmed text, so numbers come back as strings.
    for (std::size_t k = 0; k < edits.size() && k < out.size(); k++)
      out[k] = Trim(edits[k]->Text());
    return true;
  });
  if (ok) values = out;
  return ok;
}

bool InputFields(const std::string& caption, const std::vector<std::string>& prompts,
                 const std::vector<std::string>& masks,
                 const std::vector<std::string>& overrideMasks, const std::vector<int>& maxLengths,
                 std::vector<TInputValue>& values, int minWidth) {
  return InputValueBox(caption, prompts, masks, overrideMasks, maxLengths, {}, values, minWidth);
}

bool InputString(const std::string& caption, const std::vector<std::string>& prompts,
                 std::string& value, int maxLength, int minWidth) {
  std::vector<TInputValue> values{value};
  // Only the first prompt gets an edit, since there is one value; maxLength limits it.
  if (!InputFields(caption, prompts, {}, {}, {maxLength}, values, minWidth)) return false;
  value = InputValueText(values[0]);
  return true;
}

int InputNumberLength(int digits) {
  // Digits of 0 or less give 5 characters, and the length is capped at the 10 of the mask.
  if (digits <= 0) return 5;
  return std::min(digits, 10);
}

bool InputNumber(const std::string& caption, const std::vector<std::string>& prompts,
                 int32_t& value, int digits) {
  std::vector<TInputValue> values{value};
  if (!InputFields(caption, prompts, {"9999999999"}, {}, {InputNumberLength(digits)}, values, 0))
    return false;
  int32_t v = 0;
  // Text that does not parse gives 0, and the function still reports success.
  if (!TryStrToInt(InputValueText(values[0]), v)) v = 0;
  value = v;
  return true;
}

// XInterface: the editor object, its window operations and the key lists.
// The parameter access by index and key and the statistics writer are in
// InterfaceParams.cpp.
#include "toolkit/InterfaceUnit.h"

#include <cstdint>
#include <cstdio>
#include <exception>

#include "common/IniFile.h"
#include "toolkit/EditorSettings.h"

// Starts false. While it is set, OnKeyDown and OnKeyUp answer false without asking the form.
bool PerformanceMode = false;

namespace {

std::string LowerAscii(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

}  // namespace

// ---------------------------------------------------------------- key list

void TParamList::Add(const std::string& key, TComponent* object) {
  // emplace leaves an existing key alone, so a repeated key keeps its first position. The stored
  // position is the size before push_back, which is the new entry's index.
  FirstIndex.emplace(LowerAscii(key), int32_t(Entries.size()));
  Entries.push_back(TEntry{key, object});
}

int32_t TParamList::IndexOf(const std::string& key) const {
  auto it = FirstIndex.find(LowerAscii(key));
  return it == FirstIndex.end() ? -1 : it->second;
}

void TParamList::Clear() {
  Entries.clear();
  FirstIndex.clear();
}

// ---------------------------------------------------------------- editor

XInterface::XInterface(IInterfaceEffect* effect) : Effect(effect) {
  if (Effect) Effect->SetInterfaceEditor(this);
  Embedded = false;
  // Taking position 0 here makes every control added later start at index 1.
  Params.Add("Extended", nullptr);
}

XInterface::~XInterface() {
  if (Form && !Form->PositionWritten) {
    try {
      // Runs only when the position has not already been written. Any exception is reported on
      // stderr and not passed out of the destructor.
      Form->SavePosition();  // while the whole form (and its hooks) stands
    } catch (const std::exception& e) {
      // A destructor shows no box (it may run while an error unwinds);
      // the programs save the position earlier where they can show it.
      const std::string text = FileErrorReport(e);
      if (!text.empty()) fprintf(stderr, "%s\n", text.c_str());
    }
  }
  delete Form;
  Form = nullptr;
  // The lists hold raw pointers, so clearing them deletes no controls.
  Params.Clear();
  WavetableParams.Clear();
  MultiParams.Clear();
}

int32_t XInterface::GetRect(XEditorRect** rect) {
  if (rect) *rect = &Rect;
  // Always answers 1, and a null rect pointer is accepted.
  return 1;
}

int32_t XInterface::Open(void* parentWindow) {
  SystemWindow = parentWindow;
  if (Form) {
    Form->Shown = false;
    if (parentWindow) {
      Form->SetBorderStyle(TBorderStyle::bsSingle);
      // The parent pointer is passed as an integer window handle, and the form is placed at 0, 0
      // inside it.
      Form->Window().ReparentInto(uint64_t(uintptr_t(parentWindow)), 0, 0);
    }
  }
  return 1;
}

void XInterface::Close() {
  SystemWindow = nullptr;
  // A detached form is left where it is. Otherwise the form is hidden and turned back into a
  // top-level window at its own Left and Top.
  if (Form && !Detached) {
    Form->Shown = false;
    Form->HideForm();
    if (Form->HasWindow()) Form->Window().ReparentInto(0, Form->Left, Form->Top);
  }
}

bool XInterface::OnKeyDown(const XKeyCode& key) {
  if (!Form || PerformanceMode) return false;
  return Form->KeyDownHook(key);
}

bool XInterface::OnKeyUp(const XKeyCode& key) {
  if (!Form || PerformanceMode) return false;
  return Form->KeyUpHook(key);
}

void XInterface::SetCaption() {
  if (!Form) return;
  std::string name = Effect ? Effect->InterfaceEffectName() : std::string();
  const std::string vendor = Effect ? Effect->InterfaceVendor() : std::string();
  // " by " is added only when both texts exist; name "X" and vendor "Y" give "X by Y", and if one
  // is missing only the other is shown.
  if (!name.empty() && !vendor.empty()) name += " by ";
  Form->SetBorderStyle(TBorderStyle::bsSingle);
  Form->SetCaption(name + vendor);
  Form->ForeignWindow = false;
  Form->KeepSize = false;
}

void XInterface::ShowAt(int32_t x, int32_t y, bool mainWindow) {
  if (!Form) return;
  Form->MainWindow = mainWindow;
  // A negative x or y centres both coordinates, treating right and bottom as the size; a screen
  // width of 1920 and right of 800 give x = 560.
  if (x < 0 || y < 0) {
    const TPoint screen = Platform().ScreenSize();
    x = (screen.X - Rect.right) / 2;
    y = (screen.Y - Rect.bottom) / 2;
  }
  Rect.left = int16_t(x);
  Rect.top = int16_t(y);
  // Called without a parent, so SystemWindow is cleared and IsOpen answers false.
  Open(nullptr);
}

void XInterface::Hide() {
  if (Form) Form->HideForm();
}

// ---------------------------------------------------------------- keys

TComponent* XInterface::EntryObject(int32_t index) const {
  return ValidIndex(index) ? Params[index].Object : nullptr;
}

int32_t XInterface::ObjectIndex(const std::string& key) const {
  const int32_t i = Params.IndexOf(key);
  // A missing key gives -1, EntryObject answers null for it, and so headings and unknown keys both
  // give -1.
  return EntryObject(i) ? i : -1;
}

TComponent* XInterface::FindParameter(const std::string& key) const {
  return EntryObject(Params.IndexOf(key));
}

std::string XInterface::GetParameterLabel(int32_t index) {
  // Index 0 and control entries get "[index]", for example "[3]"; headings and invalid indices get
  // an empty label.
  if (!ValidIndex(index) || (index != 0 && !Params[index].Object)) return std::string();
  return "[" + std::to_string(index) + "]";
}

std::string XInterface::GetParameterName(int32_t index) {
  if (!ValidIndex(index)) return "?";
  std::string key = Params[index].Key;
  if (LegacyParams) {
    const size_t dot = key.find('.');
    // Everything through the first dot is dropped, so "Osc.Pitch" becomes "Pitch".
    if (dot != std::string::npos) key.erase(0, dot + 1);
  }
  return key;
}

std::string XInterface::GetParameterNames() {
  std::string text;
  for (int32_t i = 1; i < Params.Count(); ++i) {
    // Keys are separated by CR with none at the end, and index 0 is left out.
    if (i > 1) text += '\r';
    text += Params[i].Key;
  }
  return text;
}

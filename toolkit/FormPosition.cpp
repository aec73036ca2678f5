// The stored window position of a form and how the form is shown.
//
// The position file is the configuration file name followed directly by
// the form's PositionSuffix (by default the configuration file itself); the
// section is the form's component name, with the integer keys "Left",
// "Top", "Width" and "Height" (the last two only while KeepSize is set) and
// "WindowState" (1 minimized, 2 maximized, no entry for a normal window).
//
// A form handles its position only when it is a window of the user's own
// (ForeignWindow clear), its editor object is not embedded, and it has an
// effect with a non-empty name.  It reads at most once and writes only a
// position it has read, so a form never writes a position it did not start
// from.  The file is written whole through a temporary file that is renamed
// over the old one (TMemIniFile::UpdateFile); a file that exists but could
// not be read is never written (EIniReadError).
//
// Left and Top are the client area's corner on the screen, stored and
// restored alike; the clamp holds the whole window, the window manager's
// frame included, on the screen.
#include <algorithm>
#include <memory>

#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "toolkit/InterfaceForm.h"
#include "toolkit/InterfaceUnit.h"

namespace {

// PositionIni for the lifetime of one read or write, released on every
// path.
class TPositionFileScope {
 public:
  TPositionFileScope(TInterfaceForm& form, const std::string& fileName)
      : Form(form), File(std::make_unique<TMemIniFile>(fileName)) {
    Form.PositionIni = File.get();
  }
  ~TPositionFileScope() { Form.PositionIni = nullptr; }
  TMemIniFile& Ini() { return *File; }

 private:
  TInterfaceForm& Form;
  std::unique_ptr<TMemIniFile> File;
};

// The client bounds and the window manager's frame round them, so that
// the whole window is held on the screen.
TFormBounds FormBoundsOf(TForm& form) {
  TFormBounds b;
  b.Left = form.Left;
  b.Top = form.Top;
  b.Width = form.Width;
  b.Height = form.Height;
  b.DesignedPosition = form.Position == TFormPosition::poDesigned;
  const TRect frame = form.Window().FrameExtents();
  b.FrameLeft = frame.Left;
  b.FrameTop = frame.Top;
  b.FrameRight = frame.Right;
  b.FrameBottom = frame.Bottom;
  return b;
}

void KeepOnScreen(TForm& form) {
  TFormBounds b = FormBoundsOf(form);
  KeepFormOnScreen(b);
  if (b.Left != form.Left || b.Top != form.Top || b.Width != form.Width || b.Height != form.Height) {
    form.SetBounds(b.Left, b.Top, b.Width, b.Height);
    if (form.HasWindow()) form.UpdateBounds();
  }
}

}  // namespace

void CenterOnScreen(TForm& form) {
  const TPoint screen = Platform().ScreenSize();
  const int left = std::max((screen.X - form.Width - 6) / 2, 0);
  const int top = std::max((screen.Y - form.Height) / 2, 0);
  form.SetBounds(left, top, form.Width, form.Height);
  if (form.HasWindow()) form.UpdateBounds();
  KeepOnScreen(form);
}

std::string TInterfaceForm::PositionFileName() const { return InterfaceIniPath + PositionSuffix; }

bool TInterfaceForm::PositionPermitted() const {
  if (ForeignWindow) return false;
  if (EditorObject && EditorObject->Embedded) return false;
  if (!Effect || Effect->InterfaceEffectName().empty()) return false;
  return !InterfaceIniPath.empty();
}

void TInterfaceForm::RememberBounds() {
  SavedLeft = Left;
  SavedTop = Top;
  SavedWidth = Width;
  SavedHeight = Height;
}

void TInterfaceForm::RestoreBounds() {
  WindowState = TWindowState::wsNormal;
  SetBounds(SavedLeft, SavedTop, SavedWidth, SavedHeight);
  if (HasWindow()) UpdateBounds();
  KeepOnScreen(*this);
}

int32_t TInterfaceForm::ReadPositionValue(const std::string& key, int32_t defaultValue) {
  if (!PositionIni) return 0;
  return PositionIni->ReadInteger(Name, key, defaultValue);
}

void TInterfaceForm::WritePositionValue(const std::string& key, int32_t value) {
  if (PositionIni) PositionIni->WriteInteger(Name, key, value);
}

bool TInterfaceForm::LoadPosition() {
  if (!PositionPermitted() || PositionRead) return false;
  PositionRead = true;
  {
    TPositionFileScope scope(*this, PositionFileName());
    if (Position == TFormPosition::poScreenCenter || Position == TFormPosition::poDesktopCenter)
      ::CenterOnScreen(*this);
    RememberBounds();
    int32_t l = ReadPositionValue("Left", SavedLeft);
    int32_t t = ReadPositionValue("Top", SavedTop);
    int32_t w = Width, h = Height;
    if (KeepSize) {
      w = ReadPositionValue("Width", Width);
      h = ReadPositionValue("Height", Height);
    }
    l = std::max(l, 0);
    t = std::max(t, 0);
    if (l != Left || t != Top || w != Width || h != Height) {
      SetBounds(l, t, w, h);
      if (HasWindow()) UpdateBounds();
      Position = TFormPosition::poDesigned;
    }
    const int32_t state = ReadPositionValue("WindowState", int32_t(WindowState));
    if (state == 1) {
      Position = TFormPosition::poDesigned;  // opens normal, never minimized
      WindowState = TWindowState::wsNormal;
    } else if (state == 2) {
      Position = TFormPosition::poDesigned;
      WindowState = TWindowState::wsMaximized;
    } else {
      WindowState = TWindowState::wsNormal;
    }
    PositionLoaded();
  }
  KeepOnScreen(*this);
  return true;
}

bool TInterfaceForm::SavePosition() {
  if (!PositionPermitted() || !PositionRead) return false;
  TPositionFileScope scope(*this, PositionFileName());
  WritePositionValue("Left", Left);
  WritePositionValue("Top", Top);
  if (KeepSize) {
    WritePositionValue("Width", Width);
    WritePositionValue("Height", Height);
  }
  if (WindowState == TWindowState::wsNormal)
    scope.Ini().DeleteKey(Name, "WindowState");
  else
    WritePositionValue("WindowState", int32_t(WindowState));
  PositionSaved();
  PositionWritten = true;
  scope.Ini().UpdateFile();
  return true;
}

void TInterfaceForm::ShowWithPosition() {
  LoadPosition();
  ShowForm();
}

int TInterfaceForm::ShowModal() {
  LoadPosition();
  struct TModalScope {
    TInterfaceForm& Form;
    explicit TModalScope(TInterfaceForm& f) : Form(f) {
      if (Form.Effect) Form.Effect->SetModalDialogOpen(1);
      Form.Shown = true;
    }
    ~TModalScope() {
      Form.Shown = false;
      if (Form.Effect) Form.Effect->SetModalDialogOpen(0);
    }
  } scope(*this);
  return TForm::ShowModal();
}

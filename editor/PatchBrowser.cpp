#include "editor/PatchBrowser.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/CommonUnit.h"
#include "editor/EditorUnit.h"
#include "engine/MultiUnit.h"
#include "engine/PatchUnit.h"
#include "toolkit/EditorSettings.h"

// ---------------------------------------------------------------- the list

namespace {

const std::string PatchExtension = ".nv";

// A byte as an unsigned value, ASCII letters in lower case: the other
// bytes (UTF-8 sequences among them) sort after ASCII by their value.
uint8_t LowerAscii(char c) {
  const uint8_t b = uint8_t(c);
  return b >= 'A' && b <= 'Z' ? uint8_t(b - 'A' + 'a') : b;
}

bool IsPatchFileName(const std::string& name) {
  return name.size() > PatchExtension.size() &&
         name.compare(name.size() - PatchExtension.size(), PatchExtension.size(), PatchExtension) == 0 &&
         !HasUnlistedCharacter(name);
}

}  // namespace

bool HasUnlistedCharacter(const std::string& name) { return name.find_first_of("\r\n\\") != std::string::npos; }

bool BrowserNameLess(const std::string& a, const std::string& b) {
  const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                 [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
  const bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                    [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
  if (less || greater) return less;
  return a < b;
}

std::vector<std::string> ListPatchNames(const std::string& folder, bool& readable) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
  readable = !ec;
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!IsPatchFileName(name)) continue;
    std::error_code typeError;
    // Follows links: a link to a patch file is listed, one to a folder or
    // a device is not.
    if (!it->is_regular_file(typeError) || typeError) continue;
    names.push_back(name.substr(0, name.size() - PatchExtension.size()));
  }
  if (ec) {
    // The folder went away or failed while it was read: nothing is listed
    // rather than part of it.
    readable = false;
    names.clear();
    return names;
  }
  std::sort(names.begin(), names.end(), BrowserNameLess);
  return names;
}

std::vector<std::string> BrowserNames(const std::string& folder) {
  bool readable = false;
  std::vector<std::string> names = ListPatchNames(folder, readable);
  if (readable && names.empty()) names.push_back("?");
  return names;
}

int32_t FindBrowserName(const std::vector<std::string>& names, const std::string& name) {
  const auto it = std::lower_bound(names.begin(), names.end(), name, BrowserNameLess);
  return it != names.end() && *it == name ? int32_t(it - names.begin()) : -1;
}

int32_t RepositionedOffset(int32_t offset, int32_t index, int32_t pageSize) {
  while (index < offset) offset -= pageSize;
  if (offset < 0) offset = 0;
  while (index >= offset + pageSize) offset += pageSize;
  return offset;
}

int32_t NextPageOffset(int32_t offset, int32_t count, int32_t pageSize) {
  return offset + pageSize < count ? offset + pageSize : 0;
}

int32_t PriorPageOffset(int32_t offset, int32_t count, int32_t pageSize) {
  int32_t o = offset - pageSize;
  if (o < 0) o = std::max(count - pageSize, 0);
  return o;
}

// ---------------------------------------------------------------- the page

namespace {

bool AltHeld() { return KeyState(VK_MENU) < 0; }

// The name buttons in page-position order: column by column, top to bottom.
template <typename F>
void ForEachNameButton(TEditorForm& form, F&& f) {
  for (int32_t c = 0; c < BrowserColumns; ++c)
    for (int32_t r = 0; r < BrowserRows; ++r)
      if (XBrowseButton* button = form.BrowseButtons[r][c]) f(button);
}

XBrowseButton* MakeBrowseButton(TEditorForm& form, TWinControl* parent, int left, int top, int width,
                                int height, TNotifyEvent onClick) {
  auto* button = new XBrowseButton(&form, parent, left, top);
  button->SetBounds(left, top, width, height);
  button->OnClick = std::move(onClick);
  return button;
}

void MakeBrowserTitle(TEditorForm& form) {
  if (form.BrowserTitle) return;
  XScrollBox* box = form.PageBoxes[BrowserPage];
  auto* title = new TLabel(&form);
  title->SetParent(box);
  title->AutoSize = false;
  title->SetBounds(4, 0, 4 * ColumnWidth + 12, ScaleSize2(15));
  title->Alignment = TAlignment::taCenter;
  title->Transparent = true;
  title->Color = box->Color;
  title->Font = box->Font;
  title->Font.Style |= fsBold;
  title->Font.Size = ScaleFontSize(title->Font.Size - 7) + 7;
  title->SetCaption("Patch Browser");
  form.BrowserTitle = title;
}

// Steps 2 to 7 of a showing: the page made the shown one and its buttons
// filled from the list.  With reposition the offset first moves in whole
// pages until the current patch is on the page.
void FillBrowserPage(TEditorForm& form, bool reposition) {
  form.BuildBrowserPage();
  XScrollBox* box = form.PageBoxes[BrowserPage];
  form.ShownPage = BrowserPage;
  form.Container = box;
  box->Hide();
  for (XPageButton* button : form.PageButtons)
    if (button) {
      button->Down = false;
      button->Invalidate();
    }
  for (int32_t p = OscPage; p < BrowserPage; ++p)
    if (XScrollBox* other = form.PageBoxes[p]) {
      other->Hide();
      if (other->RandomizerPanel) other->RandomizerPanel->Hide();
    }
  MakeBrowserTitle(form);
  if (reposition) form.BrowserOffset = RepositionedOffset(form.BrowserOffset, form.BrowserIndex);
  // The marked button is found anew on every showing: a button that showed
  // the current patch on another page must take clicks again.
  form.CurrentBrowseButton = nullptr;
  const int32_t count = int32_t(form.BrowserList.size());
  int32_t i = form.BrowserOffset;
  ForEachNameButton(form, [&](XBrowseButton* button) {
    button->Caption = i >= 0 && i < count ? form.BrowserList[size_t(i)] : std::string();
    button->Tag = i;
    button->SetVisible(!button->Caption.empty());
    button->Down = i == form.BrowserIndex;
    if (button->Down) form.CurrentBrowseButton = button;
    button->Invalidate();
    ++i;
  });
  box->Show();
}

}  // namespace

void TEditorForm::BuildBrowserPage() {
  if (BrowseButtons[0][0]) return;
  XScrollBox*& box = PageBoxes[BrowserPage];
  if (!box) {
    box = new XScrollBox(this);
    box->SetParent(PagesPanel ? static_cast<TWinControl*>(PagesPanel) : this);
    box->Align = TAlign::alClient;
    box->Hide();
  }
  const TPage shownBefore = ShownPage;
  TWinControl* containerBefore = Container;
  ShownPage = BrowserPage;
  Container = box;
  const int32_t h = ScaleSize2(16);
  const int32_t t = ScaleSize2(15);
  const int32_t w = ColumnWidth;
  const auto browseClick = [this](TComponent* sender) { BrowseClick(sender); };
  for (int32_t c = 0; c < BrowserColumns; ++c) {
    CurrentNumber = c + 1;
    const int32_t left = 4 + c * (w + 4);
    for (int32_t r = 0; r < BrowserRows; ++r) {
      const int32_t top = t + r * (h + 2);
      if (c == BrowserColumns - 1 && r == BrowserRows - 1) {
        // The last slot of the last column: "Load", and "Prior" / "Next"
        // one row lower.
        const auto withDown = [](XBrowseButton* button, const char* caption) {
          button->Caption = caption;
          button->Down = true;
        };
        withDown(MakeBrowseButton(*this, box, left, top, w, h, [this](TComponent* s) { LoadClick(s); }), "Load");
        const int32_t below = top + h + 2;
        withDown(MakeBrowseButton(*this, box, left, below, w / 2, h, [this](TComponent* s) { PriorClick(s); }),
                 "Prior");
        withDown(MakeBrowseButton(*this, box, left + w - w / 2, below, w / 2, h,
                                  [this](TComponent* s) { NextClick(s); }),
                 "Next");
        break;
      }
      XBrowseButton* button = MakeBrowseButton(*this, box, left, top, w, h, browseClick);
      button->Hide();  // shown once it has a name
      BrowseButtons[r][c] = button;
      ControlAdded(button, 0);
    }
  }
  ShownPage = shownBefore;
  Container = containerBefore;
}

void TEditorForm::ScanPatchFolder() {
  BrowserIndex = 0;
  const std::string fileName = Patch && Patch->Strings ? Patch->Strings->FileName : std::string();
  const std::string folder = ExtractFilePath(fileName);
  // A patch without a folder keeps the list and the folder it belongs to,
  // so that a click still loads the file that its button names.
  if (!folder.empty()) {
    BrowseFolder = AddTrailingChar(folder, '/');
    BrowserList = BrowserNames(BrowseFolder);
    if (!fileName.empty()) {
      const int32_t found = FindBrowserName(BrowserList, ChangeFileExt(ExtractFileName(fileName), ""));
      if (found >= 0) BrowserIndex = found;
    }
  }
  // A refresh never stands in for the randomize action of the randomizer
  // view.
  XScrollBox* box = PageBoxes[BrowserPage];
  if (box && box->Visible && !RandomizerShown) FillBrowserPage(*this, true);
}

void TEditorForm::ShowBrowser(TComponent* sender) {
  if (RandomizerShown) {
    // The button reads "Randomize" in this view; the page buttons' own
    // refreshes (no sender) do nothing here.
    if (sender) RandomizePatch(false);
    return;
  }
  FillBrowserPage(*this, sender != nullptr);
}

void TEditorForm::NextClick(TComponent*) {
  const int32_t n = int32_t(BrowserList.size());
  if (n == 0) return;
  BrowserOffset = NextPageOffset(BrowserOffset, n);
  ShowBrowser(nullptr);
}

void TEditorForm::PriorClick(TComponent*) {
  const int32_t n = int32_t(BrowserList.size());
  if (n == 0) return;
  BrowserOffset = PriorPageOffset(BrowserOffset, n);
  ShowBrowser(nullptr);
}

void TEditorForm::BrowseClick(TComponent* sender) {
  auto* button = dynamic_cast<XBrowseButton*>(sender);
  if (BrowseBusy || !button || !button->Visible || button == CurrentBrowseButton) return;
  BrowseBusy = true;
  struct TBusyGuard {
    bool& Busy;
    ~TBusyGuard() { Busy = false; }
  } guard{BrowseBusy};
  const bool withRandomizer = !(button->RightClick || AltHeld());
  if (!QuerySavePatch(nullptr)) return;
  if (CurrentBrowseButton) {
    CurrentBrowseButton->Down = false;
    CurrentBrowseButton->Invalidate();
  }
  CurrentBrowseButton = button;
  button->Down = true;
  button->Invalidate();
  BrowserIndex = int32_t(button->Tag);
  LoadPatchFile(Part, BrowseFolder + button->Caption + PatchExtension, withRandomizer, false);
}

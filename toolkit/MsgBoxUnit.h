// The user dialogs of every program: modal message boxes with one "OK"
// button, the non-modal busy box, yes/no(/cancel) questions, the sample
// file-open dialog, the text-file editor box and multi-field input boxes.
//
// Message, busy and text boxes are TMsgBox forms built in code, drawn in
// the editor colours and fonts (EditorSettings.h) and scaled with
// ScaleSize / ScaleFontSize; the questions use the platform's message
// dialog, the input boxes a plain form.  The boxes have no owner and centre
// themselves on the screen, so they work before any editor window exists.
//
// Threads: the boxes belong to the GUI thread.  Called from another
// thread, the message boxes (ShowMessageBox, ShowError, ...) are posted to
// the GUI thread and return at once; the operations with a result post
// the call and wait for its answer (never call them from the audio
// thread).  On the headless back end the message boxes also write their
// caption and text to standard error.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/Controls.h"

class TMsgBox : public TForm {
 public:
  // The form made without resource (CreateNew): colour WindowColor, font
  // Font at FontSize in FontColor.
  explicit TMsgBox(TComponent* owner, int num = 0);
  TLabel* TextLabel = nullptr;  // the message or busy text
  // Modal result 1 (OK) / 2 (cancel), which closes a modal box.
  void OKClick(TComponent* sender);
  void CancelClick(TComponent* sender);
  // With key preview on, Enter acts as OKClick and Escape as CancelClick
  // (both swallowed).
  void KeyDown(uint16_t& key, TShiftState shift) override;
};

// The current busy box (or nullptr).
extern TMsgBox* BusyBox;
// Filter of SelectLoadFile; other units may replace it.
extern std::string LoadFilter;

// Builds the message box of ShowMessageBox without showing it (the caller
// owns the result).  Sizing: ScaleSize(320) x ScaleSize(128), widened to
// the widest text line + 16 and heightened to (height of "X" + 2) x (lines
// + 1) + 40, the text being preceded by an empty line.
TMsgBox* BuildMessageBox(const std::string& caption, const std::string& text);
// Modal box with the text and one "OK" button.
void ShowMessageBox(const std::string& caption, const std::string& text);
void ShowError(const std::string& text);        // caption "Error"
void ShowInformation(const std::string& text);  // caption "Information"
void ShowWarning(const std::string& text);      // caption "Warning"

// Opens the busy box (it stays until HideBusy) and returns it.  Its size is
// fixed after the first text, so later texts cannot widen it.
TMsgBox* ShowBusy(const std::string& text);
// Shows "  " + text + " ...  " and processes pending messages once.
void SetBusyText(TMsgBox* box, const std::string& text);
// Frees BusyBox and clears it.  A busy box that a second ShowBusy replaced
// is freed here as well (it is not freed by that ShowBusy, whose caller
// may still hold it).
void HideBusy();

// The platform's warning dialog with Yes and No; true for Yes only.
bool Confirm(const std::string& text);
// The warning dialog with Yes, No and Cancel: 6 yes, 7 no, 2 cancel.
int AskYesNoCancel(const std::string& text);
// Open dialog "Load " + title for an existing file (filter LoadFilter,
// default extension "wav"), starting at fileName; true and fileName set
// when the user confirms.
bool SelectLoadFile(std::string& fileName, const std::string& title);
// Modal editor of a text file; OK writes the lines back (CR LF line ends,
// through a temporary file).  A missing file is reported with ShowError
// ("File does not exist:\r\r" + name).  Read and write errors throw.
void ShowTextFile(const std::string& fileName);

// A value of an input box: none, a number or a text.  On OK the box
// stores every field as its trimmed text.
using TInputValue = std::variant<std::monostate, int32_t, double, std::string>;
std::string InputValueText(const TInputValue& value);

// Multi-field input form.  A prompt ending in "_" keeps the next item on
// the same row.  Each value gets a masked edit (mask from masks, replaced
// by a non-empty override mask; maximum length when > 0; width when > 0).
// True when closed with OK; the values then hold the fields' texts.
bool InputValueBox(const std::string& caption, const std::vector<std::string>& prompts,
                   const std::vector<std::string>& masks,
                   const std::vector<std::string>& overrideMasks,
                   const std::vector<int>& maxLengths, const std::vector<int>& widths,
                   std::vector<TInputValue>& values, int minWidth);
bool InputFields(const std::string& caption, const std::vector<std::string>& prompts,
                 const std::vector<std::string>& masks,
                 const std::vector<std::string>& overrideMasks, const std::vector<int>& maxLengths,
                 std::vector<TInputValue>& values, int minWidth);
bool InputString(const std::string& caption, const std::vector<std::string>& prompts,
                 std::string& value, int maxLength, int minWidth);
// Digits: 1..10 as given, above 10 gives 10, 0 or less gives 5.  On OK
// value := the entered decimal number, 0 when the field is empty or not a
// 32-bit number.
bool InputNumber(const std::string& caption, const std::vector<std::string>& prompts,
                 int32_t& value, int digits);
// The maximum length InputNumber uses for Digits.
int InputNumberLength(int digits);

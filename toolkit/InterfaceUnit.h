// The editor base XInterface: the VST 2 style editor object of the toolkit.
// It owns one editor form (TInterfaceForm, made by the descendant and kept
// in Form), puts that form into a host window or shows it as a window of
// its own, and keeps the list of every parameter control of the form in
// automation order.
//
// Parameter indices are positions in Params: 0 is the "Extended" switch
// (no object), then the patch group, the wavetable group and the multi
// group, each in registration order (the form appends the two group lists
// with MergeParamLists).  Lookups by key ignore ASCII case and find the
// first entry of a key.
//
// Values.  A slider's normalized value is (value - lo) / (hi - lo) over the
// active range (the extended range while Extended is on, else the normal
// one), a combo's index / (count - 1), a button's 0 or 1.  A coded index
// with 0x2000000 set carries an integer value, with 0x1000000 set a value
// in native units; the low 24 bits are the index.  A list's integer and
// native values are its list positions 0 .. count - 1, in the setters as
// in the getters (the setter stores the value of the item at the
// position); the normalized setter passes round((count - 1) x value) to
// the combo as it stands.
//
// Every operation that needs the form does nothing (or answers 0, false,
// an empty text or none) while Form is empty; an invalid index is refused
// the same way, never by an exception (the embedding functions are C
// entries).  All of it runs on the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/InterfaceForm.h"
#include "toolkit/ParamTypes.h"

// The editor rectangle of VST 2 (ERect): top, left, bottom, right.
struct XEditorRect {
  int16_t top = 0;
  int16_t left = 0;
  int16_t bottom = 0;
  int16_t right = 0;
};
static_assert(sizeof(XEditorRect) == 8);

// The editor settings' performance-mode flag (the key hooks test it);
// nothing in the system sets it.
extern bool PerformanceMode;

constexpr int32_t IntegerValueFlag = 0x2000000;
constexpr int32_t NativeValueFlag = 0x1000000;

// A key list: entries (key, control object or none) in order, looked up
// by key without regard to ASCII case; a key entered twice is kept twice
// and found at its first position.
class TParamList {
 public:
  struct TEntry {
    std::string Key;
    TComponent* Object = nullptr;
  };
  int32_t Count() const { return int32_t(Entries.size()); }
  const TEntry& operator[](int32_t i) const { return Entries[size_t(i)]; }
  void Add(const std::string& key, TComponent* object);
  int32_t IndexOf(const std::string& key) const;
  void Clear();

 private:
  std::vector<TEntry> Entries;
  std::unordered_map<std::string, int32_t> FirstIndex;  // lower-case key
};

class XInterface {
 public:
  explicit XInterface(IInterfaceEffect* effect);
  virtual ~XInterface();
  XInterface(const XInterface&) = delete;
  XInterface& operator=(const XInterface&) = delete;

  IInterfaceEffect* Effect = nullptr;
  void* SystemWindow = nullptr;  // the parent window while open
  XEditorRect Rect;
  bool SetUp = false;
  bool Embedded = false;
  bool Extended = false;
  TParamList Params;
  TParamList WavetableParams;
  TParamList MultiParams;
  TInterfaceForm* Form = nullptr;  // owned
  std::string Instance;

  // The editor operations.
  virtual int32_t GetRect(XEditorRect** rect);
  // Stores the parent window; with a form: clears Shown and, with a
  // parent, fixes the border and embeds the form into that window.  Does
  // not show the form (the descendant does).
  virtual int32_t Open(void* parentWindow);
  virtual void Close();
  bool IsOpen() const { return SystemWindow != nullptr; }
  virtual void Idle() {}
  virtual void Update() {}
  virtual bool OnKeyDown(const XKeyCode& key);
  virtual bool OnKeyUp(const XKeyCode& key);
  virtual void Setup() { SetUp = true; }
  virtual void AutomateParameter(int32_t /*codedIndex*/, void* /*value*/) {}
  virtual void SetCaption();
  virtual void ShowAt(int32_t x, int32_t y, bool mainWindow);
  virtual void Hide();

  // Parameter access.
  bool ValidIndex(int32_t index) const { return index >= 0 && index < Params.Count(); }
  float GetParameter(int32_t index);
  std::string GetParameterDisplay(int32_t index);
  std::string GetParameterLabel(int32_t index);
  std::string GetParameterName(int32_t index);
  void SetParameter(int32_t index, float value);
  void SetParameterEx(int32_t codedIndex, void* value);
  std::string GetParameterNames();
  int32_t IndexOfParameter(const std::string& key) const { return Params.IndexOf(key); }
  TComponent* FindParameter(const std::string& key) const;
  const TParamProperties* GetParameterInfo(int32_t index);
  const TParamProperties* GetParameterInfoByName(const std::string& key) {
    return GetParameterInfo(IndexOfParameter(key));
  }
  int32_t GetParameterInt(int32_t index);
  float GetParameterFloat(int32_t index);
  void SetParameterInt(int32_t index, int32_t value);
  void SetParameterFloat(int32_t index, float value);
  void AutomateParameterInt(int32_t index, int32_t value);
  void AutomateParameterFloat(int32_t index, float value);
  int32_t GetParameterIntByName(const std::string& key);
  float GetParameterFloatByName(const std::string& key);
  void SetParameterIntByName(const std::string& key, int32_t value);
  void SetParameterFloatByName(const std::string& key, float value);
  void AutomateParameterIntByName(const std::string& key, int32_t value);
  void AutomateParameterFloatByName(const std::string& key, float value);

  // The parameter list as text (see the unit's source for the form);
  // replaces the file; errors throw.
  void WriteParamStatistics(const std::string& fileName);
  std::string ParamStatisticsText();

 private:
  TComponent* EntryObject(int32_t index) const;
  // Index of a key whose entry has an object; -1 otherwise.
  int32_t ObjectIndex(const std::string& key) const;
};

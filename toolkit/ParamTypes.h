// Types shared by the painted controls, the parameter binders and the
// editor base: storage kinds, external-control marks and the range record
// that the parameter interface hands out by pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Storage and display kind of a parameter value.
enum TParamKind : int32_t {
  SingleSingle = 0,    // Single, shown as a real number
  SingleInteger = 1,   // Single, whole steps when asked
  IntegerInteger = 2,  // 32-bit integer
  IntegerByte = 3,     // 8-bit unsigned
  IntegerShort = 4,    // 16-bit unsigned
};

inline bool IsIntegerKind(TParamKind kind) {
  return kind == IntegerInteger || kind == IntegerByte || kind == IntegerShort;
}

// Marks that external MIDI control puts on a parameter's controls.
enum TExternalType : uint8_t { KnobExternal = 0, FocusExternal = 1 };

// A set of TExternalType kept in one byte: bit 0 KnobExternal, bit 1
// FocusExternal.
struct TExternalMarks {
  uint8_t Bits = 0;
  bool Has(TExternalType t) const { return (Bits >> t) & 1; }
  bool Any() const { return Bits != 0; }
  void Include(TExternalType t) { Bits = uint8_t(Bits | (1u << t)); }
  void Exclude(TExternalType t) { Bits = uint8_t(Bits & ~(1u << t)); }
  bool operator==(const TExternalMarks&) const = default;
};

// Range description of one parameter.  Its byte layout is fixed because the
// embedding interface gives it to outside callers: 56 bytes in the 64-bit
// programs, 48 in the 32-bit ones (pointers shrink, the explicit padding
// word at 36 stays).  Kind: 0 not yet filled, 1 button, 2 list, 3 slider.
// Text points at zero-terminated item texts or is null; TextStore is the
// owner's text that Text points into (not for outside readers).
struct TParamProperties {
  int32_t Kind = 0;
  float RangeMin = 0;
  float RangeMax = 0;
  float RangeExtMin = 0;
  float RangeExtMax = 0;
  int32_t IntRangeMin = 0;
  int32_t IntRangeMax = 0;
  int32_t IntRangeExtMin = 0;
  int32_t IntRangeExtMax = 0;
  int32_t Padding = 0;
  const char* Text = nullptr;
  const std::string* TextStore = nullptr;
};

static_assert(offsetof(TParamProperties, Kind) == 0);
static_assert(offsetof(TParamProperties, RangeMin) == 4);
static_assert(offsetof(TParamProperties, RangeMax) == 8);
static_assert(offsetof(TParamProperties, RangeExtMin) == 12);
static_assert(offsetof(TParamProperties, RangeExtMax) == 16);
static_assert(offsetof(TParamProperties, IntRangeMin) == 20);
static_assert(offsetof(TParamProperties, IntRangeMax) == 24);
static_assert(offsetof(TParamProperties, IntRangeExtMin) == 28);
static_assert(offsetof(TParamProperties, IntRangeExtMax) == 32);
static_assert(offsetof(TParamProperties, Padding) == 36);
static_assert(offsetof(TParamProperties, Text) == 40);
#if MORLIX_BITS == 64
static_assert(offsetof(TParamProperties, TextStore) == 48);
static_assert(sizeof(TParamProperties) == 56);
#else
static_assert(offsetof(TParamProperties, TextStore) == 44);
static_assert(sizeof(TParamProperties) == 48);
#endif

// The one record that every button hands out: Kind 1, ranges 0..1, the
// item texts "Off" and "On" separated by a carriage return (pointed at by
// ReadInterfaceSettings).
extern TParamProperties ButtonParamInfo;

// What the form base asks of every parameter control group (binders,
// section headings, browse buttons).  The owner frees the implementers;
// nothing is ever freed through this interface.
class IParam {
 public:
  virtual ~IParam() = default;
  virtual bool GetShown() = 0;
  virtual void SetShown(bool value) = 0;
  virtual TExternalMarks GetExternal() = 0;
  virtual void IncludeExternal(TExternalType t) = 0;
  virtual void ExcludeExternal(TExternalType t) = 0;
  virtual bool GetLayoutHidden() = 0;
  virtual void SetLayoutHidden(bool value) = 0;
  virtual void SetKeyHint(const std::string& hint) = 0;
  virtual int32_t GetSection() = 0;
  virtual void SetSection(int32_t value) = 0;
  virtual int32_t GetTop() = 0;
  virtual bool GetVisible() = 0;
  virtual void SetVisible(bool value, bool randomizer) = 0;
  virtual void Invalidate() = 0;
};

// The lookup tables: PitchTable and the arena's 26 interpolating tables.
// Every value is computed in double precision and stored as a Single.
#include <cmath>
#include <numbers>

#include "engine/DspUnit.h"

float PitchTable[PitchTableLength];

namespace {

constexpr int Points = 1024;  // points per period or range; 1024, 1025 are guards

PXTable NewTable(XGlobalMemory& memory) {
  return static_cast<PXTable>(memory.Alloc(XTableLength * static_cast<int32_t>(sizeof(float))));
}

void FillPitchTable() {
  for (int j = -2048; j <= 2048; ++j)
    PitchTable[j + 2048] = static_cast<float>(std::pow(2.0, j * 11.0 / 2048.0));
  PitchTable[4097] = PitchTable[4096];
}

void FillSine(PXTable t) {
  const double step = std::numbers::pi * 2.0 * (1.0 / Points);
  for (int k = 0; k < Points; ++k) t[k] = static_cast<float>(std::sin(k * step));
  t[512] = 0.0f;  // sin(pi) exactly, not its rounding error
  t[1024] = t[0];
  t[1025] = t[1];
}

// Ramp 0..1, saw -1..1, square +1 then -1, triangle -1 up to +1 and back.
void FillBasicShapes(PXTable ramp, PXTable saw, PXTable square, PXTable triangle) {
  for (int k = 0; k < Points; ++k) {
    const double x = static_cast<double>(k) / Points;
    ramp[k] = static_cast<float>(x);
    saw[k] = static_cast<float>(2.0 * x - 1.0);
    square[k] = k < 512 ? 1.0f : -1.0f;
    triangle[k] = k < 512 ? static_cast<float>(4.0 * x - 1.0) : -triangle[k - 512];
  }
  ramp[1024] = ramp[1025] = 1.0f;
  saw[1024] = saw[1025] = 1.0f;
  square[1024] = square[1025] = -1.0f;
  triangle[1024] = triangle[1025] = -1.0f;
}

// Exp l: (e^(l x) - 1) / (e^l - 1), slow start; Log l: 1 - (e^(l (1 - x)) - 1)
// / (e^l - 1), fast start.  Both run exactly from 0 to 1.
void FillCurves(int l, PXTable logTable, PXTable expTable) {
  const double e = std::exp(static_cast<double>(l)) - 1.0;
  for (int k = 0; k < Points; ++k) {
    const double x = static_cast<double>(k) / Points;
    expTable[k] = static_cast<float>((std::exp(l * x) - 1.0) / e);
    logTable[k] = static_cast<float>(1.0 - (std::exp(l * (1.0 - x)) - 1.0) / e);
  }
  for (PXTable t : {logTable, expTable}) {
    t[0] = 0.0f;
    t[1024] = t[1025] = 1.0f;
  }
}

void FillTanh(PXTable t) {
  for (int k = 0; k <= Points; ++k) t[k] = static_cast<float>(std::tanh(4.0 * k / Points));
  t[1025] = t[1024];
}

}  // namespace

void XGlobalMemory::InitTables() {
  FillPitchTable();
  // The work record is the first block; keep its place when no one took it.
  if (Next == Base) New<XSynthWork>();
  TanhTable = NewTable(*this);
  SineTable = NewTable(*this);
  if (WorkRecord) WorkRecord->SineTable = SineTable;
  RampTable = NewTable(*this);
  SawTable = NewTable(*this);
  SquareTable = NewTable(*this);
  TriangleTable = NewTable(*this);
  for (int l = 1; l <= 10; ++l) {
    LogTables[l] = NewTable(*this);
    ExpTables[l] = NewTable(*this);
  }
  FillTanh(TanhTable);
  FillSine(SineTable);
  FillBasicShapes(RampTable, SawTable, SquareTable, TriangleTable);
  for (int l = 1; l <= 10; ++l) FillCurves(l, LogTables[l], ExpTables[l]);
}

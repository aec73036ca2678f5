#include "audio/PortApi.h"

#include <dlfcn.h>

#include <cstring>

TPortAudioApi PaApi{};
TPortMidiApi PmApi{};

namespace {

// One entry of a binding table: its symbol name and its slot.
struct TEntry {
  const char* Name;
  void** Slot;
};

// The slots are function pointers; dlsym gives a data pointer of the same
// size, copied bytewise into the slot.
template <typename F>
void** SlotOf(F& f) {
  static_assert(sizeof(F) == sizeof(void*));
  return reinterpret_cast<void**>(&f);
}

#define MORLIX_ENTRY(table, name) TEntry{#name, SlotOf(table.name)}

const TEntry PaEntries[] = {
    MORLIX_ENTRY(PaApi, Pa_Initialize),         MORLIX_ENTRY(PaApi, Pa_Terminate),
    MORLIX_ENTRY(PaApi, Pa_GetDeviceCount),     MORLIX_ENTRY(PaApi, Pa_GetDefaultInputDevice),
    MORLIX_ENTRY(PaApi, Pa_GetDefaultOutputDevice), MORLIX_ENTRY(PaApi, Pa_GetDeviceInfo),
    MORLIX_ENTRY(PaApi, Pa_GetHostApiInfo),     MORLIX_ENTRY(PaApi, Pa_OpenStream),
    MORLIX_ENTRY(PaApi, Pa_StartStream),        MORLIX_ENTRY(PaApi, Pa_StopStream),
    MORLIX_ENTRY(PaApi, Pa_CloseStream),        MORLIX_ENTRY(PaApi, Pa_GetErrorText)};

const TEntry PmEntries[] = {
    MORLIX_ENTRY(PmApi, Pm_Initialize),   MORLIX_ENTRY(PmApi, Pm_Terminate),
    MORLIX_ENTRY(PmApi, Pm_CountDevices), MORLIX_ENTRY(PmApi, Pm_GetDefaultInputDeviceID),
    MORLIX_ENTRY(PmApi, Pm_GetDeviceInfo), MORLIX_ENTRY(PmApi, Pm_OpenInput),
    MORLIX_ENTRY(PmApi, Pm_Read),         MORLIX_ENTRY(PmApi, Pm_Close)};

#undef MORLIX_ENTRY

void* PaHandle = nullptr;
void* PmHandle = nullptr;

template <typename Table>
void Unbind(void*& handle, Table& table) {
  if (handle && handle != &table) dlclose(handle);
  table = Table{};
  handle = nullptr;
}

template <typename Table, std::size_t N>
bool Bind(const std::string& fileName, void*& handle, Table& table, const TEntry (&entries)[N]) {
  Unbind(handle, table);
  // The library stays mapped after dlclose: PortAudio hands its own
  // functions to other libraries of the process (JACK's error and info
  // handlers), which would call into unmapped code once it was unloaded.
  void* library = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) return false;
  for (const TEntry& e : entries) {
    void* symbol = dlsym(library, e.Name);
    if (!symbol) {
      table = Table{};
      dlclose(library);
      return false;
    }
    std::memcpy(e.Slot, &symbol, sizeof symbol);
  }
  handle = library;
  return true;
}

}  // namespace

bool PaLoad(const std::string& fileName) { return Bind(fileName, PaHandle, PaApi, PaEntries); }
bool PmLoad(const std::string& fileName) { return Bind(fileName, PmHandle, PmApi, PmEntries); }
void PaUnload() { Unbind(PaHandle, PaApi); }
void PaBind(const TPortAudioApi& table) {
  PaUnload();
  PaApi = table;
  PaHandle = &PaApi;  // a handle that is no library: never passed to dlclose
}
void PmBind(const TPortMidiApi& table) {
  PmUnload();
  PmApi = table;
  PmHandle = &PmApi;
}
void PmUnload() { Unbind(PmHandle, PmApi); }
bool PaLoaded() { return PaHandle != nullptr; }
bool PmLoaded() { return PmHandle != nullptr; }

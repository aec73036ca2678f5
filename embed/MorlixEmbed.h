/* The embedding interface of the Morlix synthesizer engine: plain C
 * functions through which a program that links the engine (the static
 * archive libmorlix_engine_embed.a, with -lpthread -ldl -lstdc++ -lm)
 * creates it, feeds it MIDI and audio requests, drives its editor (when the
 * program has one), loads and saves patches and reads or sets parameters.
 *
 * The handle is the synthesizer object.  Every function returns at once
 * (with 0, -1 or NULL) for a NULL handle; part functions also for a part
 * number outside 1..part count (the engine has one part), editor and
 * parameter functions also when there is no editor.  No C++ exception
 * leaves these functions: a failure inside the engine gives the same
 * neutral result, and a failed block is silent.
 *
 * Threads: EmbedProcess and the MIDI functions belong on the caller's audio
 * thread, everything else on its GUI thread; the engine's own lock is the
 * protection between them.  Strings passed in are copied before use.
 */
#ifndef MORLIX_EMBED_H
#define MORLIX_EMBED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* TMorlixHandle;
typedef void (*TMorlixChangeProc)(void* data);

/* Editor rectangle: top, left, bottom, right. */
typedef struct TMorlixRect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
} TMorlixRect;

/* Life cycle. */
TMorlixHandle EmbedCreate(const char* name);
void EmbedDestroy(TMorlixHandle handle);
void EmbedClose(TMorlixHandle handle);
void EmbedSetChangeCallback(TMorlixHandle handle, void* data, TMorlixChangeProc proc);

/* Engine.  The channel of EmbedNoteOn/EmbedNoteOff is taken modulo 16. */
void EmbedNoteOn(TMorlixHandle handle, int32_t channel, int32_t key, int32_t velocity);
void EmbedNoteOff(TMorlixHandle handle, int32_t channel, int32_t key, int32_t velocity);
void EmbedMidi(TMorlixHandle handle, int32_t status, int32_t data1, int32_t data2);
/* events: the engine's event list (count at offset 0, the pointers to
 * 84-byte MIDI event records after it at pointer alignment). */
void EmbedProcessEvents(TMorlixHandle handle, void* events);
/* outputs: two channel pointers (left, right); inputs are not read. */
void EmbedProcess(TMorlixHandle handle, float** inputs, float** outputs, int32_t frames);
void EmbedSetBlockSize(TMorlixHandle handle, int32_t blockSize);
void EmbedSetSampleRate(TMorlixHandle handle, float rate);
void EmbedSetTempo(TMorlixHandle handle, float tempo);
/* The engine keeps the data; it is valid until the next call. */
int32_t EmbedGetChunk(TMorlixHandle handle, void** data);
void EmbedSetChunk(TMorlixHandle handle, void* data, int32_t size);

/* Parts and patches (n = 1 .. part count).  Reading a patch file
 * (EmbedLoadPatch, EmbedInitPatch, EmbedSetChunk with a chunk that names a
 * patch, and EmbedCreate when a common patch lies beside the program) makes
 * the patch's folder the process's current folder, by design: the patch's
 * samples are found as it names them.  A program that opens files by
 * relative paths of its own must not rely on its current folder across
 * these calls. */
void EmbedSelectPart(TMorlixHandle handle, int32_t n);
void EmbedSetPatchFile(TMorlixHandle handle, int32_t n, const char* fileName);
void EmbedInitPatch(TMorlixHandle handle, int32_t n);
void EmbedLoadPatch(TMorlixHandle handle, int32_t n, const char* fileName);
void EmbedSavePatch(TMorlixHandle handle, int32_t n, const char* fileName);
void EmbedLoadSample(TMorlixHandle handle, int32_t n, int32_t oscillator, const char* fileName);
void EmbedClearModified(TMorlixHandle handle, int32_t first, int32_t last);
void EmbedEditorHook(TMorlixHandle handle, int32_t n);

/* Editor. */
void EmbedAttachEditor(TMorlixHandle handle, void* parentWindow);
void EmbedEditorOpen(TMorlixHandle handle, void* parentWindow);
void EmbedEditorClose(TMorlixHandle handle);
void EmbedEditorIdle(TMorlixHandle handle);
void EmbedUpdateEditor(TMorlixHandle handle);
void EmbedSetupEditor(TMorlixHandle handle);
void EmbedShowEditor(TMorlixHandle handle, int32_t x, int32_t y);
void EmbedHideEditor(TMorlixHandle handle);
void EmbedGetEditorRect(TMorlixHandle handle, TMorlixRect** rect);
void EmbedSetEditorRect(TMorlixHandle handle, const TMorlixRect* rect);

/* Parameters.  The names text is valid until the next call on the handle;
 * the info pointer points at the editor's parameter description.  Int and
 * Float values are native units: a slider's value (Int truncated toward
 * zero), a switch's 0 or 1, and for a list its list position 0 .. item
 * count - 1 (the position of the item, not the value it stores), the same
 * meaning in the setters as in the getters; out-of-range values are
 * clamped. */
const char* EmbedGetParameterNames(TMorlixHandle handle);
int32_t EmbedIndexOfParameter(TMorlixHandle handle, const char* name);
const void* EmbedGetParameterInfo(TMorlixHandle handle, int32_t index);
const void* EmbedGetParameterInfoByName(TMorlixHandle handle, const char* name);
int32_t EmbedGetParameterInt(TMorlixHandle handle, int32_t index);
int32_t EmbedGetParameterIntByName(TMorlixHandle handle, const char* name);
float EmbedGetParameterFloat(TMorlixHandle handle, int32_t index);
float EmbedGetParameterFloatByName(TMorlixHandle handle, const char* name);
void EmbedSetParameterInt(TMorlixHandle handle, int32_t index, int32_t value);
void EmbedSetParameterIntByName(TMorlixHandle handle, const char* name, int32_t value);
void EmbedSetParameterFloat(TMorlixHandle handle, int32_t index, float value);
void EmbedSetParameterFloatByName(TMorlixHandle handle, const char* name, float value);
void EmbedAutomateParameterInt(TMorlixHandle handle, int32_t index, int32_t value);
void EmbedAutomateParameterIntByName(TMorlixHandle handle, const char* name, int32_t value);
void EmbedAutomateParameterFloat(TMorlixHandle handle, int32_t index, float value);
void EmbedAutomateParameterFloatByName(TMorlixHandle handle, const char* name, float value);

#ifdef __cplusplus
}
#endif

#endif /* MORLIX_EMBED_H */

/* A C program that links only the embedding archive (with -lpthread -ldl
 * -lstdc++ -lm) and runs without a display: it plays note 69, lists the
 * editor's parameters, lowers the first filter's cutoff by name and hears
 * the difference, and saves and loads a patch.  Exit status 0 when all of
 * it holds; the failed step's number otherwise. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "embed/MorlixEmbed.h"

enum { Frames = 256, Blocks = 172 };

/* RMS of the left channel over one second after a fresh note 69. */
static double PlayNote(TMorlixHandle handle, int* finite) {
  static float left[Frames], right[Frames];
  float* outputs[2] = {left, right};
  double sum = 0.0;
  EmbedNoteOn(handle, 0, 69, 100);
  for (int block = 0; block < Blocks; ++block) {
    EmbedProcess(handle, NULL, outputs, Frames);
    for (int i = 0; i < Frames; ++i) {
      if (!isfinite(left[i])) *finite = 0;
      sum += (double)left[i] * left[i];
    }
  }
  EmbedNoteOff(handle, 0, 69, 0);
  for (int block = 0; block < Blocks; ++block) EmbedProcess(handle, NULL, outputs, Frames);
  return sqrt(sum / ((double)Blocks * Frames));
}

int main(void) {
  char home[] = "/tmp/morlix-embed-c-XXXXXX";
  if (!mkdtemp(home)) return 2;
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", home, 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");

  /* Nil handles return at once. */
  if (EmbedGetParameterNames(NULL) != NULL || EmbedIndexOfParameter(NULL, "x") != -1) return 3;
  EmbedSavePatch(NULL, 1, "");
  EmbedLoadPatch(NULL, 1, "");
  EmbedSetParameterFloatByName(NULL, "x", 1.0f);

  TMorlixHandle handle = EmbedCreate("EmbedLinkCheck");
  if (!handle) return 4;
  EmbedSetSampleRate(handle, 44100.0f);
  EmbedSetBlockSize(handle, Frames);
  int finite = 1;
  const double open = PlayNote(handle, &finite);
  printf("rms %f\n", open);
  if (!finite || open <= 0.01) return 5;

  const char* names = EmbedGetParameterNames(handle);
  if (!names || !strstr(names, "Filter1.Cutoff")) return 6;
  const int32_t cutoff = EmbedIndexOfParameter(handle, "Filter1.Cutoff");
  if (cutoff <= 0) return 7;

  EmbedSetParameterFloatByName(handle, "Filter1.Cutoff", 60.0f);
  const float low = EmbedGetParameterFloatByName(handle, "Filter1.Cutoff");
  const double closed = PlayNote(handle, &finite);
  printf("cutoff %f rms %f\n", low, closed);
  if (!finite || fabs(low - 60.0f) > 0.5f || fabs(closed - open) < 0.1 * open) return 8;

  char file[256];
  snprintf(file, sizeof(file), "%s/Embedded.nv", home);
  EmbedSavePatch(handle, 1, file);
  EmbedSetParameterFloatByName(handle, "Filter1.Cutoff", 5000.0f);
  EmbedLoadPatch(handle, 1, file);
  const float loaded = EmbedGetParameterFloatByName(handle, "Filter1.Cutoff");
  printf("loaded cutoff %f\n", loaded);
  if (fabs(loaded - 60.0f) > 0.5f) return 9;

  EmbedClose(handle);
  return 0;
}

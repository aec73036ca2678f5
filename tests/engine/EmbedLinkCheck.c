/* A C program that links only the embedding archive (with -lpthread -ldl
 * -lstdc++ -lm) and plays note 69 for one second: exit status 0 when the
 * output is finite and audible. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine/MorlixEmbed.h"

int main(void) {
  char home[] = "/tmp/morlix-embed-c-XXXXXX";
  if (!mkdtemp(home)) return 2;
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", home, 1);
  TMorlixHandle handle = EmbedCreate("EmbedLinkCheck");
  if (!handle) return 3;
  EmbedSetSampleRate(handle, 44100.0f);
  EmbedSetBlockSize(handle, 256);
  EmbedNoteOn(handle, 0, 69, 100);
  static float left[256], right[256];
  float* outputs[2] = {left, right};
  double sum = 0.0;
  int finite = 1;
  for (int block = 0; block < 172; ++block) {
    EmbedProcess(handle, NULL, outputs, 256);
    for (int i = 0; i < 256; ++i) {
      if (!isfinite(left[i])) finite = 0;
      sum += (double)left[i] * left[i];
    }
  }
  EmbedClose(handle);
  const double rms = sqrt(sum / (172.0 * 256.0));
  printf("rms %f\n", rms);
  return finite && rms > 0.01 ? 0 : 1;
}

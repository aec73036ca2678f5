// Entry of the link-check library: references the toolkit and the
// platform layer so that they are part of it.
#include "platform/Platform.h"
#include "toolkit/MsgBoxUnit.h"

extern "C" int MorlixHeadlessProbe() {
  ShowError("probe");
  return Platform().IsHeadless() ? 1 : 0;
}

// The editor's parameter change hooks: what an edit recomputes in the
// patch's derived values and the sounding voices.
#pragma once

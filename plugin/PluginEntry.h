// The exports of the plug-in library: VSTPluginMain, and the same body as
// "main" (an alias the link of the library adds, see plugin/CMakeLists.txt).
#pragma once

#include "plugin/VstTypes.h"

// The host callback in, the effect record out; nil when the host does not
// answer audioMasterVersion or the object cannot be made.  Never throws.
extern "C" AEffect* VSTPluginMain(TAudioMasterCallback audioMaster);

/*
 * Builds the plug-in object for a host. It records the product name, module path and ini path,
 * then creates the effect through SynthesizerClass and returns its record.
 */
#include "plugin/PluginEntry.h"

#include <string>

#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "plugin/SynthUnit.h"

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(TAudioMasterCallback audioMaster) {
  // Nothing may escape into the host: any failure is "no effect".
  try {
    // A host that gives no callback or answers 0 to the version query gets no effect.
    if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    const std::string name = "Morlix";
    const std::string bits = std::to_string(MORLIX_BITS);
    const std::string ini = name + ".ini";
    ProductName = name;
    ModulePath = FindModulePath();
    // With no module path found, a name built from the product and MORLIX_BITS stands in.
    if (ModulePath.empty()) ModulePath = name + bits + ".so";
    ModuleDir = ExtractFilePath(ModulePath);
    if (!ModuleDir.empty() && ModuleDir.back() != '/') ModuleDir += '/';
    IniPath = UserConfigFolder(GetPluginProductName()) + ini;
    // Prefers the user's config folder, and falls back to the module's folder.
    if (IniPath.empty() || !FileExists(IniPath)) IniPath = ModuleDir + ini;
    // A factory set beforehand is kept.
    if (!SynthesizerClass) SynthesizerClass = XSynthesizer::Create;
    XPlugin* effect = SynthesizerClass(audioMaster);
    if (!effect) return nullptr;
    effect->EffectName = name + bits;
    return effect->GetAeffect();
  } catch (...) {
    return nullptr;
  }
}

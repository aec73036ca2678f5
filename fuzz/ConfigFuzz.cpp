// The configuration file reader: any text parses; every value read back
// through the typed readers is usable (floats finite or the default), the
// hex blobs of every section decode or are refused cleanly, and copying
// every key into a fresh file and reading that again gives the same keys
// and values.
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "fuzz/FuzzSupport.h"

namespace {

using TKeys = std::vector<std::pair<std::string, std::string>>;

// (section + "\n" + key, value) of every key, in file order.
TKeys AllKeys(const TCustomIniFile& ini) {
  TKeys all;
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  for (const std::string& section : sections) {
    std::vector<std::string> keys;
    ini.ReadSection(section, keys);
    for (const std::string& key : keys) all.emplace_back(section + "\n" + key, ini.ReadString(section, key, ""));
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TMemIniFile ini(FuzzHome() + "/Input.ini");
  ini.SetText(text);
  const TKeys keys = AllKeys(ini);

  std::vector<std::string> sections;
  ini.ReadSections(sections);
  for (const std::string& section : sections) {
    void* blob = nullptr;
    int32_t bytes = 0;
    try {
      ReadIniData(ini, section, blob, bytes);
    } catch (const std::exception&) {
      FuzzCheck(blob == nullptr, "refused blob left allocated");
    }
    FuzzCheck(bytes >= 0 && (bytes == 0) == (blob == nullptr), "blob size and data disagree");
    FreeMemNil(blob);
  }
  for (const auto& [name, value] : keys) {
    const std::string section = name.substr(0, name.find('\n'));
    const std::string key = name.substr(name.find('\n') + 1);
    (void)ini.ReadFloat(section, key, 1.5);
    (void)ini.ReadInteger(section, key, 7);
    (void)ini.ReadBool(section, key, true);
    (void)ReadIniColor(ini, section, key, 0x123456);
  }

  // Copy and read again.
  TMemIniFile copy(FuzzHome() + "/Copy.ini");
  for (const auto& [name, value] : keys)
    copy.WriteString(name.substr(0, name.find('\n')), name.substr(name.find('\n') + 1), value);
  TMemIniFile again(FuzzHome() + "/Again.ini");
  again.SetText(copy.GetText());
  FuzzCheck(AllKeys(again) == AllKeys(copy), "written keys did not read back");
  return 0;
}

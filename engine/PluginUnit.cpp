// Process-wide state of the effect object's unit: names and paths, hooks,
// the log file, and the creation steps both builds share.
#include "engine/PluginUnit.h"

#include <cxxabi.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>
#include <vector>

#include "common/CommonUnit.h"
#include "common/IniFile.h"

std::string ProductName;
std::string ModulePath;
std::string ModuleDir;
std::string IniPath;
std::string LogPath;
bool EngineStarted = false;

TRealtimeFunc LoadRealtimePrioritiesHook = nullptr;
// PrepareSynthesizer falls back to HasSSE3 when this is set to nil.
TCpuTestFunc SSE3TestHook = HasSSE3;

namespace {

void DefaultShowMessage(const std::string& caption, const std::string& text) {
  WriteConsoleMessage(caption, text);
}

void DefaultShowBusy(const std::string& text) { WriteConsoleMessage("", text); }

// Both start at the console defaults; the setters put the defaults back when handed nil.
TShowMessageFunc ShowMessageHook = DefaultShowMessage;
TShowBusyFunc ShowBusyHook = DefaultShowBusy;

// The loaded object whose segments hold the address.
struct TModuleSearch {
  uintptr_t Address = 0;
  bool Found = false;
  std::string Name;  // empty for the main program
};

// dl_iterate_phdr calls this once per loaded object; returning 1 ends the walk at the first
// PT_LOAD segment that holds Address. The test subtracts instead of adding, so start + p_memsz
// cannot overflow: with start 0x1000 and p_memsz 0x200, the address 0x11FF gives 0x1FF and
// matches, while 0x1200 does not.
int VisitModule(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<TModuleSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (search->Address >= start && search->Address - start < segment.p_memsz) {
      search->Found = true;
      // The main program can report a nil name; it becomes empty, and FindModulePath then reads
      // /proc/self/exe.
      search->Name = info->dlpi_name ? info->dlpi_name : "";
      return 1;
    }
  }
  return 0;
}

std::string ReadLink(const char* link) {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so only the n bytes it returned are used; an error or an
  // empty link gives an empty string.
  const ssize_t n = ::readlink(link, buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string FullPath(const std::string& name) {
  char buffer[PATH_MAX];
  // When realpath fails, the name comes back unchanged.
  return ::realpath(name.c_str(), buffer) ? std::string(buffer) : name;
}

std::string ClassName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangled name is allocated with malloc and freed below. If demangling fails, the mangled
  // name is used.
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && plain) ? plain : mangled;
  std::free(plain);
  return name;
}

}  // namespace

std::string GetProductName() { return ProductName; }

std::string FindModulePath() {
  TModuleSearch search;
  // The address of a function in this file picks out whichever module holds this code, program or
  // shared library.
  search.Address = reinterpret_cast<uintptr_t>(&FindModulePath);
  dl_iterate_phdr(VisitModule, &search);
  if (!search.Found) return "";
  if (search.Name.empty()) return ReadLink("/proc/self/exe");
  return FullPath(search.Name);
}

void SetShowMessageHook(TShowMessageFunc hook) {
  ShowMessageHook = hook ? hook : DefaultShowMessage;
}

namespace {

struct TKeptMessage {
  std::string Caption;
  std::string Text;
};
// These are per thread, so a deferral scope keeps only the messages of its own thread.
thread_local int32_t DeferDepth = 0;
thread_local std::vector<TKeptMessage>* KeptMessages = nullptr;

void ShowMessageNow(const std::string& caption, const std::string& text) {
  if (DeferDepth > 0 && KeptMessages) {
    KeptMessages->push_back({caption, text});
    return;
  }
  ShowMessageHook(caption, text);
}

}  // namespace

TDeferredEngineMessages::TDeferredEngineMessages() {
  // Only the outermost scope creates the list; nested scopes add to it.
  if (DeferDepth++ == 0) KeptMessages = new std::vector<TKeptMessage>();
}

TDeferredEngineMessages::~TDeferredEngineMessages() {
  // Inner scopes just leave. The outermost one detaches the list and then shows it; a failing hook
  // is ignored, so the destructor never throws and the later messages are still shown.
  if (--DeferDepth > 0) return;
  std::vector<TKeptMessage>* kept = KeptMessages;
  KeptMessages = nullptr;
  if (!kept) return;
  for (const TKeptMessage& m : *kept) {
    try {
      ShowMessageHook(m.Caption, m.Text);
    } catch (...) {
    }
  }
  delete kept;
}

// Zero when no scope stands on this thread.
int32_t DeferredEngineMessageCount() { return KeptMessages ? int32_t(KeptMessages->size()) : 0; }

void ShowEngineError(const std::string& text) { ShowMessageNow("Error", text); }

void SetShowBusyHook(TShowBusyFunc hook) { ShowBusyHook = hook ? hook : DefaultShowBusy; }

void AppendLog(const std::string& text) {
  try {
    if (LogPath.empty()) return;
    // ExtractFilePath keeps the trailing "/", which is removed before the folder is tested.
    const std::string folder = RemoveTrailingChar(ExtractFilePath(LogPath), '/');
    if (!folder.empty() && !DirectoryExists(folder)) ForceDirectories(folder);
    AppendFileText(LogPath, text);  // a failure is not told (this is the telling)
  } catch (...) {
  }
}

void LogException(const std::exception* error, const std::string& text) {
  try {
    std::string line = text;
    if (error) {
      // With text "Load" and a std::runtime_error("x"), the line is "Load Exception: x
      // [std::runtime_error]" followed by CR LF.
      if (!line.empty()) line += ' ';
      line += "Exception: " + std::string(error->what()) + " [" + ClassName(*error) + "]";
    }
    AppendLog(line + "\r\n");
  } catch (...) {
  }
}

void ShowInitNotice(const std::string& name) { ShowBusyHook(name + " Initialization"); }

std::string InitializationErrorText(const std::string& message) {
  return ModulePath + "\r\r" + "Initialization error:\r\r" + message;
}

bool PrepareSynthesizer(const std::string& name, const std::string& suffix) {
  SetNumberFormat();
  // ProductName is set on every call; the paths below are set only once per process.
  ProductName = name + suffix;
  // Once an engine has started, the paths stay as the first creation set them, and the SSE3 test
  // is skipped.
  if (EngineStarted) return true;

  const std::string ini = name + ".ini";
  ModulePath = FindModulePath();
  // If the module cannot be found, the name "Morlix" gives "Morlix64.so".
  if (ModulePath.empty()) ModulePath = name + "64" + ".so";
  IniPath = UserConfigFolder(GetProductName()) + ini;
  LogPath = ChangeFileExt(IniPath, ".log");
  // A log left over from an earlier process is deleted.
  if (FileExists(LogPath)) std::remove(LogPath.c_str());
  ModuleDir = ExtractFilePath(ModulePath);
  if (!ModuleDir.empty() && ModuleDir.back() != '/') ModuleDir += '/';
  // The ini file beside the module is used when there is no per-user path, or when only the
  // module's copy exists.
  if (IniPath.empty() || (FileExists(ModuleDir + ini) && !FileExists(IniPath)))
    IniPath = ModuleDir + ini;
  // A first start: the per-user configuration folder is made here, so the
  // first save of settings and positions has somewhere to go.
  const std::string iniFolder = RemoveTrailingChar(ExtractFilePath(IniPath), '/');
  if (!iniFolder.empty() && !DirectoryExists(iniFolder)) ForceDirectories(iniFolder);

  bool sse3 = false;
  try {
    // An exception from the test counts as no SSE3.
    sse3 = SSE3TestHook ? SSE3TestHook() : HasSSE3();
  } catch (...) {
    sse3 = false;
  }
  if (!sse3) {
    ShowEngineError(ModulePath + "\r\r" + "SSE3 capable CPU not detected!");
    return false;
  }
  return true;
}

XSample::~XSample() { FreeMemNil(Raw); }

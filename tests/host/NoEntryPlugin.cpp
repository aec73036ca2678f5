// A shared library that exports no VST 2 entry at all.
extern "C" __attribute__((visibility("default"))) int NotAPluginEntry() { return 42; }

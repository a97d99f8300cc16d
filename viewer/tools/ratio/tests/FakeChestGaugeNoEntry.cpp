// A library in the plug-in's place without its export.
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 0; }

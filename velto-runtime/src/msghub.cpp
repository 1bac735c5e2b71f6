// libMsgHub, the runtime's companion library. Its one entry point hands out the
// process's messaging hub: an opaque object that callers only pass around.
namespace {
struct DLLMsgHub {
  int version = 1;
};
}  // namespace

extern "C" __attribute__((visibility("default"))) void* DLLGetMsgHub() {
  static DLLMsgHub hub;
  return &hub;
}

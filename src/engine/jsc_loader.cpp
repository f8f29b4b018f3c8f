#include "engine/jsc_loader.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/dynlib.hpp"

// Every JavaScriptCore function the program calls. A function missing here
// shows up as an undefined reference when linking.
// clang-format off
#define QM_JSC_FUNCTIONS(X)            \
  X(JSClassCreate)                     \
  X(JSClassRelease)                    \
  X(JSContextGetGlobalContext)         \
  X(JSContextGetGlobalObject)          \
  X(JSContextGroupCreate)              \
  X(JSContextGroupRelease)             \
  X(JSContextGroupSetExecutionTimeLimit) \
  X(JSEvaluateScript)                  \
  X(JSCheckScriptSyntax)               \
  X(JSGarbageCollect)                  \
  X(JSGlobalContextCreate)             \
  X(JSGlobalContextCreateInGroup)      \
  X(JSGlobalContextRelease)            \
  X(JSGlobalContextRetain)             \
  X(JSObjectCallAsConstructor)         \
  X(JSObjectCallAsFunction)            \
  X(JSObjectCopyPropertyNames)         \
  X(JSObjectDeleteProperty)            \
  X(JSObjectGetPrivate)                \
  X(JSObjectGetProperty)               \
  X(JSObjectGetPropertyAtIndex)        \
  X(JSObjectGetPropertyForKey)         \
  X(JSObjectHasProperty)               \
  X(JSObjectHasPropertyForKey)         \
  X(JSObjectIsFunction)                \
  X(JSObjectIsConstructor)             \
  X(JSObjectMake)                      \
  X(JSObjectMakeArray)                 \
  X(JSObjectMakeError)                 \
  X(JSObjectMakeFunction)              \
  X(JSObjectMakeFunctionWithCallback)  \
  X(JSObjectSetPrivate)                \
  X(JSObjectSetProperty)               \
  X(JSObjectSetPropertyAtIndex)        \
  X(JSObjectSetPropertyForKey)         \
  X(JSPropertyNameArrayGetCount)       \
  X(JSPropertyNameArrayGetNameAtIndex) \
  X(JSPropertyNameArrayRelease)        \
  X(JSStringCreateWithCharacters)      \
  X(JSStringCreateWithUTF8CString)     \
  X(JSStringGetCharactersPtr)          \
  X(JSStringGetLength)                 \
  X(JSStringGetMaximumUTF8CStringSize) \
  X(JSStringGetUTF8CString)            \
  X(JSStringIsEqual)                   \
  X(JSStringIsEqualToUTF8CString)      \
  X(JSStringRelease)                   \
  X(JSStringRetain)                    \
  X(JSValueCreateJSONString)           \
  X(JSValueGetType)                    \
  X(JSValueIsArray)                    \
  X(JSValueIsBoolean)                  \
  X(JSValueIsDate)                     \
  X(JSValueIsEqual)                    \
  X(JSValueIsInstanceOfConstructor)    \
  X(JSValueIsNull)                     \
  X(JSValueIsNumber)                   \
  X(JSValueIsObject)                   \
  X(JSValueIsObjectOfClass)            \
  X(JSValueIsStrictEqual)              \
  X(JSValueIsString)                   \
  X(JSValueIsSymbol)                   \
  X(JSValueIsUndefined)                \
  X(JSValueMakeBoolean)                \
  X(JSValueMakeFromJSONString)         \
  X(JSValueMakeNull)                   \
  X(JSValueMakeNumber)                 \
  X(JSValueMakeString)                 \
  X(JSValueMakeSymbol)                 \
  X(JSValueMakeUndefined)              \
  X(JSValueProtect)                    \
  X(JSValueToBoolean)                  \
  X(JSValueToNumber)                   \
  X(JSValueToObject)                   \
  X(JSValueToStringCopy)               \
  X(JSValueUnprotect)
// clang-format on

namespace {

// Calling the engine before LoadJavaScriptCore succeeded is a programming
// error: each jump target starts at a stub that says which function it was.
[[noreturn]] void calledBeforeLoad(const char* name) {
  std::fprintf(stderr, "quillmere: script engine function %s called before the engine was loaded\n",
               name);
  std::abort();
}

}  // namespace

// The jump targets, filled by LoadJavaScriptCore.
extern "C" {
#define QM_JSC_POINTER(name)                                        \
  static void qm_jsc_unloaded_##name() { calledBeforeLoad(#name); } \
  __attribute__((used, visibility("hidden"))) void (*qm_jsc_ptr_##name)() = &qm_jsc_unloaded_##name;
QM_JSC_FUNCTIONS(QM_JSC_POINTER)
#undef QM_JSC_POINTER
}

// One trampoline per function, under the function's own name, so the
// engine's calls bind to it at link time.
#if defined(__x86_64__)
#define QM_JSC_TRAMPOLINE(name)                                                \
  asm(".text\n.p2align 4\n.globl " #name "\n.type " #name ",@function\n" #name \
      ":\n"                                                                    \
      "  jmp *qm_jsc_ptr_" #name "(%rip)\n.size " #name ", .-" #name "\n.previous\n");
#elif defined(__aarch64__)
#define QM_JSC_TRAMPOLINE(name)                                                    \
  asm(".text\n.p2align 2\n.globl " #name "\n.type " #name ",%function\n" #name     \
      ":\n"                                                                        \
      "  adrp x16, qm_jsc_ptr_" #name "\n  ldr x16, [x16, :lo12:qm_jsc_ptr_" #name \
      "]\n  br x16\n"                                                              \
      ".size " #name ", .-" #name "\n.previous\n");
#else
#error "lazy JavaScriptCore loading needs trampolines for this architecture"
#endif
QM_JSC_FUNCTIONS(QM_JSC_TRAMPOLINE)
#undef QM_JSC_TRAMPOLINE

namespace quillmere::engine {

Status LoadJavaScriptCore() {
  static std::once_flag once;
  static Status outcome;
  std::call_once(once, [] {
    auto lib = dynlib::Open({"libjavascriptcoregtk-4.1.so.0", "libjavascriptcoregtk-4.1.so"});
    if (!lib) {
      outcome = FailWrap(lib.error(), "failed to load the script engine");
      return;
    }
#define QM_JSC_RESOLVE(name)                                               \
  {                                                                        \
    auto sym = dynlib::Symbol(*lib, #name);                                \
    if (!sym) {                                                            \
      outcome = FailWrap(sym.error(), "failed to load the script engine"); \
      return;                                                              \
    }                                                                      \
    qm_jsc_ptr_##name = reinterpret_cast<void (*)()>(*sym);                \
  }
    QM_JSC_FUNCTIONS(QM_JSC_RESOLVE)
#undef QM_JSC_RESOLVE
  });
  return outcome;
}

}  // namespace quillmere::engine

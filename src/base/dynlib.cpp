#include "base/dynlib.hpp"

#include <dlfcn.h>

namespace quillmere::dynlib {

Result<void*> Open(std::initializer_list<const char*> names) {
  std::string why;
  for (const char* name : names) {
    if (void* h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return h;
    const char* err = ::dlerror();
    if (why.empty()) why = err ? err : std::string("cannot load ") + name;
  }
  return Fail(why.empty() ? std::string("no library named") : why);
}

Result<void*> Symbol(void* handle, const char* name) {
  ::dlerror();
  void* sym = ::dlsym(handle, name);
  if (!sym) {
    const char* err = ::dlerror();
    return Fail(err ? std::string(err) : std::string("undefined symbol ") + name);
  }
  return sym;
}

}  // namespace quillmere::dynlib

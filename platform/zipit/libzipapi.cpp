#include "platform/zipit/libzipapi.h"

#include <dlfcn.h>

namespace quill
{

namespace
{

struct Loaded {
    LibzipApi api;
    const char* error = nullptr;
    bool ok = false;
};

Loaded load()
{
    Loaded out;
    // The library the engine was built against, by its version's name.
    void* handle = ::dlopen(QUILL_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        out.error = "bibliothèque libzip introuvable";
        return out;
    }
    bool all = true;
#define QUILL_LIBZIP_RESOLVE(name)                                                                                     \
    out.api.name = reinterpret_cast<decltype(&::zip_##name)>(::dlsym(handle, "zip_" #name));                           \
    all = all && out.api.name != nullptr;
    QUILL_LIBZIP_FUNCTIONS(QUILL_LIBZIP_RESOLVE)
#undef QUILL_LIBZIP_RESOLVE
    if (!all) {
        out.error = "bibliothèque libzip incomplète";
        return out; // kept loaded: another part of the program may hold it too
    }
    out.ok = true;
    return out;
}

const Loaded& loaded()
{
    static const Loaded once = load();
    return once;
}

} // namespace

const LibzipApi* LoadLibzip(const char** why)
{
    const Loaded& l = loaded();
    if (!l.ok && why)
        *why = l.error;
    return l.ok ? &l.api : nullptr;
}

const LibzipApi& Lz()
{
    return loaded().api;
}

} // namespace quill

#pragma once
// libzip, loaded when an archive is first read through it. Deletions and additions never go
// through libzip, and the library with what it pulls in (a cryptography library among them) would
// cost every program that links the engine several milliseconds at start, most of a quick
// deletion's time.

#include <zip.h>

namespace quill
{

#define QUILL_LIBZIP_FUNCTIONS(F)                                                                                      \
    F(discard)                                                                                                         \
    F(error_clear)                                                                                                     \
    F(error_code_zip)                                                                                                  \
    F(error_fini)                                                                                                      \
    F(error_init)                                                                                                      \
    F(error_init_with_code)                                                                                            \
    F(error_set)                                                                                                       \
    F(error_strerror)                                                                                                  \
    F(error_to_data)                                                                                                   \
    F(fclose)                                                                                                          \
    F(file_get_error)                                                                                                  \
    F(file_get_external_attributes)                                                                                    \
    F(fopen_index)                                                                                                     \
    F(fopen_index_encrypted)                                                                                           \
    F(fread)                                                                                                           \
    F(get_error)                                                                                                       \
    F(get_name)                                                                                                        \
    F(get_num_entries)                                                                                                 \
    F(open)                                                                                                            \
    F(open_from_source)                                                                                                \
    F(source_free)                                                                                                     \
    F(source_function_create)                                                                                          \
    F(source_make_command_bitmap)                                                                                      \
    F(source_seek_compute_offset)                                                                                      \
    F(stat_index)                                                                                                      \
    F(stat_init)

// The functions of libzip the engine calls, by their names without the "zip_" prefix.
struct LibzipApi {
#define QUILL_LIBZIP_MEMBER(name) decltype(&::zip_##name) name = nullptr;
    QUILL_LIBZIP_FUNCTIONS(QUILL_LIBZIP_MEMBER)
#undef QUILL_LIBZIP_MEMBER
};

// Loads libzip on the first call; null when it cannot be loaded (then why, when given, says why).
// Thread-safe.
const LibzipApi* LoadLibzip(const char** why = nullptr);

// The loaded library: only once LoadLibzip succeeded.
const LibzipApi& Lz();

} // namespace quill

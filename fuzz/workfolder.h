#pragma once
// One private folder per fuzzing run, below the system's temporary folder, removed when the run
// ends: targets that write files leave nothing behind.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace quillfuzz
{

// The run's folder, "quill-fuzz-NAME-XXXXXX", made at the first call. Kept on the heap, so the
// removal at exit still finds it.
inline const std::filesystem::path& WorkFolder(const char* name)
{
    static const std::filesystem::path* work = [name] {
        std::string pattern
            = (std::filesystem::temp_directory_path() / ("quill-fuzz-" + std::string(name) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        auto* path = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*work, ec);
        });
        return path;
    }();
    return *work;
}

} // namespace quillfuzz

#pragma once
// For fuzz targets whose reader takes a path: the input goes through one file of this process in the
// temporary folder, rewritten for each input and removed when the process ends. Standard library only.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace korvat::fuzz {

/// Writes the input to `<stem>_<pid><suffix>` in the temporary folder and returns that path.
inline std::filesystem::path input_file(const std::string& stem, const std::string& suffix, const uint8_t* data,
                                        size_t size)
{
    struct Written {
        std::set<std::filesystem::path> paths;
        ~Written()
        {
            std::error_code ignored;
            for (const std::filesystem::path& path : paths)
                std::filesystem::remove(path, ignored);
        }
    };
    static Written written;
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / (stem + "_" + std::to_string(getpid()) + suffix);
    written.paths.insert(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

} // namespace korvat::fuzz

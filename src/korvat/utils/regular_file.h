#pragma once
// Opening a file for reading without ever waiting on it, and only when it is a regular file: every
// reader of outside files starts here, so that a FIFO, a device or a folder named like a document
// never blocks or feeds a reader.

#include <cstdint>

namespace korvat::utils {

/// What open_regular_file gives: an open descriptor with the file's size, or why there is none.
struct OpenedFile {
    enum class Refusal {
        None, ///< `fd` is open for reading; the caller closes it
        CannotOpen, ///< the open failed; `error` is its errno
        NotRegular, ///< the file was opened and closed again: `error` is fstat's errno when the file could
        ///< not be queried, EISDIR for a folder, EINVAL for anything else that is not a
        ///< regular file (a FIFO, a device, a socket)
    };
    int fd = -1;
    std::int64_t size = 0; ///< st_size at the open
    Refusal refusal = Refusal::None;
    int error = 0;
};

/// Opens `native_name` (a path's own bytes: see native_path) read-only, following symbolic links,
/// with O_NONBLOCK so that the open never waits (a FIFO without a writer, a device), O_NOCTTY and
/// O_CLOEXEC, and keeps it only when fstat says it is a regular file. Never throws; a refused file is
/// closed before the call returns.
OpenedFile open_regular_file(const char* native_name);

} // namespace korvat::utils

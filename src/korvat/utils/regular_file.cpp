/*
 * Opens the name first and then queries the descriptor, so the type and size describe the very
 * file the caller will read, even if the name comes to point elsewhere meanwhile.
 */
#include <korvat/utils/regular_file.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvat::utils {

OpenedFile open_regular_file(const char* native_name)
{
    OpenedFile opened;
    const int fd = ::open(native_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        opened.refusal = OpenedFile::Refusal::CannotOpen;
        opened.error = errno;
        return opened;
    }
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        opened.error = errno;
    else if (S_ISDIR(status.st_mode))
        opened.error = EISDIR;
    else if (!S_ISREG(status.st_mode))
        opened.error = EINVAL;
    // Still 0 from its initialiser unless a branch above refused the file; fstat's errno is
    // already saved here, since close may overwrite it.
    if (opened.error != 0) {
        ::close(fd);
        opened.refusal = OpenedFile::Refusal::NotRegular;
        return opened;
    }
    opened.fd = fd;
    opened.size = status.st_size;
    return opened;
}

} // namespace korvat::utils

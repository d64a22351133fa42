#include "tiff_file.h"

#include <korvat/utils/native_path.h>

#include <tiffio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace korvat::utils::tiff {

struct TiffFile::Messages {
    std::string last_error;
};

namespace {

int keep_error(TIFF*, void* user_data, const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* messages = static_cast<std::string*>(user_data);
    *messages = module && *module ? std::string(module) + ": " + text : std::string(text);
    return 1; // handled: libtiff prints nothing
}

int drop_warning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct OptionsCloser {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

} // namespace

TiffFile::TiffFile(const QString& path)
    : _messages(std::make_unique<Messages>())
{
    // O_NONBLOCK: a FIFO must be refused, not waited on; it fails the regular-file test below.
    const QByteArray name = utils::native_path(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw TiffError(std::string("Cannot open TIFF file: ") + std::strerror(errno));
    struct stat status { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw TiffError("Not a regular file");
    }
    std::unique_ptr<TIFFOpenOptions, OptionsCloser> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &_messages->last_error);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_warning, nullptr);
    // "m": no memory mapping, so a file truncated while open gives an error instead of SIGBUS.
    _handle = TIFFFdOpenExt(fd, name.constData(), "rm", options.get());
    if (!_handle) {
        ::close(fd);
        raise("Not a TIFF file");
    }
}

TiffFile::~TiffFile()
{
    if (_handle)
        TIFFClose(_handle); // closes the descriptor too
}

TiffFile::TiffFile(TiffFile&& other) noexcept
    : _handle(std::exchange(other._handle, nullptr))
    , _messages(std::move(other._messages))
{
}

TiffFile& TiffFile::operator=(TiffFile&& other) noexcept
{
    if (this != &other) {
        if (_handle)
            TIFFClose(_handle);
        _handle = std::exchange(other._handle, nullptr);
        _messages = std::move(other._messages);
    }
    return *this;
}

const std::string& TiffFile::last_error() const
{
    return _messages->last_error;
}

void TiffFile::raise(const std::string& fallback) const
{
    throw TiffError(_messages->last_error.empty() ? fallback : _messages->last_error);
}

int TiffFile::page_count() const
{
    // libtiff stops at a directory loop and at its own cap on the chain's length.
    const tdir_t count = TIFFNumberOfDirectories(_handle);
    if (count == 0)
        raise("TIFF file has no pages");
    return static_cast<int>(count);
}

int count_tiff_pages(const QString& path)
{
    return TiffFile(path).page_count();
}

bool is_multipage_tiff(const QString& path) noexcept
{
    try {
        return count_tiff_pages(path) >= 2;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace korvat::utils::tiff

#pragma once
// File names on this platform are bytes, and Qt 6 takes them for UTF-8: QFile::decodeName, the
// program's arguments, QUrl::toLocalFile and QFileDialog all replace what is not UTF-8 with U+FFFD,
// and QFile encodes such a name back into bytes that name no file. A QString path made here carries
// every byte of the name instead, and every reader that opens a file by a QString path turns it into
// the file system's bytes through native_path.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <filesystem>
#include <optional>

class QFile;
class QUrl;

namespace korvat::utils {

/// The path that the file-system bytes `bytes` name: valid UTF-8 decodes as usual, and every byte
/// that is not part of a valid UTF-8 sequence becomes the lone surrogate U+DC00 + byte (U+DC80 to
/// U+DCFF), as Python's "surrogateescape" does. native_path gives the bytes back exactly.
QString path_from_native(QByteArrayView bytes);

/// The file-system bytes of `path`: each lone surrogate U+DC80 to U+DCFF becomes its byte again,
/// everything else UTF-8 (another lone surrogate as "?", as Qt encodes it).
QByteArray native_path(QStringView path);

/// `path` as a std::filesystem path over the same bytes.
std::filesystem::path filesystem_path(QStringView path);

/// `path` for showing: each byte that path_from_native kept aside shows as U+FFFD, as Qt shows it.
/// Same length in UTF-16 units and in code points as `path`.
QString displayable_path(const QString& path);

/// The program's arguments `argv[first]` to `argv[argc - 1]` as paths, from the bytes the platform
/// handed over (QCoreApplication::arguments() has decoded them lossily).
QStringList paths_from_arguments(int argc, const char* const* argv, int first = 1);

/// The local path of a file URL, from the bytes its percent-encoding carries; "" for a URL that is
/// no local file. A URL with a host name gives what QUrl::toLocalFile gives ("//host/path").
QString path_from_file_url(const QUrl& url);

/// A file URL of the absolute `path` that carries its bytes percent-encoded.
QUrl file_url(QStringView path);

/// The process's current folder, by its bytes; "" when it cannot be read.
QString current_directory();

/// Whether `path` names an existing regular file, a symbolic link to one included.
bool is_regular_file(QStringView path);

/// The size in bytes of what `path` names (symbolic links followed); nothing when it cannot be asked.
std::optional<qint64> file_size(QStringView path);

/// Opens `file` read-only by the bytes of its fileName() (QFile::open would encode the name lossily).
/// A folder is refused, as QFile refuses it. False when the file cannot be opened. Qt forgets the
/// name of a file opened this way: a reader that goes by the suffix must be given it.
bool open_for_reading(QFile& file);

} // namespace korvat::utils

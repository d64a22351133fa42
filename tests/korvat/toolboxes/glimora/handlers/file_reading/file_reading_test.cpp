// The bounded regular-file reader: what it reads, and what it refuses without waiting.
#include <korvat/toolboxes/glimora/handlers/file_reading/file_reading.h>

#include <support/qt_printers.h>
#include <support/temp_files.h>

#include <QByteArray>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

namespace {

using korvat::test::TempFiles;
using korvat::toolboxes::glimora::handlers::OsError;
using korvat::toolboxes::glimora::handlers::RegularFile;

TEST(RegularFile, ReadsAtMostTheCapAndNeverPastTheSizeAtOpen)
{
    TempFiles files;
    const QString path = files.write("a.txt", "abcdef");
    RegularFile file(path);
    EXPECT_EQ(file.size(), 6);
    // The cap is cut to the size at open, so 100 gives the 6 bytes there are. The calls share one
    // object, which shows that every read starts at the front again.
    const std::pair<std::int64_t, QByteArray> cases[] = {{0, ""}, {4, "abcd"}, {6, "abcdef"}, {100, "abcdef"}};
    for (const auto& [cap, expected] : cases)
        EXPECT_EQ(file.read_head(cap), expected) << "cap " << cap;

    // A second handle grows the file to 9 bytes while the first stays open; the reader must still
    // stop at 6.
    QFile more(path);
    ASSERT_TRUE(more.open(QIODevice::Append));
    more.write("ghi");
    more.close();
    EXPECT_EQ(file.read_head(100), QByteArray("abcdef"));
}

TEST(RegularFile, ReadsAtAnOffsetWithinTheSizeAtOpen)
{
    TempFiles files;
    const QString path = files.write("a.txt", "abcdef");
    RegularFile file(path);
    QFile more(path);
    ASSERT_TRUE(more.open(QIODevice::Append));
    more.write("ghi");
    more.close();
    struct Case {
        std::int64_t offset, count;
        QByteArray expected;
    };
    // The count is cut to what lies behind the offset: from 4, a count of 100 gives 6 - 4 = 2
    // bytes. Offsets at or past the end, or below zero, read nothing.
    const Case cases[] = {{0, 6, "abcdef"}, {2, 3, "cde"}, {4, 100, "ef"}, {6, 3, ""},
                          {100, 3, ""},     {-1, 3, ""},   {1, 0, ""}};
    for (const auto& [offset, count, expected] : cases) {
        // The buffer is smaller than the largest count asked for, so the call relies on that cut.
        QByteArray into(16, '.');
        const std::int64_t got = file.read_at(offset, reinterpret_cast<std::byte*>(into.data()), count);
        EXPECT_EQ(into.left(static_cast<qsizetype>(got)), expected) << "offset " << offset << " count " << count;
    }
}

TEST(RegularFile, RefusesWhatIsNoRegularFileWithoutWaiting)
{
    TempFiles files;
    const QString fifo = files.path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A FIFO without a writer would block a plain open; /dev/zero would never end a plain read.
    const std::pair<QString, int> cases[] = {
        {fifo, EINVAL},
        {QStringLiteral("/dev/zero"), EINVAL},
        {files.folder(), EISDIR},
        {files.path("missing"), ENOENT},
    };
    for (const auto& [path, error_number] : cases) {
        try {
            // The refusal has to come from the constructor, as an OsError with the error number
            // and the quoted path at the end of its message.
            RegularFile file(path);
            ADD_FAILURE() << "opened " << path.toStdString();
        } catch (const OsError& error) {
            EXPECT_EQ(error.error_number(), error_number) << path.toStdString();
            EXPECT_TRUE(error.message().endsWith(QStringLiteral(": '") + path + u'\'')) << error.what();
        }
    }
}

} // namespace

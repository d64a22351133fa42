// The one non-blocking open of regular files behind every reader of outside files.
#include <korvat/utils/regular_file.h>

#include <support/temp_files.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using korvat::test::TempFiles;
using korvat::utils::open_regular_file;
using korvat::utils::OpenedFile;

// Every case passes through the same four checks, so a refusal has to agree with its error number,
// its size and its descriptor.
TEST(RegularFile, OpensOnlyRegularFilesAndSaysWhyNot)
{
    TempFiles files;
    const std::string regular = files.write("seven.txt", "7 bytes").toStdString();
    const std::string fifo = files.path("fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = files.path("link").toStdString();
    // The link case expects size 7, the size of the target, so the open must follow links and
    // measure what it reached.
    ASSERT_EQ(::symlink(regular.c_str(), link.c_str()), 0);
    const struct {
        const char* name;
        std::string path;
        OpenedFile::Refusal refusal;
        // Zero on success. A folder and the other non-regular kinds share one refusal, and only
        // this number tells them apart: EISDIR against EINVAL.
        int error;
        std::int64_t size;
    } cases[] = {
        {"regular file", regular, OpenedFile::Refusal::None, 0, 7},
        {"link to a regular file", link, OpenedFile::Refusal::None, 0, 7},
        {"missing", files.path("missing").toStdString(), OpenedFile::Refusal::CannotOpen, ENOENT, 0},
        {"folder", files.folder().toStdString(), OpenedFile::Refusal::NotRegular, EISDIR, 0},
        // Without O_NONBLOCK this open would wait for a writer forever.
        {"FIFO without a writer", fifo, OpenedFile::Refusal::NotRegular, EINVAL, 0},
        {"character device", "/dev/null", OpenedFile::Refusal::NotRegular, EINVAL, 0},
    };
    for (const auto& c : cases) {
        const OpenedFile opened = open_regular_file(c.path.c_str());
        EXPECT_EQ(opened.refusal, c.refusal) << c.name;
        EXPECT_EQ(opened.error, c.error) << c.name;
        EXPECT_EQ(opened.size, c.size) << c.name;
        // A descriptor comes back exactly when nothing was refused, so a refused path leaves the
        // caller nothing to close.
        EXPECT_EQ(opened.fd >= 0, c.refusal == OpenedFile::Refusal::None) << c.name;
        // On success the descriptor belongs to the caller.
        if (opened.fd >= 0)
            ::close(opened.fd);
    }
}

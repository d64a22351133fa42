// Page counting of TIFF files, shared by the image and volume previews.
#include <korvat/utils/tiff/tiff_file.h>

#include <support/tiff_writer.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <sys/stat.h>
#include <vector>

using namespace korvat;
using namespace korvat::utils::tiff;

namespace {

class TiffFileTest : public testing::Test {
protected:
    QTemporaryDir dir;

    /// A TIFF of `pages` 4×3 8-bit grey pages written by libtiff.
    QString write_tiff(const QString& name, int pages) { return test::write_tiff_pages(dir.filePath(name), pages); }

    QString write_bytes(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
};

TEST_F(TiffFileTest, CountsThePagesOfTheMainChain)
{
    EXPECT_EQ(count_tiff_pages(write_tiff("one.tif", 1)), 1);
    EXPECT_EQ(count_tiff_pages(write_tiff("three.tif", 3)), 3);
    EXPECT_FALSE(is_multipage_tiff(write_tiff("single.tif", 1)));
    EXPECT_TRUE(is_multipage_tiff(write_tiff("stack.tif", 2)));
}

TEST_F(TiffFileTest, AnythingButAReadableTiffFailsWithAMessageAndIsNotMultipage)
{
    QFile whole(write_tiff("whole.tif", 3));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const QString fifo = dir.filePath("pipe.tif");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const QStringList failing = {
        dir.filePath("missing.tif"),
        write_bytes("empty.tif", {}),
        write_bytes("text.tif", "just some text, no TIFF header"),
        write_bytes("header-only.tif", bytes.left(8)),
        fifo, // must not wait for a writer
        dir.path(), // a folder
        "/dev/zero", // a device
    };
    for (const QString& path : failing) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(count_tiff_pages(path), TiffError);
        EXPECT_FALSE(is_multipage_tiff(path));
    }
}

TEST_F(TiffFileTest, ALoopInTheDirectoryChainEnds)
{
    // Point the first directory's next-IFD offset back at itself.
    QFile file(write_tiff("loop.tif", 1));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const quint32 first = qFromLittleEndian<quint32>(bytes.constData() + 4);
    const quint16 entries = qFromLittleEndian<quint16>(bytes.constData() + first);
    const qsizetype next_at = first + 2 + 12 * entries;
    qToLittleEndian<quint32>(first, bytes.data() + next_at);
    file.seek(0);
    file.write(bytes);
    file.close();

    EXPECT_EQ(count_tiff_pages(file.fileName()), 1);
}

} // namespace

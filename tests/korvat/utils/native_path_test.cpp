// Paths that keep the bytes of file names that are not UTF-8.
#include <korvat/utils/native_path.h>

#include <support/qt_printers.h>
#include <support/raw_names.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvat::utils;
using korvat::test::RawTempDir;
using korvat::test::write_raw_file;

namespace {

// Builds text from raw UTF-16 units, so a lone surrogate, which valid UTF-8 cannot express, can be
// written into an expected path.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (char16_t unit : list)
        text.append(QChar(unit));
    return text;
}

} // namespace

TEST(NativePath, DecodesUtf8AndKeepsEveryOtherByteAside)
{
    // A byte outside valid UTF-8 becomes the unit 0xDC00 plus its value, so E9 turns into DCE9. A
    // malformed sequence is escaped byte by byte: E2 82 cut short gives DCE2 DC82, not one
    // replacement character.
    const struct {
        const char* name;
        QByteArray bytes;
        QString path;
    } cases[] = {
        {"ASCII", "/tmp/a.csv", "/tmp/a.csv"},
        {"UTF-8", "caf\xc3\xa9.csv", QString::fromUtf8("café.csv")},
        {"four-byte UTF-8", "\xf0\x9f\x98\x80", QString::fromUtf8("😀")},
        {"Latin-1 é", "caf\xe9.csv", "caf" + units({0xDCE9}) + ".csv"},
        {"a lone continuation byte", "a\x80z", "a" + units({0xDC80}) + "z"},
        {"a cut sequence at the end", "a\xe2\x82", "a" + units({0xDCE2, 0xDC82})},
        {"an overlong slash", "\xc0\xaf", units({0xDCC0, 0xDCAF})},
        {"an overlong three-byte form", "\xe0\x80\xaf", units({0xDCE0, 0xDC80, 0xDCAF})},
        {"an encoded surrogate", "\xed\xa0\x80", units({0xDCED, 0xDCA0, 0xDC80})},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
        {"0xFF", "\xff", units({0xDCFF})},
        {"valid around invalid", "\xc3\xa9\xe9\xc3\xa9",
         QString::fromUtf8("é") + units({0xDCE9}) + QString::fromUtf8("é")},
        {"U+FFFD itself", "\xef\xbf\xbd", QString(QChar::ReplacementCharacter)},
    };
    // Both directions run on the same pair, since a decoding that loses bytes could still look
    // right on its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path_from_native(c.bytes), c.path);
        EXPECT_EQ(native_path(c.path), c.bytes);
    }
}

TEST(NativePath, EveryByteStringComesBackExactly)
{
    // Random names, most of them not UTF-8, with the odd UTF-8 character among the noise.
    std::mt19937 random(23);
    // Zero is left out because a file name cannot hold a NUL byte.
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 20000; ++round) {
        QByteArray name;
        for (int i = length(random); i > 0; --i)
            name += char(byte(random));
        if (round % 3 == 0)
            name += "\xf0\x90\x82\x80"; // U+10080: its low surrogate is DC80, half of a pair
        const QString path = path_from_native(name);
        ASSERT_EQ(native_path(path), name) << name.toHex().constData();
        // For display each escaped unit is swapped for one other unit, so the length stays the
        // same.
        ASSERT_EQ(displayable_path(path).size(), path.size());
    }
}

TEST(NativePath, OnlyLoneEscapesAreBytes)
{
    // U+10080 is D800 DC80: the DC80 of a pair is no escaped byte.
    const QString pair = units({0xD800, 0xDC80});
    // 0x10000 + 0x80 is U+10080, which UTF-8 writes as F0 90 82 80. Taking DC80 by itself would
    // put out a stray byte 80.
    EXPECT_EQ(native_path(pair), QByteArray("\xf0\x90\x82\x80"));
    EXPECT_EQ(displayable_path(pair), pair);
    // A lone surrogate outside the escapes encodes as Qt encodes it.
    EXPECT_EQ(native_path(units({0xDC10})), QString(QChar(0xDC10)).toUtf8());
    // The displayed form is for reading alone: U+FFFD no longer tells which byte stood there, so
    // it cannot lead back to the file.
    EXPECT_EQ(displayable_path("caf" + units({0xDCE9}) + ".csv"), QString::fromUtf8("caf\uFFFD.csv"));
}

TEST(NativePath, ArgumentsKeepTheirBytes)
{
    // The program name at index 0 is skipped, so three arguments give two paths, and a count of
    // one gives none.
    const char* argv[] = {"korvat-preview", "caf\xe9.csv", "b\xc3\xa9.txt"};
    EXPECT_EQ(paths_from_arguments(3, argv),
              (QStringList{"caf" + units({0xDCE9}) + ".csv", QString::fromUtf8("bé.txt")}));
    EXPECT_TRUE(paths_from_arguments(1, argv).isEmpty());
}

TEST(NativePath, FileUrlsCarryTheBytes)
{
    // %E9 alone is not valid UTF-8 and must arrive as the escape DCE9, while %C3%A9 decodes to é.
    // A host goes in front of the path after two slashes, and a URL that is not local gives an
    // empty path.
    const QString latin = "/tmp/caf" + units({0xDCE9}) + ".csv";
    const struct {
        const char* name;
        QUrl url;
        QString path;
    } cases[] = {
        {"percent-encoded Latin-1", QUrl(QStringLiteral("file:///tmp/caf%E9.csv")), latin},
        {"percent-encoded UTF-8", QUrl(QStringLiteral("file:///tmp/caf%C3%A9.csv")),
         QString::fromUtf8("/tmp/café.csv")},
        {"from a local file", QUrl::fromLocalFile(QString::fromUtf8("/tmp/a b%c é.txt")),
         QString::fromUtf8("/tmp/a b%c é.txt")},
        {"a host", QUrl(QStringLiteral("file://server/share/a.txt")), QStringLiteral("//server/share/a.txt")},
        {"not local", QUrl(QStringLiteral("https://example.org/a.txt")), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_from_file_url(c.url), c.path) << c.name;
    EXPECT_EQ(path_from_file_url(file_url(latin)), latin);
    // The escape goes out as the single byte %E9. Encoding the surrogate itself would name a
    // different file.
    EXPECT_EQ(file_url(latin).toString(QUrl::FullyEncoded), QStringLiteral("file:///tmp/caf%E9.csv"));
}

TEST(NativePath, TheFileSystemIsAskedByTheBytes)
{
    RawTempDir dir;
    const QByteArray raw = dir.name("caf\xe9.csv");
    ASSERT_TRUE(write_raw_file(raw, "a;b\n1;2\n"));
    const QString path = path_from_native(raw);

    // What Qt makes of the name reaches no file.
    EXPECT_FALSE(QFile::exists(QFile::decodeName(raw)));

    EXPECT_TRUE(is_regular_file(path));
    // Two lines of four bytes each, newline included.
    EXPECT_EQ(file_size(path), 8);
    EXPECT_FALSE(is_regular_file(QString::fromLatin1(dir.bytes())));
    EXPECT_FALSE(is_regular_file(QString()));
    // A missing file has no size at all, which keeps it apart from an empty file of size 0.
    EXPECT_EQ(file_size(path + "-missing"), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_regular_file(filesystem_path(path)));

    QFile file(path);
    ASSERT_TRUE(open_for_reading(file));
    EXPECT_EQ(file.readAll(), QByteArray("a;b\n1;2\n"));
    QFile folder(QString::fromLatin1(dir.bytes()));
    // A folder is refused at opening, so a caller does not find out at the first read.
    EXPECT_FALSE(open_for_reading(folder));
    QFile missing(path + "-missing");
    EXPECT_FALSE(open_for_reading(missing));
}

TEST(NativePath, TheCurrentFolderKeepsItsBytes)
{
    RawTempDir dir;
    const QByteArray raw = dir.name("dossier-\xe9");
    ASSERT_EQ(::mkdir(raw.constData(), 0700), 0);
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    // The working directory belongs to the whole process. It is read while inside the raw folder
    // and restored before the result is checked, so a failed expectation does not leave later
    // tests in a folder that is about to go.
    ASSERT_EQ(::chdir(raw.constData()), 0);
    const QString current = current_directory();
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_EQ(native_path(current), raw);
}

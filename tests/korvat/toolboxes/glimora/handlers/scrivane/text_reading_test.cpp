// Bounded reading, the decoding chain and the size labels of the text preview.
#include "../handler_fixtures.h"

#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>
#include <korvat/utils/code_points.h>

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace korvat::toolboxes::glimora::handlers::scrivane;
using korvat::test::code_points;
using korvat::test::hex;
using korvat::test::TempFiles;

namespace {

// One row of the decoding table. `bytes` is hex text that the test turns into raw bytes, so a NUL
// can sit in the middle of the input without ending the C string.
struct DecodeCase {
    const char* name;
    const char* bytes;
    // True when the bytes are the head of a longer file. Then an unfinished last character is
    // dropped; when false, the same tail makes the encoding fail and the next one gets its turn.
    bool cut;
    QString expected;
};

// Supplies the part of the test name that GoogleTest would otherwise number. It has to be unique
// and made of letters, digits and underscores, so a new row needs a name of that form.
std::string case_name(const testing::TestParamInfo<DecodeCase>& info)
{
    return info.param.name;
}

class DecodeTest : public testing::TestWithParam<DecodeCase> { };

TEST_P(DecodeTest, GivesTheTextOfTheFirstEncodingThatAcceptsTheBytes)
{
    const DecodeCase& c = GetParam();
    EXPECT_EQ(_decode(hex(c.bytes), c.cut), c.expected);
}

// Rows differ in where the chain stops. "41 00 42" is valid UTF-8 and keeps its NUL, while "68 00
// E9 00 ..." fails as UTF-8, because E9 lacks its continuation bytes, and is then read as UTF-16
// by its NULs. C0 80 is refused as an overlong form and becomes one GB 18030 character. Latin-1
// comes last and accepts any byte, so a failed marked UTF-16 input shows its mark as the
// characters FF and FE.
INSTANTIATE_TEST_SUITE_P(
    Chain, DecodeTest,
    testing::Values(
        DecodeCase{"Empty", "", false, QString()}, DecodeCase{"Utf8MarkDropped", "EF BB BF 41", false, u"A"_qs},
        DecodeCase{"Utf8OnlyOneMarkDropped", "EF BB BF EF BB BF 41", false, code_points({0xFEFF, 'A'})},
        DecodeCase{"Utf8NoncharacterAccepted", "EF BF BF", false, code_points({0xFFFF})},
        DecodeCase{"Utf8Cjk", "E4 B8 AD E6 96 87", false, code_points({0x4E2D, 0x6587})},
        DecodeCase{"Utf8Astral", "F0 9F 98 80", false, code_points({0x1F600})},
        DecodeCase{"Utf8NulsAccepted", "41 00 42", false, code_points({'A', 0, 'B'})},
        // Even-length Latin-1 and GB 18030 are not taken for BOM-less UTF-16.
        DecodeCase{"Latin1EvenLength", "63 61 66 E9", false, code_points({'c', 'a', 'f', 0xE9})},
        DecodeCase{"Gb18030EvenLength", "C4 E3 BA C3", false, code_points({0x4F60, 0x597D})},
        DecodeCase{"OverlongUtf8IsNotUtf8", "C0 80", false, code_points({0x7EAE})},
        DecodeCase{"Utf8AboveMaxIsNotUtf8", "F4 90 80 80", false, code_points({0xF4, 0x90, 0x80, 0x80})},
        DecodeCase{"Utf16LeMark", "FF FE 41 00", false, u"A"_qs},
        DecodeCase{"Utf16BeMark", "FE FF 00 41", false, u"A"_qs},
        DecodeCase{"Utf16MarkOnly", "FF FE", false, QString()},
        DecodeCase{"Utf16LeSurrogatePair", "FF FE 3D D8 00 DE", false, code_points({0x1F600})},
        DecodeCase{"Utf16LeWithoutMarkByNuls", "68 00 E9 00 6C 00 6C 00", false, u"h\u00E9ll"_qs},
        DecodeCase{"Utf16BeWithoutMarkByNuls", "00 68 00 E9 00 6C 00 6C", false, u"h\u00E9ll"_qs},
        DecodeCase{"Utf16LoneHighSurrogateFails", "FF FE 00 D8", false, code_points({0xFF, 0xFE, 0, 0xD8})},
        DecodeCase{"Utf16LoneLowSurrogateFails", "FF FE 00 DC 41 00", false,
                   code_points({0xFF, 0xFE, 0, 0xDC, 'A', 0})},
        DecodeCase{"Utf16OddLengthFails", "FF FE 41 00 42", false, code_points({0xFF, 0xFE, 'A', 0, 'B'})},
        DecodeCase{"Gb18030WithNuls", "00 D8 61 00", false, code_points({0, 0x8C60, 0})},
        DecodeCase{"Gb18030WithNuls2", "00 DC 41 00", false, code_points({0, 0x8E75, 0})},
        DecodeCase{"Gb18030FourBytes", "81 30 81 30 41", false, code_points({0x80, 'A'})},
        DecodeCase{"Gb18030Astral", "90 30 81 30 41", false, code_points({0x10000, 'A'})},
        DecodeCase{"Gb18030TruncatedIsLatin1", "C4 E3 BA", false, code_points({0xC4, 0xE3, 0xBA})},
        DecodeCase{"EncodedSurrogateIsLatin1", "ED A0 80", false, code_points({0xED, 0xA0, 0x80})},
        DecodeCase{"LoneContinuationIsLatin1", "80", false, code_points({0x80})},
        DecodeCase{"Gb18030BeyondMaxIsLatin1", "E3 32 9A 36 41", false, code_points({0xE3, 0x32, 0x9A, 0x36, 'A'})},
        DecodeCase{"Utf8TruncatedTailIsLatin1", "E4 B8 AD E6 96", false, code_points({0xE4, 0xB8, 0xAD, 0xE6, 0x96})},
        // The head of a longer file may end inside a character: that character is dropped.
        DecodeCase{"CutUtf8DropsIncompleteTail", "E4 B8 AD E6 96", true, code_points({0x4E2D})},
        DecodeCase{"CutUtf8DropsIncompleteAstral", "41 F0 9F 98", true, u"A"_qs},
        DecodeCase{"CutUtf8StillRejectsEarlierFaults", "C0 80 41 E4", true, code_points({0x7EAE, 'A'})},
        DecodeCase{"CutUtf8InvalidTailIsNotAPrefix", "41 E4 41", true, code_points({'A', 0x92A9})},
        DecodeCase{"CutUtf16DropsOddByte", "FF FE 41 00 42", true, u"A"_qs},
        DecodeCase{"CutUtf16DropsTrailingHighSurrogate", "FF FE 41 00 3D D8", true, u"A"_qs},
        DecodeCase{"CutGb18030DropsIncompleteTail", "C4 E3 BA C3 C4", true, code_points({0x4F60, 0x597D})}),
    case_name);

// Several rows of the table above need this codec. A failure here tells a build without it apart
// from a fault in the chain: C4 E3 BA C3 would come out as four Latin-1 characters instead of two
// Chinese ones.
TEST(Decode, Gb18030DecoderIsAvailableInThisBuild)
{
    // Without Qt's ICU support GB 18030 text would silently fall through to Latin-1.
    EXPECT_TRUE(gb18030_available());
}

TEST(CodePoints, CountAndCutNeverSplitASurrogatePair)
{
    // Three code points in four UTF-16 units, since U+1F600 takes a surrogate pair. Counting units
    // would give 4, and cutting at two units would leave half a pair.
    const QString text = u"a"_qs + code_points({0x1F600}) + u"b"_qs;
    EXPECT_EQ(korvat::utils::code_point_count(text), 3);
    EXPECT_EQ(korvat::utils::left_code_points(text, 1), u"a"_qs);
    EXPECT_EQ(korvat::utils::left_code_points(text, 2), u"a"_qs + code_points({0x1F600}));
    // A limit beyond the end gives back the whole text.
    EXPECT_EQ(korvat::utils::left_code_points(text, 10), text);
    EXPECT_EQ(korvat::utils::code_point_count(QString(QChar(0xD800))), 1); // a lone surrogate still counts
}

TEST(HumanSize, BinaryUnitsWithOneDecimalRoundedHalfToEven)
{
    // The unit is chosen before rounding: 1048575 is still below 1 MB, so it is divided by 1024
    // and its 1023.999 rounds to "1024.0 KB". GB is the largest unit in use, which is why 2^40
    // gives 1024 GB. Plain bytes carry no decimal.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},          {512, "512 B"},         {1023, "1023 B"},
        {1024, "1.0 KB"},    {1280, "1.2 KB"}, // 1.25: a tie goes to the even digit
        {1536, "1.5 KB"},    {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
        {8388608, "8.0 MB"}, {1073741824, "1.0 GB"}, {std::int64_t(1) << 40, "1024.0 GB"},
    };
    for (const auto& [num, label] : cases)
        EXPECT_EQ(_human_size(num), QString::fromLatin1(label)) << num;
}

// ---- _read_text_preview -------------------------------------------------------------------------

TEST(ReadTextPreview, EmptyFileIsEmptyAndNotTruncated)
{
    TempFiles files;
    EXPECT_EQ(_read_text_preview(files.write("e.txt", {})), (TextPreview{QString(), false}));
}

TEST(ReadTextPreview, FileReportingSizeZeroIsNotRead)
{
    // The kernel reports size 0 for this file although reading it would give text. The preview
    // goes by the reported size and so matches that of an empty file.
    EXPECT_EQ(_read_text_preview("/proc/self/status"), (TextPreview{QString(), false}));
}

TEST(ReadTextPreview, Utf8AndUtf16MarksAreNotPartOfTheText)
{
    TempFiles files;
    EXPECT_EQ(_read_text_preview(files.write("a.txt", hex("EF BB BF 68 69"))).text, u"hi"_qs);
    EXPECT_EQ(_read_text_preview(files.write("b.txt", hex("FF FE 68 00 69 00"))).text, u"hi"_qs);
    EXPECT_EQ(_read_text_preview(files.write("c.txt", hex("FE FF 00 68 00 69"))).text, u"hi"_qs);
}

TEST(ReadTextPreview, FollowsSymbolicLinks)
{
    TempFiles files;
    const QString target = files.write("target.txt", "linked");
    // The link must really exist, otherwise the next line would fail for a missing file and say
    // nothing about links.
    ASSERT_TRUE(QFile::link(target, files.path("link.txt")));
    EXPECT_EQ(_read_text_preview(files.path("link.txt")).text, u"linked"_qs);
}

TEST(ReadTextPreview, FileOfExactlyTheByteCapIsReadWhole)
{
    TempFiles files;
    // 2,796,201 three-byte characters and five ASCII letters: 8388608 bytes, well under the character cap.
    const QByteArray cjk = QString(2796201, QChar(0x4E2D)).toUtf8();
    const QByteArray bytes = cjk + "abcde";
    // The numbers below hold only for a cap of 8388608 bytes: 2796201 * 3 + 5. If the cap changes,
    // the test stops here, and the character count has to be worked out anew.
    ASSERT_EQ(bytes.size(), MAX_READ_BYTES);
    const TextPreview whole = _read_text_preview(files.write("cap.txt", bytes));
    EXPECT_FALSE(whole.truncated);
    // `size()` counts UTF-16 units. U+4E2D takes one, so the total is 2796201 + 5.
    EXPECT_EQ(whole.text.size(), 2796206);
    EXPECT_TRUE(whole.text.endsWith(u"abcde"_qs));

    // One byte over the cap sets the flag, and that byte is missing from the text, which still
    // ends in "abcde".
    const TextPreview longer = _read_text_preview(files.write("cap1.txt", bytes + "f"));
    EXPECT_TRUE(longer.truncated);
    EXPECT_TRUE(longer.text.endsWith(u"abcde"_qs));
}

TEST(ReadTextPreview, CutInsideAUtf8CharacterKeepsTheTextReadable)
{
    TempFiles files;
    // 2,796,203 CJK characters: the cut at 8388608 bytes falls after two bytes of the last one read.
    const QString text(2796203, QChar(0x4E2D));
    // The file has 2796203 * 3 = 8388609 bytes, one more than is read. 2796202 whole characters
    // fill 8388606 bytes, and the two bytes left over must be dropped. Were they treated as an
    // error, the text would fall through to another encoding and become unreadable.
    const TextPreview preview = _read_text_preview(files.write("cjk.txt", text.toUtf8()));
    EXPECT_TRUE(preview.truncated);
    EXPECT_EQ(preview.text, QString(2796202, QChar(0x4E2D)));
}

TEST(ReadTextPreview, CharacterCapCountsCodePoints)
{
    TempFiles files;
    // ASCII takes one byte per character, so the character cap is what limits these files, not the
    // byte cap.
    const QByteArray at_cap(MAX_CHARS, 'a');
    EXPECT_EQ(_read_text_preview(files.write("a.txt", at_cap)), (TextPreview{QString(at_cap), false}));

    const TextPreview over = _read_text_preview(files.write("b.txt", at_cap + "b"));
    EXPECT_TRUE(over.truncated);
    EXPECT_EQ(over.text, QString(at_cap));

    // An astral character counts once and is never cut in half.
    const QByteArray astral = QByteArray(MAX_CHARS - 1, 'a') + "\xF0\x9F\x98\x80" + "b";
    // The emoji is character number MAX_CHARS and still fits; the "b" after it is the one that
    // goes over.
    const TextPreview kept = _read_text_preview(files.write("c.txt", astral));
    EXPECT_TRUE(kept.truncated);
    // One more than the cap, because the last character kept takes two UTF-16 units.
    EXPECT_EQ(kept.text.size(), MAX_CHARS + 1);
    EXPECT_TRUE(kept.text.endsWith(code_points({0x1F600})));
}

TEST(ReadTextPreview, WhatIsNoReadableRegularFileFailsAtOnceWithTheOsError)
{
    TempFiles files;
    const QString fifo = files.path("fifo.txt");
    // The mode lets the owner open the FIFO, so the expected EINVAL comes from the kind of file
    // and not from a refused permission.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The FIFO has no writer and /dev/zero no end: a reader that waited or read on would never return.
    const std::pair<QString, int> cases[] = {
        {files.path("missing.txt"), ENOENT},
        {files.path(""), EISDIR},
        {fifo, EINVAL},
        {u"/dev/zero"_qs, EINVAL},
    };
    // An empty name stands for the temporary folder itself, which has its own error, EISDIR; the
    // FIFO and the device share EINVAL.
    for (const auto& [path, error_number] : cases) {
        try {
            _read_text_preview(path);
            // Reached only if nothing was thrown. It records a failure without ending the loop, so
            // the remaining paths are still tried.
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const OsError& error) {
            EXPECT_EQ(error.error_number(), error_number);
            // The message has to name the path and stay on one line.
            EXPECT_TRUE(error.message().contains(path));
            EXPECT_FALSE(error.message().contains(u'\n'));
        }
    }
}

// Bytes this process has read through read(2) so far, from the kernel's own count.
long long bytes_read_so_far()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    // Lines have the form "rchar: 1234", so a word and a number are taken in turn; the colon stays
    // part of the key.
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    // No count could be had, for instance because the file did not open. The caller asserts a
    // value of at least 0 before relying on it.
    return -1;
}

// The highest resident size so far, which Linux gives in KiB. It never falls, so the difference of
// two calls shows how far the peak rose between them.
long long peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(ReadTextPreview, HugeSparseFileReadsAndHoldsNoMoreThanTheCap)
{
    TempFiles files;
    // 10 GiB in size, but the file is a hole that takes up hardly any disk space and reads as zero
    // bytes.
    const QString path = files.sparse("huge.txt", 10LL * 1024 * 1024 * 1024);
    const long long read_before = bytes_read_so_far();
    ASSERT_GE(read_before, 0);
    const long long rss_before = peak_rss_kib();

    const TextPreview preview = _read_text_preview(path);

    // The count covers the whole process, including the reading of /proc/self/io itself; the extra
    // 64 KiB leaves room for that.
    EXPECT_LE(bytes_read_so_far() - read_before, MAX_READ_BYTES + 64 * 1024);
    // The byte buffer and the decoded text, with room for the sanitizers: far below the file's size.
    EXPECT_LT(peak_rss_kib() - rss_before, 256 * 1024);
    EXPECT_TRUE(preview.truncated);
    // Zero bytes are valid UTF-8 for U+0000, so the bytes read decode to NUL characters, which the
    // character cap then cuts.
    EXPECT_EQ(preview.text, QString(MAX_CHARS, QChar(0)));
}

} // namespace

/*
 * Checks the search over an API catalogue, from ranking and text layout on a small list in memory
 * to the loading, rereading and failing of catalogue files on disk. search_entries() is given its
 * entries directly, while search_api() finds its file through a host setting. That setting lives
 * in the shared HostServices instance, so the tests that change it call reset() at the end;
 * otherwise a temporary path would carry over into tests that expect the shipped catalogue.
 */
#include <korvat/harness/knowledge/korvat_api.h>
#include <korvat/utils/host_services.h>

#include <support/qt_printers.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace korvat::harness::knowledge;

namespace {

// The expected rankings hang on this wording. For example, "series" and "slice" are in the name of
// dicom.read_series_slice but only in the doc of io.write_volume, so changing a doc text can
// change an expected order.
const std::vector<ApiEntry> CATALOGUE = {
    {"io.read_volume", "read_volume(path) -> Volume", "Reads a volume file lazily."},
    {"io.write_volume", "write_volume(volume, path)", "Writes a volume; series are written slice by slice."},
    {"viewer.reset", "reset()", "Shows the picture at 100 percent."},
    {"dicom.read_series_slice", "read_series_slice(file_path, index)", "Reads one slice of a DICOM series."},
};

// The names listed in a search result, in order.
QStringList names_in(const QString& result)
{
    // A line counts only if it equals a full name. The heading and the indented signature and doc
    // lines therefore drop out.
    QStringList names;
    for (const QString& line : result.split(u'\n'))
        for (const auto& entry : CATALOGUE)
            if (line == entry.name)
                names << line;
    return names;
}

TEST(SearchApi, RanksByNameThenWords)
{
    const std::vector<std::pair<QString, QStringList>> cases = {
        // A callable named in full or by its last part comes first.
        {"how do I call read_volume?", {"io.read_volume", "io.write_volume", "dicom.read_series_slice"}},
        {"viewer.reset", {"viewer.reset"}},
        // Words of a callable's name weigh more than doc words; stems meet ("loads" / "slices").
        {"which function reads series slices", {"dicom.read_series_slice", "io.read_volume", "io.write_volume"}},
        {"How do I load a DICOM series?", {"dicom.read_series_slice", "io.write_volume"}},
    };
    // The limit of 5 is above the four entries, so a name absent from a result was left out by the
    // matching and not cut off by the limit.
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(names_in(search_entries(CATALOGUE, query, 5, true)), expected) << query.toStdString();
}

TEST(SearchApi, LimitDocAndLayout)
{
    // A limit of 1 keeps the best match alone, which makes it possible to compare the whole text,
    // including line breaks and the two-space indent.
    const QString result = search_entries(CATALOGUE, QStringLiteral("read_volume"), 1, true);
    EXPECT_EQ(result,
              "Korvat API matches for 'read_volume':\n"
              "io.read_volume\n  read_volume(path) -> Volume\n  Reads a volume file lazily.");
    // Without docs, the last line goes and the signature stays.
    EXPECT_EQ(search_entries(CATALOGUE, QStringLiteral("read_volume"), 1, false),
              "Korvat API matches for 'read_volume':\nio.read_volume\n  read_volume(path) -> Volume");
}

TEST(SearchApi, NoMatch)
{
    // The last query consists of filler words. The doc of viewer.reset contains "the", so this
    // query finds nothing only because such words are ignored.
    for (const QString& query : {QStringLiteral("zebra"), QStringLiteral(""), QStringLiteral("how do I the")}) {
        const QString result = search_entries(CATALOGUE, query, 3, true);
        EXPECT_TRUE(result.contains("No Korvat API match")) << query.toStdString();
    }
    // A limit of zero gives the no-match text and not a heading with nothing below it.
    EXPECT_TRUE(search_entries(CATALOGUE, QStringLiteral("read_volume"), 0, true).contains("No Korvat API match"));
    EXPECT_TRUE(search_entries({}, QStringLiteral("read_volume"), 3, true).contains("No Korvat API match"));
}

TEST(SearchApi, ShippedCatalogue)
{
    const auto entries = load_api_catalogue(api_catalogue_path());
    // A lower bound, so the shipped catalogue can grow without breaking the test.
    EXPECT_GT(entries.size(), 20u);
    const QString result = search_api(QStringLiteral("read_series_slice"), 3, true);
    EXPECT_TRUE(
        result.startsWith("Korvat API matches for 'read_series_slice':\nkorvat.utils.radmoor.read_series_slice\n"))
        << result.toStdString();
    EXPECT_TRUE(search_api(QStringLiteral("How do I load a DICOM series?"), 3, true).contains("read_series_slice"));
}

TEST(SearchApi, CatalogueFileErrors)
{
    QTemporaryDir dir;
    // The file is closed when the lambda returns, so the bytes are on disk before the loader opens
    // the path.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    EXPECT_THROW(load_api_catalogue(dir.filePath("missing.json")), std::runtime_error);
    // Valid JSON, but the top level is an object where a list is needed; the next case is not
    // complete JSON at all.
    EXPECT_THROW(load_api_catalogue(write("object.json", "{\"name\": \"x\"}")), std::runtime_error);
    EXPECT_THROW(load_api_catalogue(write("broken.json", "[{")), std::runtime_error);

    // Of the three items, the second has no name and the third is a number. Both are skipped, and
    // the good entry is still loaded.
    const QString path = write("small.json", R"json([{"name": "a.zoom_in", "signature": "zoom_in()", "doc": "Zooms."},
                                                 {"signature": "nameless()"}, 7])json");
    EXPECT_EQ(load_api_catalogue(path), (std::vector<ApiEntry>{{"a.zoom_in", "zoom_in()", "Zooms."}}));

    // The host setting points the index at another catalogue.
    auto& services = korvat::utils::HostServices::instance();
    services.set_setting(API_CATALOGUE_SETTING, path);
    EXPECT_TRUE(search_api(QStringLiteral("zoom_in"), 3, false).contains("a.zoom_in"));
    // The search before this one succeeded, so the exception also shows that a new path is not
    // answered from the entries loaded earlier.
    services.set_setting(API_CATALOGUE_SETTING, dir.filePath("missing.json"));
    EXPECT_THROW(search_api(QStringLiteral("zoom_in"), 3, false), std::runtime_error);
    services.reset();
}

// The catalogue is kept between searches, and read again once its file changes.
TEST(SearchApi, ReadsAChangedCatalogueAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("catalogue.json");
    const auto write = [&](const QByteArray& bytes) {
        QFile file(path);
        // ASSERT_TRUE returns from the enclosing function, which must return void; here it leaves
        // the lambda and not the test.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    auto& services = korvat::utils::HostServices::instance();
    services.set_setting(API_CATALOGUE_SETTING, path);

    write(R"json([{"name": "a.zoom_in", "signature": "zoom_in()", "doc": "Zooms."}])json");
    EXPECT_TRUE(search_api(QStringLiteral("zoom_in"), 3, false).contains("a.zoom_in"));
    // Searches again with the file unchanged, so the kept catalogue has to give the same answer.
    EXPECT_TRUE(search_api(QStringLiteral("zoom_in"), 3, false).contains("a.zoom_in"));

    // This text is longer than the first, so the file differs in size as well as content, even if
    // both writes happen within one tick of the file clock.
    write(R"json([{"name": "b.zoom_out", "signature": "zoom_out()", "doc": "Zooms out."}])json");
    const QString result = search_api(QStringLiteral("zoom_out"), 3, false);
    EXPECT_TRUE(result.contains("b.zoom_out")) << result.toStdString();
    EXPECT_FALSE(result.contains("a.zoom_in")) << result.toStdString();

    QFile::remove(path);
    // With the file gone, the search must fail instead of answering from the entries it has kept.
    EXPECT_THROW(search_api(QStringLiteral("zoom_out"), 3, false), std::runtime_error);
    services.reset();
}

} // namespace

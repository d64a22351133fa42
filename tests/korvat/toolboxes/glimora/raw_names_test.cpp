// Files whose names are not UTF-8 (a Latin-1 "café.csv", say) open like any other, through every way
// a path reaches the window: open_file, the command line, a drop and the Open dialog.
#include "glimora_fixture.h"

#include <korvat/toolboxes/glimora/elided_status_label.h>
#include <korvat/utils/native_path.h>

#include <support/raw_names.h>

#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

using namespace korvat::toolboxes::glimora;
using namespace korvat::test;
using korvat::utils::native_path;
using korvat::utils::path_from_native;

namespace {

/// What the window shows for a path once it is open: the handler that took it and its status line.
struct Shown {
    QString handler;
    QString status;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* os)
{
    *os << qPrintable(shown.handler) << " | " << qPrintable(shown.status);
}

Shown shown_for(TestGlimora& window, const QString& path)
{
    QWidget* page = window._find_tab_by_path(path);
    if (!page)
        return {QStringLiteral("<no tab>"), {}};
    const TabRecord* record = window._tab_meta.find(page);
    if (!record || !record->is_live_preview()) {
        auto* title = page->findChild<QLabel*>(QStringLiteral("glimoraMessageTitle"));
        auto* detail = page->findChild<QLabel*>(QStringLiteral("glimoraMessageDetail"));
        return {QStringLiteral("<message>"),
                (title ? title->text() : QString()) + " / " + (detail ? detail->text() : QString())};
    }
    return {record->handler->name, record->handler->status_text(record->widget)};
}

/// The same name with "-é" in Latin-1 before its extension ("notes.txt" gives "notes-\xe9.txt").
QByteArray latin1_variant(const QString& name)
{
    const qsizetype dot = name.endsWith(QStringLiteral(".nii.gz")) ? name.size() - 7 : name.lastIndexOf(u'.');
    return name.left(dot).toUtf8() + "-\xe9" + name.mid(dot).toUtf8();
}

class RawNamesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        delete window.data();
        flush_deferred_deletes();
    }

    /// Samples of every kind the previews read, under plain names in `plain` and, with a Latin-1 byte
    /// in their names, under `raw`; a DICOM series also in a folder whose name is Latin-1.
    void make_samples()
    {
        const QDir examples(QStringLiteral(KORVAT_EXAMPLES_DIR));
        for (const QString& name : examples.entryList(QDir::Files, QDir::Name)) {
            ASSERT_TRUE(QFile::copy(examples.filePath(name), plain.filePath(name)));
            samples.append(name);
        }
        // Kinds the examples lack: what only Qt's reader takes, and a single-page TIFF.
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(Qt::darkMagenta);
        for (const char* name : {"picture.bmp", "picture.tif", "picture.ico"}) {
            ASSERT_TRUE(picture.save(plain.filePath(QLatin1String(name)))) << name;
            samples.append(QLatin1String(name));
        }
        QFile pgm(plain.filePath(QStringLiteral("plain.pgm")));
        ASSERT_TRUE(pgm.open(QIODevice::WriteOnly));
        pgm.write("P2\n3 2\n255\n0 128 255\n255 128 0\n");
        pgm.close();
        samples.append(QStringLiteral("plain.pgm"));

        for (const QString& name : std::as_const(samples))
            ASSERT_TRUE(copy_to_raw_name(plain.filePath(name), raw.name(latin1_variant(name)))) << qPrintable(name);
        ASSERT_EQ(::mkdir(raw.name("s\xe9rie").constData(), 0700), 0);
        for (int i = 1; i <= 4; ++i) {
            const QString name = QStringLiteral("volume_series_%1.dcm").arg(i);
            ASSERT_TRUE(copy_to_raw_name(plain.filePath(name),
                                         raw.name("s\xe9rie/coupe-\xe9-" + QByteArray::number(i) + ".dcm")));
        }
    }

    QString raw_path(const QByteArray& relative) const { return path_from_native(raw.name(relative)); }

    QTemporaryDir plain;
    RawTempDir raw;
    QStringList samples;
    QPointer<TestGlimora> window = new TestGlimora();
};

} // namespace

TEST_F(RawNamesTest, EveryKindOpensUnderALatin1NameAsUnderItsPlainName)
{
    make_samples();
    LogCapture log;
    for (const QString& name : std::as_const(samples)) {
        SCOPED_TRACE(qPrintable(name));
        const QString raw_file = raw_path(latin1_variant(name));
        ASSERT_NE(native_path(raw_file), QFile::encodeName(QFile::decodeName(native_path(raw_file))))
            << "Qt's own decoding loses the name";
        window->open_file(plain.filePath(name));
        window->open_file(raw_file);
        const Shown expected = shown_for(*window, plain.filePath(name));
        EXPECT_NE(expected.handler, "<message>") << qPrintable(expected.status);
        EXPECT_EQ(shown_for(*window, raw_file), expected);
    }
    // One file of a series in a Latin-1 folder brings the whole series, as the plain one does.
    const QString member = raw_path("s\xe9rie/coupe-\xe9-2.dcm");
    window->open_file(member);
    EXPECT_EQ(shown_for(*window, member), shown_for(*window, plain.filePath(QStringLiteral("volume_series_2.dcm"))));
    EXPECT_TRUE(shown_for(*window, member).status.contains(QStringLiteral("4 slices")))
        << qPrintable(shown_for(*window, member).status);
    EXPECT_TRUE(log.messages(QtCriticalMsg).isEmpty()) << qPrintable(log.messages(QtCriticalMsg).join('\n'));
}

TEST_F(RawNamesTest, TheCommandLineTheDropAndTheOpenDialogHandOverTheBytes)
{
    make_samples();
    const QString csv = raw_path(latin1_variant(QStringLiteral("measurements.csv")));
    const QString text = raw_path(latin1_variant(QStringLiteral("notes.txt")));
    const QString image = raw_path(latin1_variant(QStringLiteral("colour_wheel.png")));
    const Shown csv_shown{QStringLiteral("table"), {}};

    // The command line: argv holds the bytes.
    const QByteArray argument = native_path(csv);
    const char* argv[] = {"korvat-preview", argument.constData()};
    const QStringList arguments = korvat::utils::paths_from_arguments(2, argv);
    ASSERT_EQ(arguments, QStringList{csv});
    window->open_file(arguments.front());
    EXPECT_EQ(shown_for(*window, csv).handler, "table");

    // A drop: the URL list carries the bytes percent-encoded, as file managers write it.
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"), "file://" + native_path(text).toPercentEncoding("/") + "\r\n");
    ASSERT_EQ(mime.urls().size(), 1);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    window->dropEvent(&drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(shown_for(*window, text).handler, "text");

    // The Open dialog answers with URLs, which carry the bytes too.
    const auto previous = Glimora::set_open_dialog(
        [&](QWidget*, const QString&, const QString&) { return QList<QUrl>{korvat::utils::file_url(image)}; });
    window->_on_open_clicked();
    Glimora::set_open_dialog(previous);
    EXPECT_EQ(shown_for(*window, image).handler, "image");
    EXPECT_FALSE(shown_for(*window, image).status.contains(QStringLiteral("unsupported")));
}

TEST_F(RawNamesTest, NamesThatDifferOnlyInTheirOtherBytesStayApartAndShowAsReplacementCharacters)
{
    ASSERT_TRUE(write_raw_file(raw.name("caf\xe9.csv"), "a,b\n1,2\n"));
    ASSERT_TRUE(write_raw_file(raw.name("caf\xe8.csv"), "a,b\n1,2\n3,4\n"));
    const QString e_acute = raw_path("caf\xe9.csv");
    const QString e_grave = raw_path("caf\xe8.csv");
    window->open_file(e_acute);
    window->open_file(e_grave);
    EXPECT_EQ(window->_tabs->count(), 2);
    EXPECT_NE(window->_find_tab_by_path(e_acute), window->_find_tab_by_path(e_grave));
    EXPECT_EQ(window->_tabs->tabText(0), QString::fromUtf8("caf\uFFFD.csv"));
    // The second shows the same title, so its folder's name tells them apart.
    EXPECT_EQ(window->_tabs->tabText(1),
              TestGlimora::_shorten_title(QFileInfo(QString::fromLatin1(raw.bytes())).fileName() +
                                          QString::fromUtf8(" / caf\uFFFD.csv")));
    EXPECT_EQ(window->_path_label->text(), QString::fromUtf8("Table  ·  caf\uFFFD.csv"));
    EXPECT_EQ(window->_path_label->toolTip(), QString::fromLatin1(raw.bytes()) + QString::fromUtf8("/caf\uFFFD.csv"));
    // Each tab read its own file.
    EXPECT_NE(shown_for(*window, e_acute).status, shown_for(*window, e_grave).status);
    EXPECT_EQ(shown_for(*window, e_grave).handler, "table");

    // A missing file with such a name: its message shows the name as Qt shows it; the tab keeps the bytes.
    const QString missing = raw_path("gone-\xe9.csv");
    window->open_file(missing);
    QWidget* page = window->_tabs->currentWidget();
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("glimoraMessageDetail"))->text(),
              QString::fromLatin1(raw.bytes()) + QString::fromUtf8("/gone-\uFFFD.csv"));
    EXPECT_EQ(window->_find_tab_by_path(missing), page);
}

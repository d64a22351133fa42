// End-to-end loads of a capped CSV and of a 50,000-row workbook, filling the table and one filter
// keystroke, each with its time and peak resident memory and the ratio to the bare work of the
// underlying libraries on the same input in the same run.
#include "measure.h"

#include <korvat/toolboxes/glimora/handlers/grenlow/grenlow.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>
#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

using namespace korvat::toolboxes::glimora::handlers::grenlow;
using korvat::bench::measure;
using korvat::bench::Measurement;

namespace {

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

void report(benchmark::State& state, const Measurement& ours, const Measurement& baseline)
{
    constexpr double mib = 1024.0 * 1024.0;
    state.SetIterationTime(ours.seconds);
    state.counters["baseline_s"] = baseline.seconds;
    state.counters["time_x"] = ours.seconds / baseline.seconds;
    state.counters["peak_MiB"] = double(ours.peak_bytes) / mib;
    state.counters["baseline_peak_MiB"] = double(baseline.peak_bytes) / mib;
    state.counters["peak_x"] = double(ours.peak_bytes) / double(std::max<std::int64_t>(baseline.peak_bytes, 1));
}

// Each iteration: the baseline on the file, then the table preview's job on it.
template <class Baseline>
void compare_on_file(benchmark::State& state, const QString& path, Baseline&& baseline_job, bool end_to_end)
{
    for (auto _ : state) {
        const Measurement baseline = measure([&] { baseline_job(path); });
        const Measurement ours = measure([&] {
            if (end_to_end) {
                TableView view;
                view.load_table(path);
                benchmark::DoNotOptimize(view.info());
            } else {
                benchmark::DoNotOptimize(_read_rows(path).rows.size());
            }
        });
        report(state, ours, baseline);
    }
}

// ---- a CSV of 80 MiB: 20 columns, about 160 bytes a row, so both caps apply --------------------

QString csv_file()
{
    static const QString path = [] {
        QByteArray bytes;
        bytes.reserve(84 * 1024 * 1024);
        bytes += "subject,session,region,volume_ml,mean,sd,min,max,p5,p95,scanner,site,operator,qc,flag,a,b,c,d,note\n";
        for (int r = 0; bytes.size() < 80 * 1024 * 1024; ++r) {
            bytes += "S" + QByteArray::number(r % 997) + "," + QByteArray::number(r % 4) + ",hippocampus_left," +
                QByteArray::number(3.0 + (r % 100) / 100.0) + ",412.5,12.25,300,520,330.5,499.25,A,Bern," + "op" +
                QByteArray::number(r % 7) + ",true,,1,2,3,4,\"free, text\"\n";
        }
        const QString file = scratch().filePath(QStringLiteral("big.csv"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return file;
    }();
    return path;
}

// The bare work: read the capped bytes, decode them with Qt, split the first rows at line feeds and commas.
void bare_csv_parse(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(file.read(MAX_READ_BYTES));
    std::vector<QStringList> rows;
    for (const QStringView line : QStringView(text).tokenize(u'\n')) {
        if (qsizetype(rows.size()) > MAX_ROWS)
            break;
        QStringList fields;
        for (const QStringView field : line.tokenize(u','))
            fields.append(field.toString());
        rows.push_back(std::move(fields));
    }
    benchmark::DoNotOptimize(rows.data());
}

void BM_CsvCappedLoadEndToEnd(benchmark::State& state)
{
    compare_on_file(state, csv_file(), bare_csv_parse, true);
}
BENCHMARK(BM_CsvCappedLoadEndToEnd)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CsvCappedReadOnly(benchmark::State& state)
{
    compare_on_file(state, csv_file(), bare_csv_parse, false);
}
BENCHMARK(BM_CsvCappedReadOnly)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

const QByteArray main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const QByteArray rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const QByteArray pkg_ns = "http://schemas.openxmlformats.org/package/2006/relationships";

// Writes a workbook of one sheet with these shared-strings and sheet parts, and with `styles` a
// style 1 that shows dates, to `name` in the scratch folder.
QString write_package(const QString& name, const QByteArray& strings, const QByteArray& sheet, bool styles)
{
    std::vector<std::pair<const char*, QByteArray>> parts = {
        {"_rels/.rels",
         "<Relationships xmlns=\"" + pkg_ns + "\"><Relationship Id=\"r1\" Type=\"" + rel_ns +
             "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns +
             "\"><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"s1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"" + pkg_ns + "\"><Relationship Id=\"s1\" Type=\"" + rel_ns +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"s2\" Type=\"" + rel_ns +
             "/sharedStrings\" Target=\"sharedStrings.xml\"/>" +
             (styles ? "<Relationship Id=\"s3\" Type=\"" + rel_ns + "/styles\" Target=\"styles.xml\"/>"
                     : QByteArray()) +
             "</Relationships>"},
        {"xl/sharedStrings.xml", strings},
        {"xl/worksheets/sheet1.xml", sheet},
    };
    if (styles) {
        parts.push_back({"xl/styles.xml",
                         "<styleSheet xmlns=\"" + main_ns +
                             "\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"});
    }
    const QString file = scratch().filePath(name);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [part, bytes] : parts)
        zip_file_add(archive, part, zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0), 0);
    zip_close(archive);
    return file;
}

// ---- a workbook of 50,000 rows × 20 cells: shared strings, numbers, dates ----------------------

QString workbook_file()
{
    static const QString path = [] {
        QByteArray sheet =
            "<?xml version=\"1.0\"?><worksheet xmlns=\"" + main_ns + "\"><dimension ref=\"A1:T50000\"/><sheetData>";
        for (int r = 1; r <= 50000; ++r) {
            const QByteArray n = QByteArray::number(r);
            sheet += "<row r=\"" + n + "\">";
            for (int c = 0; c < 20; ++c) {
                const QByteArray ref = QByteArray(1, char('A' + c)) + n;
                if (c % 5 == 0)
                    sheet += "<c r=\"" + ref + "\" t=\"s\"><v>" + QByteArray::number((r + c) % 1000) + "</v></c>";
                else if (c % 5 == 1)
                    sheet += "<c r=\"" + ref + "\" s=\"1\"><v>" + QByteArray::number(45000 + r % 700) + "</v></c>";
                else
                    sheet += "<c r=\"" + ref + "\"><v>" + QByteArray::number(r * 0.25 + c) + "</v></c>";
            }
            sheet += "</row>";
        }
        sheet += "</sheetData></worksheet>";
        QByteArray strings = "<?xml version=\"1.0\"?><sst xmlns=\"" + main_ns + "\">";
        for (int i = 0; i < 1000; ++i)
            strings += "<si><t>label " + QByteArray::number(i) + "</t></si>";
        strings += "</sst>";
        return write_package(QStringLiteral("big.xlsx"), strings, sheet, true);
    }();
    return path;
}

// The bare work: inflate the sheet and the shared strings with libzip and run them through expat,
// collecting nothing.
void bare_xlsx_parse(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    for (const char* name : {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}) {
        zip_file_t* file = zip_fopen(archive, name, 0);
        XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
        XML_SetElementHandler(
            parser, [](void*, const char*, const char**) {}, [](void*, const char*) {});
        XML_SetCharacterDataHandler(parser, [](void*, const char*, int) {});
        std::array<char, 64 * 1024> buffer;
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
            XML_Parse(parser, buffer.data(), int(n), n <= 0);
            if (n <= 0)
                break;
        }
        XML_ParserFree(parser);
        zip_fclose(file);
    }
    zip_discard(archive);
}

void BM_XlsxLoadEndToEnd(benchmark::State& state)
{
    compare_on_file(state, workbook_file(), bare_xlsx_parse, true);
}
BENCHMARK(BM_XlsxLoadEndToEnd)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_XlsxReadOnly(benchmark::State& state)
{
    compare_on_file(state, workbook_file(), bare_xlsx_parse, false);
}
BENCHMARK(BM_XlsxReadOnly)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- a workbook whose shared strings inflate to 300 MiB, with two rows using the first strings ------

QString big_strings_file()
{
    static const QString path = [] {
        QByteArray strings = "<?xml version=\"1.0\"?><sst xmlns=\"" + main_ns + "\">";
        strings.reserve(310 * 1024 * 1024);
        const QByteArray filler(100, 'f');
        for (int i = 0; strings.size() < 300 * 1024 * 1024; ++i)
            strings += "<si><t>" + QByteArray::number(i) + filler + "</t></si>";
        strings += "</sst>";
        const QByteArray sheet = "<?xml version=\"1.0\"?><worksheet xmlns=\"" + main_ns +
            "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row><row r=\"2\"><c r=\"A2\" "
            "t=\"s\"><v>1</v></c></row></sheetData></worksheet>";
        return write_package(QStringLiteral("big_strings.xlsx"), strings, sheet, false);
    }();
    return path;
}

// The shared strings used to be refused past 256 MiB; the load reads only the strings the rows use.
// The baseline opens the package and inflates the sheet, the least any load does.
void BM_XlsxHugeSharedStringsFirstRows(benchmark::State& state)
{
    const QString path = big_strings_file();
    for (auto _ : state) {
        const Measurement baseline = measure([&] {
            int error = 0;
            zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
            zip_file_t* file = zip_fopen(archive, "xl/worksheets/sheet1.xml", 0);
            std::array<char, 4096> buffer;
            while (zip_fread(file, buffer.data(), buffer.size()) > 0) {
            }
            zip_fclose(file);
            zip_discard(archive);
        });
        qsizetype rows = 0;
        const Measurement ours = measure([&] {
            TableView view;
            view.load_table(path);
            rows = view.info().shown_rows;
        });
        state.counters["rows_shown"] = double(rows);
        report(state, ours, baseline);
    }
}
BENCHMARK(BM_XlsxHugeSharedStringsFirstRows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- filling the table: rows × columns cells, half numbers, half texts -------------------------

std::vector<QStringList> cell_texts(int rows, int columns)
{
    std::vector<QStringList> out(std::size_t(rows) + 1);
    for (int c = 0; c < columns; ++c)
        out[0] << QStringLiteral("col%1").arg(c);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            out[std::size_t(r) + 1] << (c % 2 ? QStringLiteral("text %1").arg(r % 977) : QString::number(r * 0.5 + c));
    }
    return out;
}

void BM_PopulateTable(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const int columns = int(state.range(1));
    for (auto _ : state) {
        Measurement baseline;
        {
            const std::vector<QStringList> texts = cell_texts(rows, columns);
            baseline = measure([&] {
                QTableWidget table;
                table.setColumnCount(columns);
                table.setRowCount(rows);
                for (int r = 0; r < rows; ++r) {
                    for (int c = 0; c < columns; ++c)
                        table.setItem(r, c, new QTableWidgetItem(texts[std::size_t(r) + 1][c]));
                }
                benchmark::DoNotOptimize(table.rowCount());
            });
        }
        std::vector<TableRow> table_rows;
        for (const QStringList& list : cell_texts(rows, columns))
            table_rows.push_back(TableRow::from_list(list));
        const Measurement ours = measure([&] {
            TableView view;
            view._populate(std::move(table_rows));
            benchmark::DoNotOptimize(view.info());
        });
        report(state, ours, baseline);
    }
}
BENCHMARK(BM_PopulateTable)
    ->Args({50000, 20})
    ->Args({50000, 200})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- one filter keystroke over a shown table: every row hidden, then every row shown again -------

void BM_FilterKeystroke(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const int columns = int(state.range(1));
    std::vector<TableRow> table_rows;
    for (const QStringList& list : cell_texts(rows, columns))
        table_rows.push_back(TableRow::from_list(list));
    TableView view;
    view.resize(1200, 800);
    view.show();
    view._populate(std::move(table_rows));
    QCoreApplication::processEvents();
    for (auto _ : state) {
        // The baseline reads and compares every cell as the filter does, without hiding any row.
        const Measurement baseline = measure([&] {
            const QString needle = QStringLiteral("no such text");
            int matches = 0;
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < columns; ++c)
                    matches += view.table()->item(r, c)->text().toLower().contains(needle);
            }
            benchmark::DoNotOptimize(matches);
        });
        const Measurement ours = measure([&] {
            view.filter_edit()->setText(QStringLiteral("no such text"));
            QCoreApplication::processEvents();
            view.filter_edit()->clear();
            QCoreApplication::processEvents();
        });
        report(state, ours, baseline);
    }
}
BENCHMARK(BM_FilterKeystroke)
    ->Args({50000, 20})
    ->Args({50000, 200})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// ---- sorting a numeric column of a shown table by clicks on its header ------------------------------

// A click on the header of `column`, as a user sorts: ascending first, then each click turns the order.
void click_header(QTableWidget& table, int column)
{
    QHeaderView* header = table.horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// Arguments: rows, columns, and 1 to sort with a filter in force that hides most rows.
void BM_NumericSort(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const int columns = int(state.range(1));
    std::vector<TableRow> table_rows;
    for (const QStringList& list : cell_texts(rows, columns))
        table_rows.push_back(TableRow::from_list(list));
    // Column 0 holds numbers in an order that a sort has to change.
    for (std::size_t r = 1; r < table_rows.size(); ++r) {
        QStringList cells = table_rows[r].to_list();
        cells[0] = QString::number((r * 7919) % 100003 * 0.5);
        table_rows[r] = TableRow::from_list(cells);
    }
    TableView view;
    view.resize(1200, 800);
    view.show();
    view._populate(std::move(table_rows));
    if (state.range(2))
        view.filter_edit()->setText(QStringLiteral("text 1"));
    view.table()->setCurrentCell(rows / 2, 1);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        // The baseline sorts the same column's values, as (value, row) pairs, with the standard library.
        std::vector<std::pair<double, int>> keys;
        for (int r = 0; r < rows; ++r)
            keys.emplace_back(view.table()->item(r, 0)->data(Qt::EditRole).toDouble(), r);
        const Measurement baseline = measure([&] {
            std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            benchmark::DoNotOptimize(keys.data());
        });
        const Measurement ours = measure([&] {
            click_header(*view.table(), 0);
            QCoreApplication::processEvents();
        });
        report(state, ours, baseline);
    }
}
BENCHMARK(BM_NumericSort)
    ->Args({50000, 20, 0})
    ->Args({50000, 200, 0})
    ->Args({50000, 200, 1})
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

// ---- one cell of 10 MiB: loading the file and painting the table once --------------------------

void BM_LongCellLoadAndFirstPaint(benchmark::State& state)
{
    static const QString path = [] {
        QByteArray bytes = "name,note\nlong,";
        bytes += QByteArray(10 * 1024 * 1024, 'x');
        bytes += "\nshort,plain\n";
        const QString file = scratch().filePath(QStringLiteral("long_cell.csv"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return file;
    }();
    for (auto _ : state) {
        // The baseline reads and decodes the same bytes, which any load has to do.
        const Measurement baseline = measure([&] {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(QString::fromUtf8(file.readAll()).size());
        });
        const Measurement ours = measure([&] {
            TableView view;
            view.resize(1200, 800);
            view.load_table(path);
            benchmark::DoNotOptimize(view.grab().size());
        });
        report(state, ours, baseline);
    }
}
BENCHMARK(BM_LongCellLoadAndFirstPaint)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

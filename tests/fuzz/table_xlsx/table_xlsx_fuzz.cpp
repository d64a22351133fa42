// Any file named like a workbook either reads within the reader's bounds or fails with an exception
// derived from std::exception; nothing crashes, hangs or leaks.
#include <korvat/toolboxes/glimora/handlers/grenlow/table_reading.h>
#include <korvat/toolboxes/glimora/handlers/grenlow/xlsx_reader.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <exception>

using namespace korvat::toolboxes::glimora::handlers::grenlow;

namespace {

// A small text budget: the real one lets repeated shared strings fill a gigabyte, past the fuzzer's
// memory and time limits, while the bound itself is the same code at any size.
constexpr std::int64_t KEPT_BUDGET = 32 * 1024 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool reader_set = [] {
        set_workbook_reader([](const QString& path) {
            XlsxBudgets budgets;
            budgets.kept_bytes = KEPT_BUDGET;
            return open_xlsx(path, budgets);
        });
        return true;
    }();
    (void)reader_set;
    static const QString path =
        QDir::temp().filePath(QStringLiteral("korvat-fuzz-%1.xlsx").arg(QCoreApplication::applicationPid()));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        const TableData table = _read_xlsx(path);
        if (qsizetype(table.rows.size()) > MAX_ROWS)
            std::abort();
        qsizetype kept = 0;
        for (const TableRow& row : table.rows) {
            if (row.size() > XLSX_MAX_COLUMNS)
                std::abort();
            kept += row.kept_bytes();
        }
        if (kept > KEPT_BUDGET)
            std::abort();
    } catch (const std::exception&) {
        // Damaged and hostile workbooks fail; that is their expected outcome.
    }
    return 0;
}

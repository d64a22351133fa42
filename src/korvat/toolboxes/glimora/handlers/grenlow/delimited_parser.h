#pragma once
// Records of delimited text in the common CSV dialect, one at a time.

#include <korvat/toolboxes/glimora/handlers/grenlow/table_row.h>

#include <QChar>
#include <QString>
#include <QStringView>

namespace korvat::toolboxes::glimora::handlers::grenlow {

/// Splits text into records with a one-character delimiter, in the common dialect:
/// - the double quote starts a quoted field only at the start of a field; inside one, delimiters,
///   line feeds and carriage returns are kept as they stand, and a doubled quote stands for one;
/// - there is no escape character and spaces are part of the fields;
/// - outside quotes a record ends at a line feed, at a carriage return with a line feed, or at a
///   carriage return followed by anything else (an old Mac line end ends the record instead of
///   failing the read); the last record needs no line end, and a final line end adds no record;
/// - an empty line is a record without fields; "a," is two fields, the second empty.
/// Malformed quoting never fails: a quote inside an unquoted field is literal, text after a closing
/// quote is appended to the field, and a quoted field left open at the end of the text ends there.
///
/// The parser works lazily, so a caller that stops early never pays for the rest of the text.
class DelimitedParser {
public:
    /// `text` must outlive the parser.
    DelimitedParser(QStringView text, QChar delimiter);

    /// Replaces `row` with the next record; false (and `row` untouched) at the end of the text.
    bool next(TableRow& row);

private:
    qsizetype skip_line_end(qsizetype pos) const;

    QStringView _text;
    char16_t _delimiter;
    qsizetype _pos = 0;
    QString _field;
};

} // namespace korvat::toolboxes::glimora::handlers::grenlow

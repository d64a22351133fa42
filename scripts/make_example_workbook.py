#!/usr/bin/env python3
"""Writes examples/scan_sessions.xlsx, the sample workbook of the table preview.

A hand-made SpreadsheetML package (Python's zipfile only): shared and inline strings, integers,
decimals, dates by number format, a truth value and a formula with its cached value. Run it again
after changing the sample; the output is deterministic.
"""
import pathlib
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"

ROWS = [
    ("S01", 1, 45306, 3.82, 412.5, True),
    ("S01", 2, 45334, 3.79, 409.9, True),
    ("S02", 1, 45307, 3.61, 420.7, False),
    ("S02", 2, 45341, 3.58, 418.2, True),
    ("S03", 1, 45310, 4.02, 398.4, True),
    ("S03", 2, 45352, 3.97, 401.0, False),
]
HEADER = ["subject", "session", "scan_date", "volume_ml", "mean_intensity", "qc_passed", "volume_change"]


def col(i):
    return "ABCDEFG"[i]


def sheet():
    shared = {name: i for i, name in enumerate(HEADER + sorted({r[0] for r in ROWS}))}
    out = [f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="{MAIN}">',
           f'<dimension ref="A1:G{len(ROWS) + 1}"/><sheetData>', '<row r="1">']
    out += [f'<c r="{col(i)}1" t="s"><v>{shared[h]}</v></c>' for i, h in enumerate(HEADER)]
    out.append("</row>")
    for n, (subject, session, date, volume, mean, qc) in enumerate(ROWS, start=2):
        out.append(f'<row r="{n}">')
        out.append(f'<c r="A{n}" t="s"><v>{shared[subject]}</v></c>')
        out.append(f'<c r="B{n}"><v>{session}</v></c>')
        out.append(f'<c r="C{n}" s="1"><v>{date}</v></c>')
        out.append(f'<c r="D{n}"><v>{volume}</v></c>')
        out.append(f'<c r="E{n}"><v>{mean}</v></c>')
        out.append(f'<c r="F{n}" t="b"><v>{int(qc)}</v></c>')
        if session == 2:
            change = round(volume - ROWS[n - 3][3], 2)
            out.append(f'<c r="G{n}"><f>D{n}-D{n - 1}</f><v>{change}</v></c>')
        else:
            out.append(f'<c r="G{n}" t="inlineStr"><is><t>baseline</t></is></c>')
        out.append("</row>")
    out.append("</sheetData></worksheet>")
    strings = "".join(f"<si><t>{s}</t></si>" for s in shared)
    return "".join(out), f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="{MAIN}">{strings}</sst>'


def main():
    sheet_xml, strings_xml = sheet()
    parts = {
        "[Content_Types].xml": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
            '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
            '</Types>'),
        "_rels/.rels": (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG}">'
            f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>'),
        "xl/workbook.xml": (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook xmlns="{MAIN}" xmlns:r="{REL}">'
            '<bookViews><workbookView activeTab="0"/></bookViews>'
            '<sheets><sheet name="Sessions" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        "xl/_rels/workbook.xml.rels": (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG}">'
            f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
            f'<Relationship Id="rId3" Type="{REL}/styles" Target="styles.xml"/></Relationships>'),
        "xl/styles.xml": (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<styleSheet xmlns="{MAIN}">'
            '<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts>'
            '<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164" applyNumberFormat="1"/></cellXfs></styleSheet>'),
        "xl/worksheets/sheet1.xml": sheet_xml,
        "xl/sharedStrings.xml": strings_xml,
    }
    target = pathlib.Path(__file__).resolve().parent.parent / "examples" / "scan_sessions.xlsx"
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in parts.items():
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 15, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, text)
    print(target)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the sample templates of the reference fill-out service.

beratung.pdf: one page with the text fields "name", "vorname", "datum", "betrag" and the
checkbox "einwilligung" (on state /Yes).
anlage.pdf: two pages; page 1 holds "name" and "bemerkung", page 2 "ort" and "datum". The
names it shares with beratung.pdf show what happens when filled templates are joined.

The PDF syntax is written by hand with the standard library only, so the files can be
made anywhere. The output is byte-for-byte reproducible: after changing a form, run the
script again and commit the PDF files with it.

Usage: python3 tools/filloutservice/make_template.py [output folder, default: templates/ beside this script]
"""

import pathlib
import sys

PAGE_WIDTH, PAGE_HEIGHT = 595, 842  # A4 in points
LEFT = 72
FIELD_LEFT = 200
FIELD_WIDTH = 300
FIELD_HEIGHT = 20
CHECKBOX_SIZE = 14
TEXT_APPEARANCE = "/Helv 11 Tf 0 g"


def pdf_string(text):
    """A literal string in WinAnsiEncoding, the encoding of the fonts used here."""
    data = text.encode("cp1252")
    out = bytearray(b"(")
    for byte in data:
        if byte in b"()\\":
            out += b"\\"
        out.append(byte)
    out += b")"
    return out.decode("latin-1")


class Document:
    """Numbers objects as they are added and writes them with a cross-reference table."""

    def __init__(self):
        self.objects = []

    def reserve(self):
        self.objects.append(None)
        return len(self.objects)

    def set(self, number, body):
        self.objects[number - 1] = body

    def add(self, body):
        number = self.reserve()
        self.set(number, body)
        return number

    def add_stream(self, dictionary, data):
        data = data.encode("latin-1")
        head = "<< %s /Length %d >>\nstream\n" % (dictionary, len(data))
        return self.add(head.encode("latin-1") + data + b"\nendstream")

    def write(self, root):
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for number, body in enumerate(self.objects, start=1):
            offsets.append(len(out))
            if isinstance(body, str):
                body = body.encode("latin-1")
            out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(self.objects) + 1)
        for offset in offsets:
            out += b"%010d 00000 n \n" % offset
        out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
            len(self.objects) + 1, root, xref)
        return bytes(out)


def text_line(font, size, x, y, text):
    return "BT /%s %d Tf %d %d Td %s Tj ET\n" % (font, size, x, y, pdf_string(text))


def box(x, y, width, height):
    return "%d %d %d %d re S\n" % (x, y, width, height)


def make_form(pages):
    """pages: a list of (title, [(kind, name, label)]) with kind "text" or "checkbox"."""
    doc = Document()
    catalog = doc.reserve()
    page_tree = doc.reserve()
    helvetica = doc.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    helvetica_bold = doc.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>")
    dingbats = doc.add("<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>")

    page_numbers = []
    fields = []
    for title, rows in pages:
        page = doc.reserve()
        page_numbers.append(page)
        content = "0.2 g\n" + text_line("F2", 18, LEFT, 760, title)
        content += "0.4 G 0.5 w\n"
        annotations = []
        y = 700
        for kind, name, label in rows:
            if kind == "text":
                content += text_line("F1", 11, LEFT, y + 6, label)
                content += box(FIELD_LEFT, y, FIELD_WIDTH, FIELD_HEIGHT)
                widget = doc.add(
                    "<< /Type /Annot /Subtype /Widget /FT /Tx /T %s /TU %s /F 4 /P %d 0 R"
                    " /Rect [%d %d %d %d] /DA (%s) >>"
                    % (pdf_string(name), pdf_string(label), page,
                       FIELD_LEFT, y, FIELD_LEFT + FIELD_WIDTH, y + FIELD_HEIGHT, TEXT_APPEARANCE))
            else:
                content += box(FIELD_LEFT, y + 3, CHECKBOX_SIZE, CHECKBOX_SIZE)
                content += text_line("F1", 11, FIELD_LEFT + CHECKBOX_SIZE + 8, y + 6, label)
                bbox = "/BBox [0 0 %d %d]" % (CHECKBOX_SIZE, CHECKBOX_SIZE)
                checked = doc.add_stream(
                    "/Type /XObject /Subtype /Form %s /Resources << /Font << /ZaDb %d 0 R >> >>"
                    % (bbox, dingbats),
                    "q 0 g BT /ZaDb 11 Tf 2.5 3 Td (4) Tj ET Q")
                unchecked = doc.add_stream("/Type /XObject /Subtype /Form %s" % bbox, "")
                widget = doc.add(
                    "<< /Type /Annot /Subtype /Widget /FT /Btn /T %s /TU %s /F 4 /P %d 0 R"
                    " /Rect [%d %d %d %d] /DA (/ZaDb 0 Tf 0 g) /MK << /CA (4) >>"
                    " /V /Off /AS /Off /AP << /N << /Yes %d 0 R /Off %d 0 R >> >> >>"
                    % (pdf_string(name), pdf_string(label), page,
                       FIELD_LEFT, y + 3, FIELD_LEFT + CHECKBOX_SIZE, y + 3 + CHECKBOX_SIZE,
                       checked, unchecked))
            annotations.append(widget)
            fields.append(widget)
            y -= 40
        contents = doc.add_stream("", content)
        doc.set(page, (
            "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R"
            " /Resources << /Font << /F1 %d 0 R /F2 %d 0 R >> >> /Annots [%s] >>"
            % (page_tree, PAGE_WIDTH, PAGE_HEIGHT, contents, helvetica, helvetica_bold,
               " ".join("%d 0 R" % a for a in annotations))))

    doc.set(page_tree, "<< /Type /Pages /Count %d /Kids [%s] >>"
            % (len(page_numbers), " ".join("%d 0 R" % p for p in page_numbers)))
    acro_form = doc.add(
        "<< /Fields [%s] /DA (%s) /DR << /Font << /Helv %d 0 R /ZaDb %d 0 R >> >> >>"
        % (" ".join("%d 0 R" % f for f in fields), TEXT_APPEARANCE, helvetica, dingbats))
    doc.set(catalog, "<< /Type /Catalog /Pages %d 0 R /AcroForm %d 0 R >>" % (page_tree, acro_form))
    return doc.write(catalog)


TEMPLATES = {
    "beratung.pdf": [
        ("Beratungsprotokoll", [
            ("text", "name", "Name"),
            ("text", "vorname", "Vorname"),
            ("text", "datum", "Datum"),
            ("text", "betrag", "Betrag (EUR)"),
            ("checkbox", "einwilligung", "Einwilligung zur Datenverarbeitung erteilt"),
        ]),
    ],
    "anlage.pdf": [
        ("Anlage zum Beratungsprotokoll", [
            ("text", "name", "Name"),
            ("text", "bemerkung", "Bemerkung"),
        ]),
        ("Anlage: Bestätigung", [
            ("text", "ort", "Ort"),
            ("text", "datum", "Datum"),
        ]),
    ],
}


def main():
    folder = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).parent / "templates"
    folder.mkdir(parents=True, exist_ok=True)
    for name, pages in TEMPLATES.items():
        (folder / name).write_bytes(make_form(pages))


if __name__ == "__main__":
    main()

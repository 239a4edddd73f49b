// Small PDFs for the engine tests, written with correct offsets so the parser never has to
// rebuild the cross-reference table.

// Objects 1.. of a PDF (object 1 the catalogue), each a string or [dictionary, stream bytes].
function writePdf(objs) {
  const parts = [Buffer.from("%PDF-1.5\n", "latin1")];
  let length = parts[0].length;
  const offsets = [];
  const push = (b) => {
    const buf = typeof b === "string" ? Buffer.from(b, "latin1") : b;
    parts.push(buf);
    length += buf.length;
  };
  for (let id = 1; id < objs.length; id++) {
    offsets[id] = length;
    const o = objs[id];
    if (typeof o === "string") push(`${id} 0 obj\n${o}\nendobj\n`);
    else {
      push(`${id} 0 obj\n${o[0].replace(">>", ` /Length ${o[1].length} >>`)}\nstream\n`);
      push(o[1]);
      push("\nendstream\nendobj\n");
    }
  }
  const xref = length;
  push(`xref\n0 ${objs.length}\n0000000000 65535 f \n`);
  for (let id = 1; id < objs.length; id++)
    push(`${String(offsets[id]).padStart(10, "0")} 00000 n \n`);
  push(`trailer\n<< /Size ${objs.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  return Buffer.concat(parts);
}

/** One page per text, one text line each, in Helvetica (a standard font, not embedded). */
export function makePdf(pageTexts) {
  const objs = [];
  const pageIds = pageTexts.map((_, i) => 4 + i * 2);
  objs[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objs[2] = `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(" ")}] /Count ${pageTexts.length} >>`;
  objs[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  pageTexts.forEach((text, i) => {
    objs[4 + i * 2] =
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${5 + i * 2} 0 R >>`;
    objs[5 + i * 2] = ["<< >>", Buffer.from(`BT /F1 14 Tf 72 720 Td (${text}) Tj ET`, "latin1")];
  });
  return writePdf(objs);
}

// A 16 × 16 red square as a JPEG 2000 codestream (OpenJPEG 2.5: opj_compress -n 2).
const RED_J2K =
  "/0//UQAvAAAAAAAQAAAAEAAAAAAAAAAAAAAAEAAAABAAAAAAAAAAAAADBwEBBwEBBwEB/1IADAAAAAEBAQQEAAH/XAAHQEBISFD/ZAAlAAFDcmVhdGVkIGJ5IE9wZW5KUEVHIHZlcnNpb24gMi41LjD/kAAKAAAAAAA/AAH/k8fUKhFQVK+CPUgAAYSEaoUMJCQgNAMJCIDfgJAUAFyv/JCIAAAAGEhFmEDCQl+AgID/2Q==";

/** One page showing a red square stored in JPEG 2000. */
export function makeJpxPdf() {
  return writePdf([
    undefined,
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
    ["<< >>", Buffer.from("q 200 0 0 200 50 50 cm /Im1 Do Q", "latin1")],
    [
      "<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode >>",
      Buffer.from(RED_J2K, "base64"),
    ],
  ]);
}

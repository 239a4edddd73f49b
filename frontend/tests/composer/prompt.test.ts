import { describe, expect, it } from "vitest";
import {
  admitFiles,
  assemblePrompt,
  classifyFile,
  fingerprintMatches,
  pdfPagesToText,
  promptFingerprint,
  readAttachment,
  routingText,
  type Attachment,
  type FileCandidate,
} from "../../src/composer";
import { attachmentFence, splitSentPrompt } from "../../src/messages";

const MB = 1024 * 1024;
const textFile = (name: string, extension: string, text: string): Attachment => ({
  kind: "text",
  id: name,
  name,
  extension,
  text,
  size: text.length,
});
const image = (name: string): Attachment => ({
  kind: "image",
  id: name,
  name,
  mimeType: "image/png",
  data: "AAAA",
  previewUrl: "data:image/png;base64,AAAA",
  size: 3,
});

describe("prompt assembly", () => {
  const a = textFile("a.md", "md", "# A");
  const b = textFile("b.ts", "ts", "let b = 1;");
  it.each([
    [
      "two text attachments and no text",
      "  ",
      [a, b],
      false,
      "Arquivo anexado: a.md\n\n~~~~md\n# A\n~~~~\n\nArquivo anexado: b.ts\n\n~~~~ts\nlet b = 1;\n~~~~",
    ],
    [
      "text then an attachment, text trimmed",
      "  Revise\n",
      [a],
      false,
      "Revise\n\nArquivo anexado: a.md\n\n~~~~md\n# A\n~~~~",
    ],
    [
      "one image only",
      "",
      [image("p.png")],
      false,
      "Analise os arquivos anexados e responda ao pedido.",
    ],
    ["an image beside text keeps the text", "Veja", [image("p.png")], false, "Veja"],
    [
      "guidance prefix",
      "Foque nos testes",
      [],
      true,
      "[Orientação do usuário ao objetivo] Foque nos testes",
    ],
  ])("%s", (_name, text, attachments, guidance, expected) => {
    const r = assemblePrompt(text, attachments, guidance);
    expect(r.prompt).toBe(expected);
    expect(r.images.map((i) => i.name)).toEqual(
      attachments.filter((x) => x.kind === "image").map((x) => x.name),
    );
  });

  it.each([
    ["no tildes", "let a = 1;\n", 4],
    ["three tildes", "~~~\ncódigo\n~~~\n", 4],
    ["a line of four", "antes\n~~~~\ndepois", 5],
    ["a line of six", "~~~~~~\n", 7],
    ["four inside code, not at a line start", "const f = '~~~~';\n", 4],
    ["indented up to three spaces still counts", "   ~~~~~~~~ fim", 9],
    ["four spaces is code, not a fence", "    ~~~~~~~~\n", 4],
    ["the last line, with no trailing newline", "a\n~~~~~", 6],
  ])("chooses a fence no line of the file closes: %s", (_name, text, length) => {
    const fence = attachmentFence(text);
    expect(fence).toBe("~".repeat(length));
    const block = assemblePrompt("", [textFile("f.md", "md", text)]).prompt;
    expect(block).toBe(`Arquivo anexado: f.md\n\n${fence}md\n${text}\n${fence}`);
    // Markdown closes a tilde block at a line of at least as many tildes after up to three spaces.
    const inner = block.split("\n").slice(3, -1);
    expect(inner.some((line) => new RegExp(`^ {0,3}${fence}`).test(line))).toBe(false);
  });

  it("names the attachments in the routing text", () => {
    expect(routingText(" Oi ", [])).toBe("Oi");
    expect(routingText("", [image("p.png"), a])).toBe(
      "Analise os arquivos anexados.\nArquivos anexados: p.png, a.md",
    );
  });
});

describe("attachment limits", () => {
  const file = (name: string, size: number, mimeType = ""): FileCandidate => ({
    name,
    size,
    mimeType,
  });

  it("keeps the first eight and refuses the rest once", () => {
    const files = Array.from({ length: 10 }, (_, i) => file(`f${i}.txt`, 10));
    const r = admitFiles([], files);
    expect(r.accepted.map((f) => f.name)).toEqual(files.slice(0, 8).map((f) => f.name));
    expect(r.errors).toEqual(["Limite de 8 arquivos por mensagem."]);
    expect(admitFiles(r.accepted, [file("x.txt", 1)]).errors).toEqual([
      "Limite de 8 arquivos por mensagem.",
    ]);
  });

  it.each([
    ["empty file", [], file("vazio.txt", 0), "vazio.txt está vazio."],
    ["13 MB file", [], file("grande.log", 13 * MB), "grande.log excede o limite de 12 MB."],
    ["exactly 12 MB is allowed", [], file("ok.log", 12 * MB), null],
    [
      "25 MB together",
      [{ size: 12 * MB }, { size: 12 * MB }],
      file("c.txt", MB),
      "Os anexos juntos excedem o limite de 24 MB.",
    ],
    [
      "unsupported format",
      [],
      file("app.exe", 5, "application/octet-stream"),
      "app.exe: formato não compatível. Use imagem, PDF ou arquivo de texto.",
    ],
  ])("%s", (_n, current, candidate, error) => {
    const r = admitFiles(current, [candidate]);
    expect(r.errors).toEqual(error ? [error] : []);
    expect(r.accepted.length).toBe(error ? 0 : 1);
  });

  it.each([
    ["foto.JPG", "", "image"],
    ["x", "image/heic", "image"],
    ["doc.pdf", "", "pdf"],
    ["x", "application/pdf", "pdf"],
    ["Notes.MD", "", "text"],
    ["data.bin", "application/ld+json", "text"],
    ["data.bin", "application/x-yaml", "text"],
    ["x", "text/plain; charset=utf-8", "text"],
    [
      "arquivo.docx",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      null,
    ],
    ["Makefile", "", null],
  ])("classifies %s (%s)", (name, mime, kind) => {
    expect(classifyFile(name, mime)).toBe(kind);
  });
});

describe("reading attachments", () => {
  const deps = (extractPdf = async () => ({ pageCount: 1, pages: ["texto"] })) => ({
    newId: () => "id-1",
    extractPdf,
  });

  it("reads images as data addresses and text as UTF-8", async () => {
    const img = await readAttachment(
      { name: "p.svg", size: 3, mimeType: "" },
      new Uint8Array([60, 115, 62]),
      deps(),
    );
    expect(img).toMatchObject({
      kind: "image",
      mimeType: "image/svg+xml",
      data: "PHM+",
      previewUrl: "data:image/svg+xml;base64,PHM+",
    });
    const txt = await readAttachment(
      { name: "n.md", size: 4, mimeType: "" },
      new TextEncoder().encode("olá"),
      deps(),
    );
    expect(txt).toMatchObject({ kind: "text", extension: "md", text: "olá" });
  });

  it("turns PDF pages into page blocks and refuses long, empty and broken ones", async () => {
    expect(pdfPagesToText("a.pdf", 2, ["um", "dois"])).toBe("[Página 1]\num\n\n[Página 2]\ndois");
    expect(() => pdfPagesToText("a.pdf", 201, [])).toThrow(
      "a.pdf tem mais de 200 páginas; divida o PDF antes de anexar.",
    );
    expect(() => pdfPagesToText("a.pdf", 2, [" ", ""])).toThrow(
      "a.pdf não contém texto selecionável para anexar.",
    );
    const pdf = await readAttachment(
      { name: "a.pdf", size: 9, mimeType: "application/pdf" },
      new Uint8Array(9),
      deps(),
    );
    expect(pdf).toMatchObject({ kind: "text", extension: "pdf", text: "[Página 1]\ntexto" });
    const broken = deps(async () => {
      throw new Error("Invalid PDF structure.");
    });
    await expect(
      readAttachment({ name: "b.pdf", size: 9, mimeType: "" }, new Uint8Array(9), broken),
    ).rejects.toThrow("b.pdf não contém texto selecionável para anexar.");
  });
});

describe("fingerprint", () => {
  it.each([
    ["", "0-cbf29ce484222325"],
    ["a", "1-af63dc4c8601ec8c"],
    ["foobar", "6-85944171f73967e8"],
    ["olá 😀", "6-d36270781b381e22"],
    ["x".repeat(300), "12c-e78ddf9f1ba85555"],
  ])("of %j", (text, expected) => {
    expect(promptFingerprint(text)).toBe(expected);
    expect(fingerprintMatches(expected, text)).toBe(true);
  });

  it("accepts the older 8-digit form and rejects other texts", () => {
    expect(fingerprintMatches("6-bf9cf968", "foobar")).toBe(true);
    expect(fingerprintMatches("6-44040582", "olá 😀")).toBe(true);
    expect(fingerprintMatches("6-bf9cf968", "foobaz")).toBe(false);
    expect(fingerprintMatches("7-85944171f73967e8", "foobar")).toBe(false);
    expect(fingerprintMatches("garbage", "foobar")).toBe(false);
  });
});

describe("a sent prompt read back for its bubble", () => {
  const fenced = "antes\n~~~~~\n~~~~ ainda dentro\nArquivo anexado: falso.txt\n\n~~~~txt\ndepois";
  it.each([
    ["text only", "oi", []],
    [
      "text and two files",
      "veja isto",
      [textFile("a.md", "md", "# A"), textFile("b.ts", "ts", "x")],
    ],
    ["files only", "", [textFile("a.txt", "txt", "um\n\ndois")]],
    ["a file full of fences and a fake block", "ok", [textFile("f.txt", "txt", fenced)]],
    ["a file that is blank lines", "ok", [textFile("v.txt", "txt", "\n\n")]],
  ])("%s: the typed text and every file come back as sent", (_, text, files) => {
    const { prompt } = assemblePrompt(text, files);
    const back = splitSentPrompt(prompt);
    expect(back.text).toBe(text);
    expect(back.files).toEqual(
      files.map((f) => ({
        name: f.name,
        extension: (f as { extension: string }).extension,
        text: (f as { text: string }).text,
      })),
    );
  });

  it.each([
    ["the phrase typed in the middle", "Arquivo anexado: x.txt\n\n~~~~txt\nsem fim"],
    ["a block not closed", "pedido\n\nArquivo anexado: x.txt\n\n~~~~txt\ncorpo"],
    ["text after the last block", "p\n\nArquivo anexado: x\n\n~~~~\nc\n~~~~\n\ne mais"],
  ])("%s stays text", (_, prompt) => {
    expect(splitSentPrompt(prompt)).toEqual({ text: prompt, files: [] });
  });
});

// @ts-check
// Fails with three CRLF lines on stderr holding a key and a bearer value, then a long
// multi-byte tail; stdout is ignored on failure.
process.stdin.resume();
process.stdin.on("end", () => {
  process.stdout.write('{"ok":true}');
  process.stderr.write(
    "erro: chave sk-abc123def\r\nAuthorization: Bearer tok.en-value fim\r\n" + "ção".repeat(400),
  );
  process.exitCode = 1;
});

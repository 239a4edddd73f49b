// @ts-check
// Writes 5 MB to stderr before its one result.
process.stdin.resume();
process.stdin.on("end", () => {
  const block = "x".repeat(1024 * 1024);
  for (let i = 0; i < 5; i++) process.stderr.write(block);
  process.stdout.write(JSON.stringify({ ok: true, stage: "complete" }));
});

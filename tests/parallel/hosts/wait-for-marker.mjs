// @ts-check
// Reads the request, then waits until its cancel marker (second argument) exists and answers
// with a cancelled result, as the real host does at its poll.
import { existsSync } from "node:fs";
const marker = process.argv[2];
process.stdin.resume();
process.stdin.on("end", () => {
  const timer = setInterval(() => {
    if (!existsSync(marker)) return;
    clearInterval(timer);
    process.stdout.write(
      JSON.stringify({ cancelled: true, ok: false, stage: "aborted", message: "cancelado" }),
    );
  }, 20);
});

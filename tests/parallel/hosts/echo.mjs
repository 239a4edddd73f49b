// @ts-check
// Answers with what it was given: its arguments, its folder and the request text as read.
let input = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => (input += chunk));
process.stdin.on("end", () => {
  process.stdout.write(
    JSON.stringify({ argv: process.argv.slice(1), cwd: process.cwd(), request: input }),
  );
});

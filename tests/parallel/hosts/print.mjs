// @ts-check
// Prints the text of HOST_OUTPUT (after reading its input) and exits with 0.
process.stdin.resume();
process.stdin.on("end", () => process.stdout.write(process.env.HOST_OUTPUT ?? ""));

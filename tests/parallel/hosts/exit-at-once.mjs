// @ts-check
// Ends before reading anything.
process.exit(0);

// Public interface of the catalogue's records as the page sees them; its commands are the
// generated functions of contract/commands.gen.ts.
export * from "./records";

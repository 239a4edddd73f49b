// Public interface of the catalogue's records and commands as the page sees them.
export * from "./records";
export * from "./commands";

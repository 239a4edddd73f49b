// Local-storage readers and writers, one per key of the front end.
export * from "./keys";
export * from "./local";
export * from "./layout";
export * from "./catalog";
export * from "./composer";
export * from "./models";
export * from "./routing";
export * from "./feedback";
export * from "./teams";
